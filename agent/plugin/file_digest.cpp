#include "file_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct tMdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct tFdClose {
    int iFd;
    ~tFdClose() {
        if (iFd >= 0)
            close(iFd);
    }
};

bool FileMd5Hex(const char* pszPath, char (&szHex)[33]) {
    tFdClose stFd{open(pszPath, O_RDONLY | O_CLOEXEC)};
    struct stat st;
    if (stFd.iFd < 0 || fstat(stFd.iFd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::unique_ptr<EVP_MD_CTX, tMdCtxFree> pCtx(EVP_MD_CTX_new());
    if (!pCtx || EVP_DigestInit_ex(pCtx.get(), EVP_md5(), nullptr) != 1)
        return false;
    static unsigned char s_aucBuf[65536];
    for (;;) {
        const ssize_t n = read(stFd.iFd, s_aucBuf, sizeof(s_aucBuf));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(pCtx.get(), s_aucBuf, static_cast<size_t>(n)) != 1)
            return false;
    }
    unsigned char aucMd[16];
    unsigned int uLen = 0;
    if (EVP_DigestFinal_ex(pCtx.get(), aucMd, &uLen) != 1 || uLen != 16)
        return false;
    for (int i = 0; i < 16; ++i) snprintf(szHex + 2 * i, 3, "%02x", aucMd[i]);
    return true;
}

}  // namespace

bool IsFileOk(const char* pszPath, const char* pszMd5) {
    char szHex[33];
    return pszPath != nullptr && pszMd5 != nullptr && strlen(pszMd5) == 32 &&
           FileMd5Hex(pszPath, szHex) && strcmp(szHex, pszMd5) == 0;
}
