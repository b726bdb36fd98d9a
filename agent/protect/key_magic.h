// The magic file record and the byte scrambling that hides the file key in
// it. The record is 22 bytes: marker 0xDD, one byte not interpreted, the kind
// (1, 2 or 3, 32-bit little-endian) and the 16 key bytes, each stored as
// mask XOR rotate-right(key byte, rotation) with the kind's mask and rotation
// (file_key_conf.h), so restoring is rotate-left(mask XOR stored, rotation).
#pragma once

#include <cstddef>
#include <cstdint>

struct tFileKeyConf;

constexpr size_t MAGIC_RECORD_LEN = 22;
constexpr uint8_t MAGIC_MARKER = 0xDD;
constexpr size_t MAGIC_KIND_OFF = 2;
constexpr size_t MAGIC_KEY_OFF = 6;
constexpr size_t FILE_KEY_LEN = 16;

// Results of RestoreFileKey.
enum : int {
    MAGIC_OK = 0,
    MAGIC_NULL_ARG = 1,
    MAGIC_BAD_LEN = 2,
    MAGIC_SHORT_OUT = 3,
    MAGIC_BAD_MARKER = 4,
    MAGIC_BAD_KIND = 5,
};

class KeyMagic {
public:
    // dst[i] = ucMagicNum XOR rotate-right-8(src[i], uiMappingNum % 8). False
    // (the assertion logged, nothing written) when *puiDstLen < uiSrcLen;
    // otherwise *puiDstLen becomes uiSrcLen.
    static bool DoMagic(uint32_t uiMappingNum, uint8_t ucMagicNum, const uint8_t* pucSrc,
                        uint32_t uiSrcLen, uint8_t* pucDst, uint32_t* puiDstLen);
    // The inverse: dst[i] = rotate-left-8(ucMagicNum XOR src[i], uiMappingNum % 8).
    static bool RevertMagic(uint32_t uiMappingNum, uint8_t ucMagicNum, const uint8_t* pucSrc,
                            uint32_t uiMagicLen, uint8_t* pucDst, uint32_t* puiDstLen);
};

// Restores the 16-byte file key from a magic record into pucKey (ulKeyLen
// bytes of room). One of the MAGIC_* results; the key is written only on
// MAGIC_OK.
int RestoreFileKey(const uint8_t* pucRec, size_t ulRecLen, const tFileKeyConf* pstConf,
                   uint8_t* pucKey, size_t ulKeyLen);

// The record that RestoreFileKey turns back into aucKey (kind 1 to 3).
// False for another kind.
bool BuildMagicRecord(uint32_t ulKind, const uint8_t (&aucKey)[FILE_KEY_LEN],
                      const tFileKeyConf& stConf, uint8_t (&aucRec)[MAGIC_RECORD_LEN]);
