// Signatures of task programs: required only once a public key is
// configured, and then checked over the whole file.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "agent/task/task_sign.h"
#include "base/result_codes.h"
#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace {

// Deleter that lets unique_ptr release an OpenSSL key with EVP_PKEY_free.
struct tKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, tKeyFree>;

// Makes a fresh Ed25519 key pair; a null result means generation failed, which the test asserts
// against.
KeyPtr NewKey() {
    return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
}

// Ed25519 signs the message directly, so the init passes no digest and EVP_DigestSign runs
// one-shot. An Ed25519 signature is 64 bytes, which is why the buffer has that size. On any
// failure the result is empty, and an empty signature means "write no .sig file".
std::string Sign(EVP_PKEY* pKey, const std::string& sData) {
    EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
    std::string sSig(64, '\0');
    size_t ulLen = sSig.size();
    const bool bOk =
        EVP_DigestSignInit(pCtx, nullptr, nullptr, nullptr, pKey) == 1 &&
        EVP_DigestSign(pCtx, reinterpret_cast<unsigned char*>(&sSig[0]), &ulLen,
                       reinterpret_cast<const unsigned char*>(sData.data()), sData.size()) == 1;
    EVP_MD_CTX_free(pCtx);
    return bOk ? sSig : "";
}

// Writes the key's public half as a PEM public key at sPath; the private half never reaches the
// file.
void WritePub(EVP_PKEY* pKey, const std::string& sPath) {
    FILE* pFile = fopen(sPath.c_str(), "w");
    ASSERT_NE(nullptr, pFile);
    EXPECT_EQ(1, PEM_write_PUBKEY(pFile, pKey));
    fclose(pFile);
}

// The program is signed as a whole: a signature over the same bytes plus one trailing blank is
// refused. A signature file must be exactly 64 bytes, since both the 63-byte and the 65-byte files
// are refused with the open-error code.
TEST(TaskSignature, RequiredOnlyWithAKeyAndCheckedOverTheWholeFile) {
    satest::TempDir oBase("task_sign");
    mkdir(oBase.File("zuzazevu").c_str(), 0700);
    const std::string sProg = oBase.File("prog");
    const std::string sData = "#!/bin/sh\necho hello\n";
    satest::WriteAll(sProg, sData);
    // No key configured: nothing is asked for.
    EXPECT_EQ(AG_RT_OK, CheckTaskSignature(oBase.Path().c_str(), sProg.c_str()));

    KeyPtr pKey = NewKey();
    KeyPtr pOther = NewKey();
    ASSERT_TRUE(pKey && pOther);
    // From here on a public key file exists under the base directory, so a signature becomes
    // mandatory.
    WritePub(pKey.get(), oBase.File(TASK_SIGN_KEY_FILE));
    struct Case {
        const char* pszName;
        std::string sSig;  // written as prog.sig unless empty
        uint32_t ulRet;
    } const kCases[] = {
        {"good", Sign(pKey.get(), sData), AG_RT_OK},
        {"missing", "", AG_RT_FILE_OPEN_ERR},
        {"other key", Sign(pOther.get(), sData), AG_RT_MD5_NOT_MATCH},
        {"other content", Sign(pKey.get(), sData + " "), AG_RT_MD5_NOT_MATCH},
        {"short", Sign(pKey.get(), sData).substr(0, 63), AG_RT_FILE_OPEN_ERR},
        {"long", Sign(pKey.get(), sData) + "x", AG_RT_FILE_OPEN_ERR},
    };
    // Each case first removes any prog.sig left by the case before it, so "missing" really has no
    // signature file.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        remove((sProg + ".sig").c_str());
        if (!c.sSig.empty())
            satest::WriteAll(sProg + ".sig", c.sSig);
        // A signature that fails to verify is reported with the MD5 mismatch code.
        EXPECT_EQ(c.ulRet, CheckTaskSignature(oBase.Path().c_str(), sProg.c_str()));
    }
    // A key file that holds no Ed25519 key refuses everything.
    satest::WriteAll(oBase.File(TASK_SIGN_KEY_FILE), "not a key\n");
    // Even the good signature from above is refused once the key file holds no usable key.
    satest::WriteAll(sProg + ".sig", Sign(pKey.get(), sData));
    EXPECT_EQ(AG_RT_FILE_OPEN_ERR, CheckTaskSignature(oBase.Path().c_str(), sProg.c_str()));
}

}  // namespace
