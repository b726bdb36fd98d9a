// MD5 digests of byte strings and open files (OpenSSL EVP).
#pragma once

#include <cstddef>
#include <cstdint>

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
