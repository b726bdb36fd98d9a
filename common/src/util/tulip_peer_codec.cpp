/*
 * Converts packets between the host form and wire bytes, using the command table to pick each
 * body's record description by command and direction. Pack copies the head, swaps a response's
 * common response head, encodes the record or copies a raw body, and may encrypt it through
 * m_aucCipher. It then appends TULIP_ETX, sets STX and length, and swaps the head to wire order.
 * Unpack reverses these steps: it checks the frame, swaps the head, stops early on a failed
 * response, decrypts into m_aucCipher and decodes into the caller's buffer. m_aucCipher is the one
 * piece of object state that both methods write.
 */
#include "tulip_peer_codec.h"

#include <cstring>

#include "base/result_codes.h"
#include "tulip_cmd_table.h"
#include "tulip_codec.h"

namespace {

constexpr uint32_t kHeadLen = sizeof(tTulipHead);                       // 74
constexpr uint32_t kRspBodyOff = kHeadLen + sizeof(tTulipCommRspHead);  // 110

// Any ucReq other than PROTO_REQ counts as a response, not only PROTO_RSP.
bool IsRsp(const tTulipHead& stHead) {
    return stHead.stTulipHead_V0.ucReq != PROTO_REQ;
}

// The encoding of the record (or the raw body) at pucRec into pucBody, with
// ulCap bytes of room.
uint32_t EncodeBody(const tTulipHead& stHead, const uint8_t* pucRec, uint8_t* pucBody,
                    uint32_t ulCap, uint32_t* pulLen) {
    // The row depends on direction as well as command, so a request and a response with the same
    // ulCmd can use different descriptions; no row means the pair cannot be packed.
    const tTulipCmdRecord* pstRow =
        TulipFindCmdRecord(stHead.stTulipHead_V0.ulCmd, stHead.stTulipHead_V0.ucReq);
    if (pstRow == nullptr)
        return AG_RT_PACK_ERR;
    if (pstRow->pstDesc == nullptr) {
        // Raw body: the host form's ulLength says how much follows the head.
        if (stHead.ulLength < kHeadLen || stHead.ulLength - kHeadLen >= ulCap)
            return AG_RT_PACK_ERR;
        *pulLen = stHead.ulLength - kHeadLen;
        // Example: host ulLength 100 copies 26 bytes. The strict >= test keeps the copy shorter
        // than ulCap.
        memcpy(pucBody, pucRec, *pulLen);
        return AG_RT_OK;
    }
    // TulipEncode receives the room in iLen and leaves the encoded length there, which becomes
    // *pulLen.
    int iLen = static_cast<int>(ulCap);
    if (TulipEncode(*pstRow->pstDesc, pucRec, pucBody, &iLen) != TULIP_CODEC_OK)
        return AG_RT_PACK_ERR;
    *pulLen = static_cast<uint32_t>(iLen);
    return AG_RT_OK;
}

}  // namespace

uint32_t CTulipPeerCodec::Pack(const tTulipHead* pstPkg, const uint8_t* pucKey, uint8_t* pucOut,
                               uint32_t ulCap, uint32_t* pulLen) {
    // ulCap must lie in [111, 16384]: at least a minimal response, at most one protocol buffer.
    if (pstPkg == nullptr || pucOut == nullptr || pulLen == nullptr || ulCap > MAX_PKG_LEN ||
        ulCap < TULIP_MIN_RSP_LEN)
        return AG_RT_PACK_ERR;
    // Only the value 1 asks for encryption. The missing key is caught before anything is written
    // to pucOut.
    const bool bEncrypt = pstPkg->stTulipHead_V0.ucEncrypt == 1;
    if (bEncrypt && pucKey == nullptr)
        return AG_RT_INTERNAL_ERR;
    const auto* pucHost = reinterpret_cast<const uint8_t*>(pstPkg);
    memcpy(pucOut, pucHost, kHeadLen);

    uint32_t ulBodyOff = kHeadLen;
    bool bHasBody = true;
    // ulRet is read before the swap, while it is still in host order. A nonzero ulRet leaves
    // bHasBody false, so nothing is encoded or encrypted and the packet is 110 bytes plus ETX.
    if (IsRsp(*pstPkg)) {
        tTulipCommRspHead stRsp;
        memcpy(&stRsp, pucHost + kHeadLen, sizeof(stRsp));
        bHasBody = stRsp.ulRet == AG_RT_OK;
        TulipCommRspHeadSwap(&stRsp);
        memcpy(pucOut + kHeadLen, &stRsp, sizeof(stRsp));
        ulBodyOff = kRspBodyOff;
    }

    uint32_t ulBodyLen = 0;
    if (bHasBody) {
        // The plaintext goes to the cipher buffer first when it is encrypted.
        uint8_t* pucPlain = bEncrypt ? m_aucCipher : pucOut + ulBodyOff;
        // Encrypted plaintext gets the whole 16384-byte cipher buffer; pucOut's room is checked
        // only once the cipher length is known.
        const uint32_t ulRoom = bEncrypt ? MAX_PKG_LEN : ulCap - ulBodyOff;
        uint32_t ulRet = EncodeBody(*pstPkg, pucHost + ulBodyOff, pucPlain, ulRoom, &ulBodyLen);
        if (ulRet != AG_RT_OK)
            return ulRet;
        if (bEncrypt) {
            // The cipher length is predicted from the plaintext length, so an undersized pucOut
            // fails before encrypting. iLen then keeps the last byte free for TULIP_ETX.
            const int iCipherLen = OiSymmetryCipherLen(static_cast<int>(ulBodyLen));
            if (ulBodyOff + static_cast<uint32_t>(iCipherLen) + 1 > ulCap)
                return AG_RT_INTERNAL_ERR;
            int iLen = static_cast<int>(ulCap - ulBodyOff - 1);
            if (!oi_symmetry_encrypt2(pucPlain, static_cast<int>(ulBodyLen), pucKey,
                                      pucOut + ulBodyOff, &iLen, m_pstRand))
                return AG_RT_INTERNAL_ERR;
            ulBodyLen = static_cast<uint32_t>(iLen);
        }
    }
    const uint32_t ulEnd = ulBodyOff + ulBodyLen;
    // Example: a request with a 20-byte body ends at 94, so ETX goes to byte 94 and ulLength
    // becomes 95.
    if (ulEnd + 1 > ulCap)
        return AG_RT_PACK_ERR;
    pucOut[ulEnd] = TULIP_ETX;
    // STX and ulLength go into the output copy only once the body size is known. TulipHeadSwap
    // then turns the whole head to wire order in place.
    auto* pstHead = reinterpret_cast<tTulipHead*>(pucOut);
    pstHead->ucStx = TULIP_STX;
    pstHead->ulLength = ulEnd + 1;
    TulipHeadSwap(pstHead);
    *pulLen = ulEnd + 1;
    return AG_RT_OK;
}

uint32_t CTulipPeerCodec::Unpack(const uint8_t* pucPkg, uint32_t ulLen, const uint8_t* pucKey,
                                 uint8_t* pucOut, uint32_t ulCap, tTulipHead** ppstPkg) {
    // The frame must be longer than the head, at most 16384 bytes, and start and end with STX and
    // ETX. ulCap must hold the 110-byte response prefix.
    if (pucPkg == nullptr || pucOut == nullptr || ppstPkg == nullptr || ulLen <= kHeadLen ||
        ulLen > MAX_PKG_LEN || ulCap < kRspBodyOff || pucPkg[0] != TULIP_STX ||
        pucPkg[ulLen - 1] != TULIP_ETX)
        return AG_RT_UNVALID_PKG;
    auto* pstHead = reinterpret_cast<tTulipHead*>(pucOut);
    memcpy(pstHead, pucPkg, kHeadLen);
    // Swapping in pucOut lets the ulLength and ulVer checks read host values. A declared length
    // that differs from ulLen is rejected.
    TulipHeadSwap(pstHead);
    if (pstHead->ulLength != ulLen || pstHead->ulVer != 0)
        return AG_RT_UNVALID_PKG;
    const bool bEncrypt = pstHead->stTulipHead_V0.ucEncrypt == 1;

    uint32_t ulRecOff = kHeadLen;
    if (IsRsp(*pstHead)) {
        if (ulLen < TULIP_MIN_RSP_LEN)
            return AG_RT_UNVALID_PKG;
        auto* pstRsp = reinterpret_cast<tTulipCommRspHead*>(pucOut + kHeadLen);
        memcpy(pstRsp, pucPkg + kHeadLen, sizeof(*pstRsp));
        TulipCommRspHeadSwap(pstRsp);
        ulRecOff = kRspBodyOff;
        // A failed response unpacks to the 110-byte prefix alone; any bytes that follow on the
        // wire are ignored.
        if (pstRsp->ulRet != AG_RT_OK) {
            // Nothing follows a failed response's common response head.
            pstHead->stTulipHead_V0.ucEncrypt = 0;
            pstHead->ulLength = kRspBodyOff;
            *ppstPkg = pstHead;
            return AG_RT_OK;
        }
    }

    const uint8_t* pucBody = pucPkg + ulRecOff;
    // ETX is excluded: a 95-byte request gives 95 - 1 - 74 = 20, and a 111-byte successful
    // response gives 0.
    int iBodyLen = static_cast<int>(ulLen - 1 - ulRecOff);
    if (bEncrypt) {
        if (pucKey == nullptr)
            return AG_RT_INTERNAL_ERR;
        // iPlain enters as the buffer size and returns the plaintext length. The decrypted bytes
        // then stand in for the wire body.
        int iPlain = static_cast<int>(sizeof(m_aucCipher));
        if (!oi_symmetry_decrypt2(pucBody, iBodyLen, pucKey, m_aucCipher, &iPlain))
            return AG_RT_DECRYPT_ERR;
        pucBody = m_aucCipher;
        iBodyLen = iPlain;
    }

    const tTulipCmdRecord* pstRow =
        TulipFindCmdRecord(pstHead->stTulipHead_V0.ulCmd, pstHead->stTulipHead_V0.ucReq);
    if (pstRow == nullptr)
        return AG_RT_UNVALID_PKG;
    const uint32_t ulSize =
        pstRow->pstDesc != nullptr ? pstRow->pstDesc->ulSize : static_cast<uint32_t>(iBodyLen);
    // ulCap - ulRecOff cannot wrap, since ulCap is at least 110. A described record needs its full
    // struct size, not the body length.
    if (ulSize > ulCap - ulRecOff)
        return AG_RT_UNVALID_PKG;
    uint8_t* pucRec = pucOut + ulRecOff;
    if (pstRow->pstDesc == nullptr) {
        if (iBodyLen > 0)
            memcpy(pucRec, pucBody, static_cast<size_t>(iBodyLen));
    } else {
        // Cleared first, so any bytes the decoder leaves unwritten read as zero.
        memset(pucRec, 0, ulSize);
        int iLen = iBodyLen;
        if (TulipDecode(*pstRow->pstDesc, pucBody, &iLen, pucRec) != TULIP_CODEC_OK)
            return AG_RT_UNVALID_PKG;
    }
    // The result reads as unencrypted, with ulLength = record offset + record size, for example 74
    // + ulSize for a request.
    pstHead->stTulipHead_V0.ucEncrypt = 0;
    pstHead->ulLength = ulRecOff + ulSize;
    *ppstPkg = pstHead;
    return AG_RT_OK;
}
