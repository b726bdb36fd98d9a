// MD5 digests of byte strings, of open files and of data fed in pieces.
// All of them run on one streaming class over OpenSSL's low-level MD5 (see
// digest.cpp for why not the EVP interface).
#pragma once

#include <cstddef>
#include <cstdint>

// The MD5 digest of data fed in pieces of any size. Final once: after it
// Update and Final return false. The context lives in the object (no
// allocation) and is wiped when the stream goes.
class CMd5Stream {
public:
    CMd5Stream();
    ~CMd5Stream();
    CMd5Stream(const CMd5Stream&) = delete;
    CMd5Stream& operator=(const CMd5Stream&) = delete;

    bool Update(const void* pData, size_t ulLen);
    // The raw 16-byte digest.
    bool FinalRaw(unsigned char (&aucOut)[16]);
    // 32 lower-case hexadecimal digits and a NUL into pszOut (at least 33
    // bytes); pszOut is the empty text on failure.
    bool Final(char* pszOut);

private:
    // Room for the library's context, which this header does not include:
    // its header declares a function named MD5, the name of a class of ours.
    // digest.cpp checks that the context fits.
    static constexpr size_t kCtxBytes = 96;
    alignas(8) unsigned char m_aucCtx[kCtxBytes];
    bool m_bOpen;
};

// The raw 16-byte MD5 digest. False when the library fails.
bool Md5Digest(const void* pData, size_t ulLen, unsigned char (&aucOut)[16]);

// A raw digest as 32 lower-case hexadecimal digits and a NUL into pszOut (at
// least 33 bytes).
void Md5ToHex(const unsigned char (&aucMd5)[16], char* pszOut);

// 32 lower-case hexadecimal digits and a NUL into pszOut (at least 33 bytes).
// False when the library fails; pszOut is then the empty text.
bool Md5Hex(const void* pData, size_t ulLen, char* pszOut);

// The MD5 digest of what an open file holds, as Md5Hex writes it, read with
// pread from offset 0 in 64 KiB blocks (the descriptor's offset is left
// alone). False when a read or the library fails.
bool Md5HexOfFd(int iFd, char* pszOut);

// The fingerprint of a byte string: its MD5 digest read as four little-endian
// 32-bit words combined by exclusive or. 0 when the library fails.
uint32_t Md5Fingerprint(const void* pData, size_t ulLen);
