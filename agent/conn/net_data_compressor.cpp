/*
 * Packs a buffer as a 14-byte header followed by one LZ4 block, and unpacks that form again.
 * Compress reuses one static LZ4 stream state and resets it before each package, so every block
 * has no history and decodes alone. Decompress checks the two marker bytes and both stored lengths
 * against the buffers before it calls LZ4.
 */
#include "net_data_compressor.h"

#include <lz4.h>

namespace {

void PutBe32(char* p, uint32_t ul) {
    p[0] = static_cast<char>(ul >> 24);
    p[1] = static_cast<char>(ul >> 16);
    p[2] = static_cast<char>(ul >> 8);
    p[3] = static_cast<char>(ul);
}

uint32_t GetBe32(const char* p) {
    const auto* puc = reinterpret_cast<const uint8_t*>(p);
    return uint32_t{puc[0]} << 24 | uint32_t{puc[1]} << 16 | uint32_t{puc[2]} << 8 | puc[3];
}

LZ4_stream_t s_stStreamMem;

}  // namespace

int NetDataCompressor::CompressBound(int n) {
    if (n < 1)
        return 0;
    if (n > MAX_INPUT)
        return HEAD_LEN;
    // This is the LZ4 worst case n + n / 255 + 16 plus the 14-byte header; for example, n = 1000
    // gives 1000 + 3 + 30 = 1033.
    return n + n / 255 + 30;
}

int NetDataCompressor::Compress(const char* pSrc, int n, char* pDst, int iCap) {
    if (pSrc == nullptr || pDst == nullptr || n < 1 || iCap < HEAD_LEN)
        return -1;
    // One stream state, initialised once and reset cheaply per package:
    // LZ4_compress_default would clear its 16 KiB state on every call. A
    // stream reset before each block gives a plain block with no history.
    static LZ4_stream_t* const s_pstStream = LZ4_initStream(&s_stStreamMem, sizeof(s_stStreamMem));
    LZ4_resetStream_fast(s_pstStream);
    const int iBlock =
        LZ4_compress_fast_continue(s_pstStream, pSrc, pDst + HEAD_LEN, n, iCap - HEAD_LEN, 1);
    // LZ4 returns 0 when the block does not fit in iCap - 14 bytes, and that 0 is passed on.
    if (iBlock <= 0)
        return 0;
    // The header follows the layout in the header file: two marker bytes of 1, the block length,
    // the original length, then four zero bytes.
    pDst[0] = 1;
    pDst[1] = 1;
    PutBe32(pDst + 2, static_cast<uint32_t>(iBlock));
    PutBe32(pDst + 6, static_cast<uint32_t>(n));
    PutBe32(pDst + 10, 0);
    return iBlock + HEAD_LEN;
}

int NetDataCompressor::Decompress(const char* pSrc, int n, char* pDst, int iCap) {
    if (pSrc == nullptr || pDst == nullptr || n < HEAD_LEN || pSrc[0] != 1 || pSrc[1] != 1)
        return -1;
    const uint32_t ulBlock = GetBe32(pSrc + 2);
    const uint32_t ulOrig = GetBe32(pSrc + 6);
    // The block must lie inside the n - 14 payload bytes, and the claimed output must fit iCap,
    // before LZ4 touches either buffer.
    if (ulBlock > static_cast<uint32_t>(n - HEAD_LEN) || iCap < 0 ||
        ulOrig > static_cast<uint32_t>(iCap))
        return -1;
    const int iOut = LZ4_decompress_safe(pSrc + HEAD_LEN, pDst, static_cast<int>(ulBlock),
                                         static_cast<int>(ulOrig));
    // A block that decodes to a length other than the one in the header is reported as -1.
    return iOut == static_cast<int>(ulOrig) ? iOut : -1;
}
