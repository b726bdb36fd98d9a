/*
 * Converts V5 and old plugin packets between wire bytes and their in-memory form. DecodeV5 checks
 * the size, STX, ETX and ulLength, swaps the head and, for responses, the common response head to
 * host order, then decrypts the body when ucEncrypt is 1 and decodes it through the command
 * table's record description. EncodeV5 runs the same steps in reverse: it encodes the record,
 * encrypts it, and computes ulLength last. An old plugin packet is a swapped fixed head followed
 * by raw content whose length the head carries. Every failure fills tPktError with a result code
 * and a detail line, then returns false.
 */
#include "pkt_wire.h"

#include <cstring>

#include "util/oi_symmetry.h"
#include "base/result_codes.h"
#include "util/tulip_codec.h"

namespace {

// The head is copied straight between the wire and the struct, so its in-memory size is also its
// wire size; the tests place the body at byte 74.
constexpr uint32_t kHeadLen = sizeof(tTulipHead);
constexpr uint32_t kRspHeadLen = sizeof(tTulipCommRspHead);

// Always returns false, so callers can write return Fail(...) in one step.
bool Fail(tPktError* pstErr, uint32_t ulCode, std::string sDetail) {
    pstErr->ulCode = ulCode;
    pstErr->sDetail = std::move(sDetail);
    return false;
}

std::string CodecFailure(const char* pszWhat, uint32_t ulCmd, int iRet) {
    return std::string(pszWhat) + ", ulCmd[" + std::to_string(ulCmd) + "], iRet[" +
           std::to_string(iRet) + "]: " + TulipCodecErrText(iRet);
}

// The body's plaintext, decrypted when the head says so.
bool BodyPlain(const tV5Packet& stPkt, const uint8_t* pucBody, size_t nLen, const uint8_t* pucKey,
               std::vector<uint8_t>* pvec, tPktError* pstErr) {
    // Any ucEncrypt other than 1 counts as clear text, and the bytes are copied unchanged.
    if (stPkt.stHead.stTulipHead_V0.ucEncrypt != 1) {
        pvec->assign(pucBody, pucBody + nLen);
        return true;
    }
    if (pucKey == nullptr)
        return Fail(pstErr, AG_RT_INTERNAL_ERR, "encrypted body and no --key");
    // The output gets the largest packet size as its capacity; iLen goes in as that capacity and
    // comes back as the plaintext length, and the vector is shrunk to it.
    pvec->resize(MAX_PKG_LEN);
    int iLen = static_cast<int>(pvec->size());
    if (!oi_symmetry_decrypt2(pucBody, static_cast<int>(nLen), pucKey, pvec->data(), &iLen))
        return Fail(pstErr, AG_RT_DECRYPT_ERR,
                    "oi_symmetry_decrypt2 fail. ulCmd[" +
                        std::to_string(stPkt.stHead.stTulipHead_V0.ulCmd) +
                        "], ciper len: " + std::to_string(nLen));
    pvec->resize(iLen);
    return true;
}

bool DecodeBody(const std::vector<uint8_t>& vecPlain, tV5Packet* pstPkt, tPktError* pstErr) {
    const uint32_t ulCmd = pstPkt->stHead.stTulipHead_V0.ulCmd;
    // The record is looked up by both command and direction, so one ulCmd can map to different
    // records for its request and its response.
    pstPkt->pstRow = TulipFindCmdRecord(ulCmd, pstPkt->stHead.stTulipHead_V0.ucReq);
    if (pstPkt->pstRow == nullptr)
        return Fail(pstErr, AG_RT_UNVALID_PKG,
                    std::string(pstPkt->IsRsp() ? "unexpect rsp cmd: " : "unexpect req cmd: ") +
                        std::to_string(ulCmd));
    // A row without a description keeps the plaintext as raw bytes.
    if (pstPkt->pstRow->pstDesc == nullptr) {
        pstPkt->vecBody = vecPlain;
        return true;
    }
    // vecBody becomes a zeroed in-memory record of the description's size, so any field the
    // decoder leaves unset reads as zero.
    pstPkt->vecBody.assign(pstPkt->pstRow->pstDesc->ulSize, 0);
    int iLen = static_cast<int>(vecPlain.size());
    int iRet =
        TulipDecode(*pstPkt->pstRow->pstDesc, vecPlain.data(), &iLen, pstPkt->vecBody.data());
    if (iRet != TULIP_CODEC_OK)
        return Fail(pstErr, AG_RT_UNVALID_PKG, CodecFailure("unpack fail", ulCmd, iRet));
    return true;
}

// The body's wire bytes before encryption.
bool EncodeBody(const tV5Packet& stPkt, uint32_t ulCap, std::vector<uint8_t>* pvec,
                tPktError* pstErr) {
    const uint32_t ulCmd = stPkt.stHead.stTulipHead_V0.ulCmd;
    // A missing row, or one that does not match the head's ulCmd and ucReq, is refused.
    if (stPkt.pstRow == nullptr || stPkt.pstRow->ulCmd != ulCmd ||
        stPkt.pstRow->ucReq != stPkt.stHead.stTulipHead_V0.ucReq)
        return Fail(pstErr, AG_RT_PACK_ERR, "unexpect cmd: " + std::to_string(ulCmd));
    if (stPkt.pstRow->pstDesc == nullptr) {
        // ulCap is what remains after the heads; a raw body must leave one byte for the ETX, so
        // its length can be at most ulCap - 1.
        if (stPkt.vecBody.size() >= ulCap)
            return Fail(pstErr, AG_RT_PACK_ERR, "raw body longer than the packet allows");
        *pvec = stPkt.vecBody;
        return true;
    }
    pvec->resize(ulCap);
    // iLen goes in as the buffer capacity and comes back as the encoded length.
    int iLen = static_cast<int>(ulCap);
    int iRet = TulipEncode(*stPkt.pstRow->pstDesc, stPkt.vecBody.data(), pvec->data(), &iLen);
    if (iRet != TULIP_CODEC_OK)
        return Fail(pstErr, AG_RT_PACK_ERR, CodecFailure("pdusec_pack cmd err", ulCmd, iRet));
    pvec->resize(iLen);
    return true;
}

}  // namespace

bool DecodeV5(const std::vector<uint8_t>& vecWire, const uint8_t* pucKey, tV5Packet* pstPkt,
              tPktError* pstErr) {
    const size_t nSize = vecWire.size();
    if (nSize > MAX_PKG_LEN)
        return Fail(pstErr, AG_RT_UNVALID_PKG, "packet longer than " + std::to_string(MAX_PKG_LEN));
    // A packet must hold the head and at least its ETX byte, so an input of exactly kHeadLen bytes
    // is refused.
    if (nSize <= kHeadLen)
        return Fail(pstErr, AG_RT_UNVALID_PKG, "packet shorter than 75 bytes");
    if (vecWire[0] != TULIP_STX || vecWire[nSize - 1] != TULIP_ETX)
        return Fail(pstErr, AG_RT_UNVALID_PKG, "unvalid pkg, STX or ETX err.");
    // The head is copied in wire order and swapped to host order before any of its fields are
    // read.
    memcpy(&pstPkt->stHead, vecWire.data(), kHeadLen);
    TulipHeadSwap(&pstPkt->stHead);
    // ulLength stays as sent and must equal the number of bytes received.
    if (pstPkt->stHead.ulLength != nSize)
        return Fail(pstErr, AG_RT_UNVALID_PKG,
                    "unvalid pkg, iPkgLen[" + std::to_string(nSize) + "], ulLength[" +
                        std::to_string(pstPkt->stHead.ulLength) + "]");

    uint32_t ulBody = kHeadLen;
    if (pstPkt->IsRsp()) {
        // A response must also hold the common response head before its body.
        if (nSize < TULIP_MIN_RSP_LEN)
            return Fail(pstErr, AG_RT_UNVALID_PKG, "response shorter than 111 bytes");
        memcpy(&pstPkt->stRsp, vecWire.data() + kHeadLen, kRspHeadLen);
        TulipCommRspHeadSwap(&pstPkt->stRsp);
        ulBody += kRspHeadLen;
    }
    // A failed response (ulRet != 0) ends here, with no body and no record lookup.
    if (!pstPkt->HasBody())
        return true;
    std::vector<uint8_t> vecPlain;
    // The body runs from the end of the heads up to, but not including, the ETX byte; decoding
    // runs only if decryption succeeded.
    return BodyPlain(*pstPkt, vecWire.data() + ulBody, nSize - 1 - ulBody, pucKey, &vecPlain,
                     pstErr) &&
           DecodeBody(vecPlain, pstPkt, pstErr);
}

bool EncodeV5(const tV5Packet& stPkt, const uint8_t* pucKey, std::vector<uint8_t>* pvecWire,
              tPktError* pstErr) {
    // ulBody is the offset of the body: the head, plus the common response head for a response.
    const uint32_t ulBody = stPkt.IsRsp() ? kHeadLen + kRspHeadLen : kHeadLen;
    std::vector<uint8_t> vecBody;
    // The body's capacity is what the largest packet leaves after the heads.
    if (stPkt.HasBody() && !EncodeBody(stPkt, MAX_PKG_LEN - ulBody, &vecBody, pstErr))
        return false;
    if (stPkt.HasBody() && stPkt.stHead.stTulipHead_V0.ucEncrypt == 1) {
        if (pucKey == nullptr)
            return Fail(pstErr, AG_RT_INTERNAL_ERR, "ucEncrypt 1 and no --key");
        std::vector<uint8_t> vecCipher(OiSymmetryCipherLen(static_cast<int>(vecBody.size())));
        // The cipher length is computed first, so an oversized result is refused before
        // encrypting; the +1 is the ETX.
        if (ulBody + vecCipher.size() + 1 > MAX_PKG_LEN)
            return Fail(pstErr, AG_RT_INTERNAL_ERR,
                        "unexpect encrypt len: " + std::to_string(vecBody.size()));
        int iLen = static_cast<int>(vecCipher.size());
        if (!oi_symmetry_encrypt2(vecBody.data(), static_cast<int>(vecBody.size()), pucKey,
                                  vecCipher.data(), &iLen))
            return Fail(pstErr, AG_RT_INTERNAL_ERR, "oi_symmetry_encrypt2 fail");
        vecCipher.resize(iLen);
        vecBody.swap(vecCipher);
    }

    // ulLength is computed from the final body, encrypted or not, and set before the swap to wire
    // order; for example, a request with a 16-byte body gets 74 + 16 + 1 = 91.
    tTulipHead stHead = stPkt.stHead;
    stHead.ulLength = static_cast<uint32_t>(ulBody + vecBody.size() + 1);
    TulipHeadSwap(&stHead);
    // The vector is sized for the heads only; the body and the ETX are appended after them.
    pvecWire->resize(ulBody);
    memcpy(pvecWire->data(), &stHead, kHeadLen);
    if (stPkt.IsRsp()) {
        tTulipCommRspHead stRsp = stPkt.stRsp;
        TulipCommRspHeadSwap(&stRsp);
        memcpy(pvecWire->data() + kHeadLen, &stRsp, kRspHeadLen);
    }
    pvecWire->insert(pvecWire->end(), vecBody.begin(), vecBody.end());
    // The STX is whatever stHead holds; only the ETX is appended here.
    pvecWire->push_back(TULIP_ETX);
    return true;
}

bool DecodeOld(const std::vector<uint8_t>& vecWire, tOldPacket* pstPkt, tPktError* pstErr) {
    const size_t nSize = vecWire.size();
    // The packet must hold at least the old head and must not exceed the largest packet size.
    if (nSize < sizeof(tOldPlugInHead) || nSize > MAX_PKG_LEN)
        return Fail(pstErr, AG_RT_UNVALID_PKG,
                    "unvalid old plugin pkg len. iPkgLen[" + std::to_string(nSize) + "]");
    memcpy(&pstPkt->stHead, vecWire.data(), sizeof(tOldPlugInHead));
    TulipOldPlugInHeadSwap(&pstPkt->stHead);
    // The sum is widened to 64 bits, so a very large ulContentLen cannot wrap around and still
    // match.
    if (nSize != sizeof(tOldPlugInHead) + uint64_t{pstPkt->stHead.ulContentLen})
        return Fail(pstErr, AG_RT_UNVALID_PKG,
                    "unvalid old plugin pkg len. iPkgLen[" + std::to_string(nSize) +
                        "], ulContentLen[" + std::to_string(pstPkt->stHead.ulContentLen) + "]");
    // Everything after the head is content.
    pstPkt->vecContent.assign(vecWire.begin() + sizeof(tOldPlugInHead), vecWire.end());
    return true;
}

bool EncodeOld(const tOldPacket& stPkt, std::vector<uint8_t>* pvecWire, tPktError* pstErr) {
    if (sizeof(tOldPlugInHead) + stPkt.vecContent.size() > MAX_PKG_LEN)
        return Fail(pstErr, AG_RT_PACK_ERR, "content longer than a packet allows");
    tOldPlugInHead stHead = stPkt.stHead;
    // ulContentLen is always recomputed from the content and overrides any value given.
    stHead.ulContentLen = static_cast<uint32_t>(stPkt.vecContent.size());
    TulipOldPlugInHeadSwap(&stHead);
    pvecWire->assign(reinterpret_cast<const uint8_t*>(&stHead),
                     reinterpret_cast<const uint8_t*>(&stHead) + sizeof(stHead));
    pvecWire->insert(pvecWire->end(), stPkt.vecContent.begin(), stPkt.vecContent.end());
    return true;
}
