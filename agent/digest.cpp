#include "digest.h"

#include <openssl/evp.h>

bool Md5Digest(const void* pData, size_t ulLen, unsigned char (&aucOut)[16]) {
    unsigned int uiOutLen = 0;
    return EVP_Digest(pData, ulLen, aucOut, &uiOutLen, EVP_md5(), nullptr) == 1 && uiOutLen == 16;
}

bool Md5Hex(const void* pData, size_t ulLen, char* pszOut) {
    static const char kHex[] = "0123456789abcdef";
    unsigned char aucMd5[16];
    pszOut[0] = '\0';
    if (!Md5Digest(pData, ulLen, aucMd5))
        return false;
    for (int i = 0; i < 16; ++i) {
        pszOut[2 * i] = kHex[aucMd5[i] >> 4];
        pszOut[2 * i + 1] = kHex[aucMd5[i] & 0x0F];
    }
    pszOut[32] = '\0';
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
