/*
 * Hides the 16-byte file key inside a 22-byte record and recovers it, using a mask and rotation
 * chosen per kind. BuildMagicRecord looks the kind up in the key settings, writes the marker and
 * the kind, then lets DoMagic scramble the key into the record. RestoreFileKey checks the record,
 * reads the kind back the same way, looks it up again and lets RevertMagic undo the scrambling.
 * Both sides must use the same tFileKeyConf, since the mask and rotation exist only there.
 */
#include "key_magic.h"

#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "file_key_conf.h"

namespace {

// n is reduced mod 8, so a rotation of 9 acts as 1. For example, RotR(0x81, 1) = 0xC0.
uint8_t RotR(uint8_t uc, uint32_t n) {
    n %= 8;
    return n == 0 ? uc : static_cast<uint8_t>((uc >> n) | (uc << (8 - n)));
}

// This is the mirror of RotR. For example, RotL(0x8e, 1) = 0x1d, which undoes RotR(0x1d, 1).
uint8_t RotL(uint8_t uc, uint32_t n) {
    n %= 8;
    return n == 0 ? uc : static_cast<uint8_t>((uc << n) | (uc >> (8 - n)));
}

}  // namespace

bool KeyMagic::DoMagic(uint32_t uiMappingNum, uint8_t ucMagicNum, const uint8_t* pucSrc,
                       uint32_t uiSrcLen, uint8_t* pucDst, uint32_t* puiDstLen) {
    const uint32_t uiDstLen = *puiDstLen;
    // The length is checked before any byte is written. On a short destination, pucDst and
    // *puiDstLen are left as they were.
    if (!AGENT_ASSERT(uiDstLen >= uiSrcLen))
        return false;
    // Each byte is rotated first and masked second, so RevertMagic must remove the mask before it
    // rotates back.
    for (uint32_t i = 0; i < uiSrcLen; ++i)
        pucDst[i] = static_cast<uint8_t>(ucMagicNum ^ RotR(pucSrc[i], uiMappingNum));
    *puiDstLen = uiSrcLen;
    return true;
}

bool KeyMagic::RevertMagic(uint32_t uiMappingNum, uint8_t ucMagicNum, const uint8_t* pucSrc,
                           uint32_t uiMagicLen, uint8_t* pucDst, uint32_t* puiDstLen) {
    const uint32_t uiDstLen = *puiDstLen;
    // The same early refusal as DoMagic: nothing is written on a short destination.
    if (!AGENT_ASSERT(uiDstLen >= uiMagicLen))
        return false;
    // This is the reverse order of DoMagic. For example, stored 0x81 with mask 0x0f gives 0x8e,
    // and rotating left by 1 gives 0x1d.
    for (uint32_t i = 0; i < uiMagicLen; ++i)
        pucDst[i] = RotL(static_cast<uint8_t>(ucMagicNum ^ pucSrc[i]), uiMappingNum);
    *puiDstLen = uiMagicLen;
    return true;
}

int RestoreFileKey(const uint8_t* pucRec, size_t ulRecLen, const tFileKeyConf* pstConf,
                   uint8_t* pucKey, size_t ulKeyLen) {
    if (pucRec == nullptr || pstConf == nullptr || pucKey == nullptr)
        return MAGIC_NULL_ARG;
    if (ulRecLen != MAGIC_RECORD_LEN)
        return MAGIC_BAD_LEN;
    if (ulKeyLen < FILE_KEY_LEN)
        return MAGIC_SHORT_OUT;
    // The checks run in this order. So a record that is both the wrong length and wrongly marked
    // reports MAGIC_BAD_LEN, and a null pointer wins over everything.
    if (pucRec[0] != MAGIC_MARKER)
        return MAGIC_BAD_MARKER;
    // The kind is four bytes, least significant first, starting at offset 2. For example, bytes 01
    // 01 00 00 give 257, which no kind matches.
    const uint32_t ulKind = static_cast<uint32_t>(pucRec[MAGIC_KIND_OFF]) |
                            static_cast<uint32_t>(pucRec[MAGIC_KIND_OFF + 1]) << 8 |
                            static_cast<uint32_t>(pucRec[MAGIC_KIND_OFF + 2]) << 16 |
                            static_cast<uint32_t>(pucRec[MAGIC_KIND_OFF + 3]) << 24;
    const tFileKeyKind* pstKind = FindFileKeyKind(*pstConf, ulKind);
    if (pstKind == nullptr)
        return MAGIC_BAD_KIND;
    uint32_t uiOut = static_cast<uint32_t>(ulKeyLen);
    // Exactly FILE_KEY_LEN bytes are read from offset 6. The length check above keeps them inside
    // the 22-byte record.
    KeyMagic::RevertMagic(pstKind->ucRotation, pstKind->ucMask, pucRec + MAGIC_KEY_OFF,
                          FILE_KEY_LEN, pucKey, &uiOut);
    return MAGIC_OK;
}

bool BuildMagicRecord(uint32_t ulKind, const uint8_t (&aucKey)[FILE_KEY_LEN],
                      const tFileKeyConf& stConf, uint8_t (&aucRec)[MAGIC_RECORD_LEN]) {
    const tFileKeyKind* pstKind = FindFileKeyKind(stConf, ulKind);
    if (pstKind == nullptr)
        return false;
    // Zeroing first leaves byte 1, the one nothing reads, as 0.
    memset(aucRec, 0, sizeof(aucRec));
    aucRec[0] = MAGIC_MARKER;
    // The kind is stored least significant byte first, matching how RestoreFileKey rebuilds it.
    for (int i = 0; i < 4; ++i)
        aucRec[MAGIC_KIND_OFF + i] = static_cast<uint8_t>(ulKind >> (8 * i));
    uint32_t uiOut = FILE_KEY_LEN;
    // uiOut equals FILE_KEY_LEN, so DoMagic's room check passes, and the scrambled key lands at
    // offset 6, right after the kind.
    return KeyMagic::DoMagic(pstKind->ucRotation, pstKind->ucMask, aucKey, FILE_KEY_LEN,
                             aucRec + MAGIC_KEY_OFF, &uiOut);
}
