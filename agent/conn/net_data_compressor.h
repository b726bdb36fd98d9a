// The compressed payload of data packages: a 14-byte header, then one LZ4
// block (default acceleration).
//   0  1  1
//   1  1  1
//   2  4  length of the LZ4 block, big-endian
//   6  4  uncompressed length, big-endian
//   10 4  0
#pragma once

#include <cstdint>

// Set in a data record's ucFlags when its content is compressed as above.
constexpr uint8_t DATA_FLAG_COMPRESSED = 0x02;

class NetDataCompressor {
public:
    static constexpr int HEAD_LEN = 14;
    static constexpr int MAX_INPUT = 0x7E000000;  // the LZ4 input limit

    // 0 for n < 1, 14 for n above the LZ4 limit, else n + n / 255 + 30.
    static int CompressBound(int n);
    // -1 for null pointers, n < 1 or iCap < 14; 0 when LZ4 fails (the
    // block does not fit iCap); else the block length + 14.
    static int Compress(const char* pSrc, int n, char* pDst, int iCap);
    // The uncompressed length, or -1 when the buffer is not a compressed
    // payload or does not fit iCap.
    static int Decompress(const char* pSrc, int n, char* pDst, int iCap);
};
