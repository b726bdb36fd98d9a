/*
 * Verifies a file a task will use against a detached Ed25519 signature, but only when the public
 * key file exists below the base directory. The key comes from PEM, the signature from the path
 * plus ".sig", and the file is read whole. OpenSSL's one-shot EVP_DigestVerify checks them, and
 * the unique_ptr deleters free the key and the context on each return.
 */
#include "task_sign.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "agent/file_util.h"
#include "agent_framework/appframe/agent_log.h"
#include "base/result_codes.h"

namespace {

constexpr size_t SIG_LEN = 64;
constexpr size_t MAX_SIGNED_FILE = 256u * 1024 * 1024;

struct tKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct tMdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

}  // namespace

uint32_t CheckTaskSignature(const char* pszBaseDir, const char* pszPath) {
    const std::string sKey = std::string(pszBaseDir) + "/" + TASK_SIGN_KEY_FILE;
    // Without an accessible key file, signing is off and every file passes.
    if (access(sKey.c_str(), F_OK) != 0)
        return AG_RT_OK;
    CFileHandle stKeyFile(fopen(sKey.c_str(), "re"));
    std::unique_ptr<EVP_PKEY, tKeyFree> pKey(
        stKeyFile ? PEM_read_PUBKEY(stKeyFile.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!pKey || EVP_PKEY_id(pKey.get()) != EVP_PKEY_ED25519) {
        AGENT_LOG(ERR, "task sign key unreadable: %s", sKey.c_str());
        return AG_RT_FILE_OPEN_ERR;
    }
    std::string sSig;
    std::string sData;
    const std::string sSigPath = std::string(pszPath) + ".sig";
    // The size check refuses any signature that is not exactly 64 bytes.
    if (!ReadWholeFile(sSigPath.c_str(), sSig, SIG_LEN) || sSig.size() != SIG_LEN ||
        !ReadWholeFile(pszPath, sData, MAX_SIGNED_FILE)) {
        AGENT_LOG(ERR, "file or signature unreadable: %s", sSigPath.c_str());
        return AG_RT_FILE_OPEN_ERR;
    }
    std::unique_ptr<EVP_MD_CTX, tMdCtxFree> pCtx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, hence the null digest type.
    const bool bGood =
        pCtx && EVP_DigestVerifyInit(pCtx.get(), nullptr, nullptr, nullptr, pKey.get()) == 1 &&
        EVP_DigestVerify(pCtx.get(), reinterpret_cast<const unsigned char*>(sSig.data()),
                         sSig.size(), reinterpret_cast<const unsigned char*>(sData.data()),
                         sData.size()) == 1;
    if (!bGood) {
        AGENT_LOG(ERR, "signature does not match: %s", pszPath);
        return AG_RT_MD5_NOT_MATCH;
    }
    return AG_RT_OK;
}
