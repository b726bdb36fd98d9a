// The low-level MD5 functions are deprecated in OpenSSL 3 but kept, and they
// are used here on purpose: the EVP interface loads the configuration and the
// default provider on first use, about 2 MiB of resident library pages and
// some 200 KiB of heap in a daemon that needs nothing but MD5. The low-level
// functions run the same block code and cost about 0.1 MiB. Only this file
// calls them, so only this file hides the deprecation warnings.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "digest.h"

#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/md5.h>

#include <cerrno>
#include <new>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The context the constructor made in the room kept for it.
MD5_CTX* Ctx(unsigned char* pucRoom) {
    return std::launder(reinterpret_cast<MD5_CTX*>(pucRoom));
}

}  // namespace

CMd5Stream::CMd5Stream() {
    static_assert(sizeof(MD5_CTX) <= kCtxBytes && alignof(MD5_CTX) <= 8,
                  "the MD5 context fits the room kept for it");
    m_bOpen = MD5_Init(new (m_aucCtx) MD5_CTX) == 1;
}

CMd5Stream::~CMd5Stream() {
    OPENSSL_cleanse(m_aucCtx, sizeof(m_aucCtx));
}

bool CMd5Stream::Update(const void* pData, size_t ulLen) {
    m_bOpen = m_bOpen && MD5_Update(Ctx(m_aucCtx), pData, ulLen) == 1;
    return m_bOpen;
}

bool CMd5Stream::FinalRaw(unsigned char (&aucOut)[16]) {
    const bool bOk = m_bOpen && MD5_Final(aucOut, Ctx(m_aucCtx)) == 1;
    m_bOpen = false;  // a digest is finalised once
    return bOk;
}

bool CMd5Stream::Final(char* pszOut) {
    unsigned char aucMd5[16];
    pszOut[0] = '\0';
    if (!FinalRaw(aucMd5))
        return false;
    Md5ToHex(aucMd5, pszOut);
    return true;
}

void Md5ToHex(const unsigned char (&aucMd5)[16], char* pszOut) {
    for (int i = 0; i < 16; ++i) {
        pszOut[2 * i] = kHex[aucMd5[i] >> 4];
        pszOut[2 * i + 1] = kHex[aucMd5[i] & 0x0F];
    }
    pszOut[32] = '\0';
}

bool Md5Digest(const void* pData, size_t ulLen, unsigned char (&aucOut)[16]) {
    CMd5Stream oMd5;
    return oMd5.Update(pData, ulLen) && oMd5.FinalRaw(aucOut);
}

bool Md5Hex(const void* pData, size_t ulLen, char* pszOut) {
    CMd5Stream oMd5;
    pszOut[0] = '\0';
    return oMd5.Update(pData, ulLen) && oMd5.Final(pszOut);
}

bool Md5HexOfFd(int iFd, char* pszOut) {
    pszOut[0] = '\0';
    CMd5Stream oMd5;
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
        if (!oMd5.Update(s_aucBuf, static_cast<size_t>(n)))
            return false;
        lOff += n;
    }
    return oMd5.Final(pszOut);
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
