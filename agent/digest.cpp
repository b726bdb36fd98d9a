#include "digest.h"

#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

namespace {

constexpr char kHex[] = "0123456789abcdef";

struct tMdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

}  // namespace

void Md5ToHex(const unsigned char (&aucMd5)[16], char* pszOut) {
    for (int i = 0; i < 16; ++i) {
        pszOut[2 * i] = kHex[aucMd5[i] >> 4];
        pszOut[2 * i + 1] = kHex[aucMd5[i] & 0x0F];
    }
    pszOut[32] = '\0';
}

bool Md5Digest(const void* pData, size_t ulLen, unsigned char (&aucOut)[16]) {
    unsigned int uiOutLen = 0;
    return EVP_Digest(pData, ulLen, aucOut, &uiOutLen, EVP_md5(), nullptr) == 1 && uiOutLen == 16;
}

bool Md5Hex(const void* pData, size_t ulLen, char* pszOut) {
    unsigned char aucMd5[16];
    pszOut[0] = '\0';
    if (!Md5Digest(pData, ulLen, aucMd5))
        return false;
    Md5ToHex(aucMd5, pszOut);
    return true;
}

bool Md5HexOfFd(int iFd, char* pszOut) {
    pszOut[0] = '\0';
    std::unique_ptr<EVP_MD_CTX, tMdCtxFree> pCtx(EVP_MD_CTX_new());
    if (!pCtx || EVP_DigestInit_ex(pCtx.get(), EVP_md5(), nullptr) != 1)
        return false;
    // One block for the whole process: the agent is single-threaded and
    // 64 KiB is too much for the stack of a loop callback.
    static unsigned char s_aucBuf[65536];
    for (off_t lOff = 0;;) {
        const ssize_t n = pread(iFd, s_aucBuf, sizeof(s_aucBuf), lOff);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(pCtx.get(), s_aucBuf, static_cast<size_t>(n)) != 1)
            return false;
        lOff += n;
    }
    unsigned char aucMd5[16];
    unsigned int uiLen = 0;
    if (EVP_DigestFinal_ex(pCtx.get(), aucMd5, &uiLen) != 1 || uiLen != 16)
        return false;
    Md5ToHex(aucMd5, pszOut);
    return true;
}

uint32_t Md5Fingerprint(const void* pData, size_t ulLen) {
    unsigned char aucMd5[16];
    if (!Md5Digest(pData, ulLen, aucMd5))
        return 0;
    uint32_t ulFp = 0;
    for (int i = 0; i < 16; i += 4) {
        ulFp ^= static_cast<uint32_t>(aucMd5[i]) | static_cast<uint32_t>(aucMd5[i + 1]) << 8 |
                static_cast<uint32_t>(aucMd5[i + 2]) << 16 |
                static_cast<uint32_t>(aucMd5[i + 3]) << 24;
    }
    return ulFp;
}
