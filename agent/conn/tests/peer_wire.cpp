/*
 * Reads agent requests off a byte buffer and builds the server's answers and its own requests in
 * the Tulip package form: a head in wire order, a body, and one end byte. TakePeerReq consumes one
 * whole package at a time from the caller's pending bytes, decrypting the body when the head flags
 * it and decoding it through the command table's request description. PeerAnswer and PeerRequest
 * lay out a package in a MAX_PKG_LEN buffer and hand it to Finish, which writes the end byte and
 * the length and swaps the head. The same key is passed to the decrypt and encrypt calls.
 */
#include "peer_wire.h"

#include <cstring>

#include "util/net_mgr_bytes.h"
#include "util/oi_symmetry.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_codec.h"

namespace conntest {

namespace {

// Head in wire order, then the end byte: the package is complete.
std::vector<uint8_t> Finish(tTulipHead stHead, std::vector<uint8_t> vPkt, uint32_t ulOff) {
    vPkt[ulOff++] = TULIP_ETX;
    // ulOff already counts the end byte, so the length covers head, body and end byte.
    stHead.ulLength = ulOff;
    TulipHeadSwap(&stHead);
    memcpy(vPkt.data(), &stHead, sizeof(stHead));
    vPkt.resize(ulOff);
    return vPkt;
}

}  // namespace

int TakePeerReq(std::vector<uint8_t>* pvPending, const uint8_t* pucKey, tPeerReq* pstReq) {
    uint32_t ulLen = 0;
    // A false result or too few bytes leaves the pending bytes untouched and returns 0, so the
    // caller can append more and call again.
    if (!TulipV5PkgLen(pvPending->data(), static_cast<uint32_t>(pvPending->size()), &ulLen) ||
        pvPending->size() < ulLen)
        return 0;
    pstReq->vWire.assign(pvPending->begin(), pvPending->begin() + ulLen);
    // The package leaves the pending bytes before any check, so one that fails below is still
    // consumed and the next call starts at the following package.
    pvPending->erase(pvPending->begin(), pvPending->begin() + ulLen);
    // A package needs at least a head and the end byte; anything shorter is consumed and reported
    // as -1.
    if (ulLen < sizeof(tTulipHead) + 1)
        return -1;
    memcpy(&pstReq->stHead, pstReq->vWire.data(), sizeof(tTulipHead));
    TulipHeadSwap(&pstReq->stHead);
    const uint8_t* pucBody = pstReq->vWire.data() + sizeof(tTulipHead);
    // The body is what lies between the head and the trailing end byte.
    int iBodyLen = static_cast<int>(ulLen - sizeof(tTulipHead) - 1);
    std::vector<uint8_t> vPlain(MAX_PKG_LEN);
    // Only ucEncrypt equal to 1 decrypts; any other value takes the body as plain bytes.
    if (pstReq->stHead.stTulipHead_V0.ucEncrypt == 1) {
        // iOut goes in as the room in vPlain and comes back as the plain length.
        int iOut = static_cast<int>(vPlain.size());
        if (!oi_symmetry_decrypt2(pucBody, iBodyLen, pucKey, vPlain.data(), &iOut))
            return -1;
        iBodyLen = iOut;
    } else {
        memcpy(vPlain.data(), pucBody, static_cast<size_t>(iBodyLen));
    }
    const tTulipCmdRecord* pstRow =
        TulipFindCmdRecord(pstReq->stHead.stTulipHead_V0.ulCmd, PROTO_REQ);
    // A command with no request description keeps the plain body as the record.
    if (pstRow == nullptr || pstRow->pstDesc == nullptr) {
        pstReq->vRec.assign(vPlain.begin(), vPlain.begin() + iBodyLen);
        return 1;
    }
    // The record is zero-filled to the description's size before decoding into it.
    pstReq->vRec.assign(pstRow->pstDesc->ulSize, 0);
    int iIn = iBodyLen;
    return TulipDecode(*pstRow->pstDesc, vPlain.data(), &iIn, pstReq->vRec.data()) == 0 ? 1 : -1;
}

std::vector<uint8_t> PeerAnswer(const tTulipHead& stReqHead, uint32_t ulRet, const void* pRec,
                                const uint8_t* pucKey, bool bEncrypt, uint32_t ulSeq) {
    const uint32_t ulCmd = stReqHead.stTulipHead_V0.ulCmd;
    std::vector<uint8_t> vPkt(MAX_PKG_LEN);
    // Copying the request head keeps its command, plugin id and sequence number in the answer.
    tTulipHead stHead = stReqHead;
    stHead.stTulipHead_V0.ucReq = PROTO_RSP;
    stHead.stTulipHead_V0.usSysID = SYS_ID::CONN;
    // UINT32_MAX is the default and keeps the request's sequence number.
    if (ulSeq != UINT32_MAX)
        stHead.stTulipHead_V0.ulSeq = ulSeq;
    uint32_t ulOff = sizeof(tTulipHead);
    // The result goes big-endian at the start of the common response head; the offset then skips
    // the whole of that head.
    netmgr_bytes::StoreBe32(&vPkt[ulOff], ulRet);
    ulOff += sizeof(tTulipCommRspHead);
    const tTulipCmdRecord* pstRow = TulipFindCmdRecord(ulCmd, PROTO_RSP);
    stHead.stTulipHead_V0.ucEncrypt = bEncrypt ? 1 : 0;
    // A record follows only on success with a description and a record; otherwise the answer is
    // both heads and the end byte.
    if (ulRet == 0 && pstRow != nullptr && pstRow->pstDesc != nullptr && pRec != nullptr) {
        std::vector<uint8_t> vBody(MAX_PKG_LEN);
        int iLen = static_cast<int>(vBody.size());
        if (TulipEncode(*pstRow->pstDesc, pRec, vBody.data(), &iLen) != 0)
            return {};
        if (bEncrypt) {
            // The room left for the ciphertext keeps one byte free for the end byte.
            int iOut = static_cast<int>(MAX_PKG_LEN - ulOff - 1);
            if (!oi_symmetry_encrypt2(vBody.data(), iLen, pucKey, &vPkt[ulOff], &iOut))
                return {};
            ulOff += static_cast<uint32_t>(iOut);
        } else {
            memcpy(&vPkt[ulOff], vBody.data(), static_cast<size_t>(iLen));
            ulOff += static_cast<uint32_t>(iLen);
        }
    }
    return Finish(stHead, std::move(vPkt), ulOff);
}

std::vector<uint8_t> PeerRequest(uint32_t ulCmd, uint32_t ulPluginId, const std::string& sBody,
                                 const uint8_t* pucKey) {
    std::vector<uint8_t> vPkt(MAX_PKG_LEN);
    // The head starts zeroed, so the sequence number and any field not set here go out as 0.
    tTulipHead stHead{};
    stHead.ucStx = TULIP_STX;
    stHead.stTulipHead_V0.ulCmd = ulCmd;
    stHead.stTulipHead_V0.ulPluginId = ulPluginId;
    stHead.stTulipHead_V0.ucReq = PROTO_REQ;
    stHead.stTulipHead_V0.usSysID = SYS_ID::CONN;
    // Server requests are always encrypted; the body bytes are sent as given, with no record
    // encoding.
    stHead.stTulipHead_V0.ucEncrypt = 1;
    const uint32_t ulOff = sizeof(tTulipHead);
    int iOut = static_cast<int>(MAX_PKG_LEN - ulOff - 1);
    if (!oi_symmetry_encrypt2(reinterpret_cast<const uint8_t*>(sBody.data()),
                              static_cast<int>(sBody.size()), pucKey, &vPkt[ulOff], &iOut))
        return {};
    return Finish(stHead, std::move(vPkt), ulOff + static_cast<uint32_t>(iOut));
}

}  // namespace conntest
