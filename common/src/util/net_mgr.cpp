/*
 * Converts tulip packets between the host form (a tTulipHead, then for a response the common
 * response head, then the decoded record) and the wire form (swapped head, encoded and possibly
 * encrypted body, TULIP_ETX). Packing always builds into one module buffer and returns a pointer
 * into it, so each call overwrites the last result. Unpacking writes into a caller buffer or the
 * module's unpack buffer. The session key, environment and plug-in table are module-wide pointers
 * set through the CNetMgr setters, which fall back to defaults on null. Encryption either happens
 * inside Pack or, through PackTulipProtocolUnsealed, is only laid out so SealParts can seal two
 * streams in one pass.
 */
#include "net_mgr.h"

#include <unistd.h>

#include <ctime>

#include "agent_framework/appframe/agent_log.h"
#include "net_mgr_internal.h"
#include "base/result_codes.h"
#include "tulip_cmd_table.h"
#include "tulip_records.h"

using namespace netmgr_detail;

// ---- Module state ----

namespace {

// Pack's output lives in s_aucPackBuf until the next Pack; decrypted plaintext lives in
// s_aucCipherBuf until the next decryption; s_aucUnpackBuf is the target of the three-argument
// UnpackTulipProtocol.
uint8_t s_aucPackBuf[MAX_PKG_LEN];
uint8_t s_aucUnpackBuf[MAX_PKG_LEN];
uint8_t s_aucReqBuf[MAX_PKG_LEN];
uint8_t s_aucCipherBuf[MAX_PKG_LEN];

CNetMgrEnv s_stDefaultEnv;
const CPlugInLinkTable s_stDefaultPlugIns;
const tSessionKeyState s_stNoKey = {{0}, false};

CNetMgrEnv* s_pEnv = &s_stDefaultEnv;
const CPlugInLinkTable* s_pPlugIns = &s_stDefaultPlugIns;
const tSessionKeyState* s_pstSKey = &s_stNoKey;
// Passed as is to the cipher calls.
const tOiRandSource* s_pstRand = nullptr;

}  // namespace

uint32_t CNetMgrEnv::GetAgentClock() const {
    // time() is cut to 32 bits.
    return static_cast<uint32_t>(time(nullptr));
}
uint32_t CNetMgrEnv::GetAgentPid() const {
    return static_cast<uint32_t>(getpid());
}

namespace netmgr_detail {
uint8_t* PackBuf() {
    return s_aucPackBuf;
}
uint8_t* UnpackBuf() {
    return s_aucUnpackBuf;
}
uint8_t* CipherBuf() {
    return s_aucCipherBuf;
}
CNetMgrEnv& Env() {
    return *s_pEnv;
}
const tSessionKeyState& SKey() {
    return *s_pstSKey;
}
const CPlugInLinkTable& PlugIns() {
    return *s_pPlugIns;
}
const tOiRandSource* Rand() {
    return s_pstRand;
}
}  // namespace netmgr_detail

uint8_t* CNetMgr::GetReqBuf() {
    return s_aucReqBuf;
}

void CNetMgr::SetSessionKeyState(const tSessionKeyState* pstState) {
    // Null restores the no-key state, under which every encrypted pack or unpack fails with
    // AG_RT_INTERNAL_ERR.
    s_pstSKey = pstState != nullptr ? pstState : &s_stNoKey;
}
void CNetMgr::SetEnv(CNetMgrEnv* pEnv) {
    s_pEnv = pEnv != nullptr ? pEnv : &s_stDefaultEnv;
}
void CNetMgr::SetPlugInTable(const CPlugInLinkTable* pTable) {
    s_pPlugIns = pTable != nullptr ? pTable : &s_stDefaultPlugIns;
}
void CNetMgr::SetRandSource(const tOiRandSource* pstRand) {
    // Unlike the other setters, null is stored as given rather than replaced by a default.
    s_pstRand = pstRand;
}

// ---- Packing ----

namespace {

inline bool IsEncrypted(const tTulipHead& stHead) {
    return stHead.stTulipHead_V0.ucEncrypt == 1;
}

// First four bytes of a ciphertext for the log (zero-padded when shorter).
struct tFirst4 {
    unsigned a, b, c, d;
};
// Copies at most iLen bytes: with iLen 2 and bytes ab cd the result is ab cd 00 00; zero or
// negative lengths give four zeros.
tFirst4 First4(const uint8_t* puc, int iLen) {
    uint8_t auc[4] = {0, 0, 0, 0};
    if (iLen > 0)
        memcpy(auc, puc, iLen < 4 ? static_cast<size_t>(iLen) : 4u);
    return {auc[0], auc[1], auc[2], auc[3]};
}

// Writes the body of a host-form packet at pucBody (ulCap bytes available,
// one of them kept for TULIP_ETX) and returns its length in *pulLen.
uint32_t EncodeBody(const tTulipHead& stHead, uint32_t ulRecOff, uint32_t ulCap, uint8_t* pucBody,
                    uint32_t* pulLen) {
    const uint32_t ulCmd = stHead.stTulipHead_V0.ulCmd;
    const uint8_t ucReq = stHead.stTulipHead_V0.ucReq;
    // Only commands whose table row carries TULIP_AGENT_ENCODES can be packed; an unknown command
    // or direction fails with AG_RT_PACK_ERR.
    const tTulipCmdRecord* pstRow = TulipFindCmdRecord(ulCmd, ucReq);
    if (pstRow == nullptr || (pstRow->ucAgentUse & TULIP_AGENT_ENCODES) == 0) {
        AGENT_LOG(ERR, "unexpect cmd: %u", ulCmd);
        return AG_RT_PACK_ERR;
    }
    // The record is read from the caller's host-form packet at ulRecOff, not from the packing
    // buffer.
    const auto* pucRec = reinterpret_cast<const uint8_t*>(&stHead) + ulRecOff;
    if (pstRow->pstDesc == nullptr) {
        // Raw proxy body: the host form's ulLength says how much follows the head.
        const uint32_t ulLen = stHead.ulLength;
        // An ulLength below HEAD_LEN would wrap in the subtraction; the >= test keeps one byte of
        // ulCap, so ulCap 100 admits at most 99 body bytes.
        if (ulLen < HEAD_LEN || ulLen - HEAD_LEN >= ulCap) {
            AGENT_LOG(ERR, "pdusec_pack cmd err: %u, iRet[%d]", ulCmd, TULIP_CODEC_ERR_SPACE);
            return AG_RT_PACK_ERR;
        }
        memcpy(pucBody, pucRec, ulLen - HEAD_LEN);
        *pulLen = ulLen - HEAD_LEN;
        return AG_RT_OK;
    }
    int iLen = static_cast<int>(ulCap);
    // TulipEncode replaces iLen with the encoded length.
    const int iRet = TulipEncode(*pstRow->pstDesc, pucRec, pucBody, &iLen);
    if (iRet != TULIP_CODEC_OK) {
        AGENT_LOG(ERR, "pdusec_pack cmd err: %u, iRet[%d]", ulCmd, iRet);
        return AG_RT_PACK_ERR;
    }
    *pulLen = static_cast<uint32_t>(iLen);
    return AG_RT_OK;
}

void LogEncrypted(int iPlainLen, const uint8_t* pucCipher, int iCipherLen) {
    const tFirst4 st = First4(pucCipher, iCipherLen);
    AGENT_LOG(DBG, "encrypt succ. plain len[%d], cipher len[%d], cipher[%02x %02x %02x %02x]",
              iPlainLen, iCipherLen, st.a, st.b, st.c, st.d);
}

// The message length of a laid-out stream, from the pad count in its header.
int LaidOutPlainLen(const uint8_t* pucStream, int iLen) {
    // The low three bits of the stream's first byte hold the pad count: a stream whose first byte
    // ends in binary 101 carries iLen - OI_SYMMETRY_OVERHEAD - 5 message bytes.
    return iLen - OI_SYMMETRY_OVERHEAD - (pucStream[0] & 0x07);
}

// Encrypts the ulPlainLen bytes at ulOff of the packing buffer in place.
// The head in front, the ciphertext and TULIP_ETX must fit in the buffer.
uint32_t EncryptBody(uint32_t ulOff, uint32_t ulPlainLen, uint32_t* pulCipherLen) {
    const int iPlainLen = static_cast<int>(ulPlainLen);
    const uint32_t ulCipherLen = static_cast<uint32_t>(OiSymmetryCipherLen(iPlainLen));
    // Checked before touching the buffer: with the body at 74, the ciphertext length from
    // OiSymmetryCipherLen plus 75 must not exceed MAX_PKG_LEN.
    if (ulOff + ulCipherLen + 1 > MAX_PKG_LEN) {
        AGENT_LOG(ERR, "unexpect encrypt len: %d", iPlainLen);
        return AG_RT_INTERNAL_ERR;
    }
    uint8_t* pucBody = PackBuf() + ulOff;
    int iCipherLen = static_cast<int>(MAX_PKG_LEN - 1 - ulOff);
    // Plaintext and ciphertext share one pointer, so the body is replaced in place; the capacity
    // leaves the last byte for TULIP_ETX.
    if (!oi_symmetry_encrypt2(pucBody, iPlainLen, SKey().aucSKey, pucBody, &iCipherLen, Rand())) {
        AGENT_LOG(ERR, "unexpect encrypt len: %d", iPlainLen);
        return AG_RT_INTERNAL_ERR;
    }
    LogEncrypted(iPlainLen, pucBody, iCipherLen);
    *pulCipherLen = static_cast<uint32_t>(iCipherLen);
    return AG_RT_OK;
}

// Lays the ulPlainLen bytes at ulOff of the packing buffer out for the
// cipher, in place, and notes where they lie; they are sealed later.
uint32_t LayOutBody(uint32_t ulOff, uint32_t ulPlainLen, uint32_t* pulCipherLen,
                    CNetMgr::tPackSeal* pstSeal) {
    const int iPlainLen = static_cast<int>(ulPlainLen);
    uint8_t* pucBody = PackBuf() + ulOff;
    // Only the layout is written here; the stream is left for SealParts, and pstSeal records its
    // offset, length and a pointer into the current key state, which must stay alive until
    // sealing.
    const int iCipherLen = OiSymmetryLayOut(pucBody, iPlainLen, pucBody,
                                            static_cast<int>(MAX_PKG_LEN - 1 - ulOff), Rand());
    if (iCipherLen < 0) {
        AGENT_LOG(ERR, "unexpect encrypt len: %d", iPlainLen);
        return AG_RT_INTERNAL_ERR;
    }
    pstSeal->ulOff = ulOff;
    pstSeal->ulLen = static_cast<uint32_t>(iCipherLen);
    pstSeal->pucKey = SKey().aucSKey;
    *pulCipherLen = static_cast<uint32_t>(iCipherLen);
    return AG_RT_OK;
}

void CountPacked(uint32_t ulCmd, uint8_t ucReq) {
    // Only requests are counted, and only for these two commands.
    if (ucReq != PROTO_REQ)
        return;
    if (ulCmd == CMD_ACNF_GET_ORIG_CONF)
        Env().Count(NetMgrEvent::ORIG_CNF_REQ_PACKED);
    if (ulCmd == CMD_RM_AGENT_GET_CONN)
        Env().Count(NetMgrEvent::LB_REQ_PACKED);
}

}  // namespace

uint32_t CNetMgr::PackTulipProtocol(const tTulipHead* pstPkg, uint8_t** ppucOut,
                                    uint32_t* pulOutLen) {
    return Pack(pstPkg, ppucOut, pulOutLen, nullptr);
}

uint32_t CNetMgr::PackTulipProtocolUnsealed(const tTulipHead* pstPkg, uint8_t** ppucOut,
                                            uint32_t* pulOutLen, tPackSeal* pstSeal) {
    // The seal record is cleared first, so a packet that needs no sealing (clear or a failed
    // response) leaves ulLen at 0.
    if (pstSeal == nullptr)
        return AG_RT_PACK_ERR;
    *pstSeal = tPackSeal{};
    return Pack(pstPkg, ppucOut, pulOutLen, pstSeal);
}

void CNetMgr::SealParts(char* pA, int iA, const unsigned char* pucKeyA, char* pB, int iB,
                        const unsigned char* pucKeyB) {
    auto* pucA = reinterpret_cast<uint8_t*>(pA);
    auto* pucB = reinterpret_cast<uint8_t*>(pB);
    // Each message length is read before sealing, because sealing rewrites the stream in place,
    // including the byte that holds the pad count.
    const int iPlainA = LaidOutPlainLen(pucA, iA);
    // A null second stream seals the first one alone.
    if (pucB == nullptr) {
        OiSymmetrySeal(pucA, iA, pucKeyA);
        LogEncrypted(iPlainA, pucA, iA);
        return;
    }
    const int iPlainB = LaidOutPlainLen(pucB, iB);
    OiSymmetrySealTwo(pucA, iA, pucKeyA, pucB, iB, pucKeyB);
    LogEncrypted(iPlainA, pucA, iA);
    LogEncrypted(iPlainB, pucB, iB);
}

uint32_t CNetMgr::Pack(const tTulipHead* pstPkg, uint8_t** ppucOut, uint32_t* pulOutLen,
                       tPackSeal* pstSeal) {
    if (pstPkg == nullptr || ppucOut == nullptr || pulOutLen == nullptr)
        return AG_RT_PACK_ERR;
    uint8_t* pucBuf = PackBuf();
    auto* pstHead = reinterpret_cast<tTulipHead*>(pucBuf);
    // The head is copied as is; ulLength is rewritten below before the head is swapped.
    memcpy(pstHead, pstPkg, HEAD_LEN);
    const bool bEncrypt = IsEncrypted(*pstHead);
    // Refused before any encoding, so nothing is written past the head on this error.
    if (bEncrypt && !SKey().bSKeyOk) {
        AGENT_LOG(ERR, "skey not ready. not support encrypt");
        return AG_RT_INTERNAL_ERR;
    }

    uint32_t ulBodyOff = HEAD_LEN;
    bool bHasBody = true;
    // Any direction other than PROTO_REQ is treated as a response.
    if (pstHead->stTulipHead_V0.ucReq != PROTO_REQ) {
        auto* pstRsp = reinterpret_cast<tTulipCommRspHead*>(pucBuf + HEAD_LEN);
        memcpy(pstRsp, reinterpret_cast<const uint8_t*>(pstPkg) + HEAD_LEN, RSP_HEAD_LEN);
        // A failed response ends with its common response head: 111 bytes, in clear.
        bHasBody = pstRsp->ulRet == AG_RT_OK;
        // ulRet is tested above while still in host order; only then is the common response head
        // swapped for the wire.
        TulipCommRspHeadSwap(pstRsp);
        ulBodyOff = RSP_BODY_OFF;
    }

    uint32_t ulBodyLen = 0;
    if (bHasBody) {
        uint32_t ulRet =
            EncodeBody(*pstPkg, ulBodyOff, MAX_PKG_LEN - ulBodyOff, pucBuf + ulBodyOff, &ulBodyLen);
        if (ulRet == AG_RT_OK && bEncrypt)
            ulRet = pstSeal != nullptr ? LayOutBody(ulBodyOff, ulBodyLen, &ulBodyLen, pstSeal)
                                       : EncryptBody(ulBodyOff, ulBodyLen, &ulBodyLen);
        if (ulRet != AG_RT_OK)
            return ulRet;
    }

    const uint32_t ulEnd = ulBodyOff + ulBodyLen;
    pucBuf[ulEnd] = TULIP_ETX;
    // ulLength counts TULIP_ETX: a clear request with a 10-byte body ends at 84 and gets length
    // 85.
    pstHead->ulLength = ulEnd + 1;
    // Counted before the swap, while the command and direction are still in host order.
    CountPacked(pstHead->stTulipHead_V0.ulCmd, pstHead->stTulipHead_V0.ucReq);
    TulipHeadSwap(pstHead);
    *ppucOut = pucBuf;
    *pulOutLen = ulEnd + 1;
    return AG_RT_OK;
}

// ---- Unpacking ----

namespace {

// Checks the frame of a received V5 packet. The smallest request is the head
// and TULIP_ETX (75 bytes), the smallest response adds the common response
// head (111 bytes).
uint32_t CheckFrame(const uint8_t* pucPkg, int iPkgLen, uint32_t ulOutCap) {
    // A zero-length or null packet, or one without TULIP_STX first and TULIP_ETX last, is rejected
    // before any other byte is read.
    if (pucPkg == nullptr || iPkgLen < 1 || pucPkg[0] != TULIP_STX ||
        pucPkg[iPkgLen - 1] != TULIP_ETX) {
        AGENT_LOG(ERR, "unvalid pkg, STX or ETX err.");
        return AG_RT_UNVALID_PKG;
    }
    // With four bytes or fewer no length can be read; 0 then fails the equality test below, since
    // the packet is at least one byte long.
    const uint32_t ulLength = iPkgLen > 4 ? LoadBe32(pucPkg + 1) : 0;
    uint32_t ulMin = HEAD_LEN + 1;
    // The direction byte is read only once the packet can hold a full head and TULIP_ETX.
    if (static_cast<uint32_t>(iPkgLen) >= ulMin &&
        pucPkg[offsetof(tTulipHead, stTulipHead_V0.ucReq)] != PROTO_REQ)
        ulMin = TULIP_MIN_RSP_LEN;
    // The declared length must equal the received length, and the output must exceed it by at
    // least 1024 bytes: a 1000-byte packet needs a capacity of 2024. The 64-bit sum cannot wrap
    // for lengths near 2^32.
    if (static_cast<uint32_t>(iPkgLen) < ulMin || static_cast<uint32_t>(iPkgLen) != ulLength ||
        uint64_t{ulOutCap} < uint64_t{ulLength} + 1024) {
        AGENT_LOG(ERR, "unvalid pkg, iPkgLen[%d], ulLength[%u]", iPkgLen, ulLength);
        return AG_RT_UNVALID_PKG;
    }
    return AG_RT_OK;
}

// Decrypts the body in place of *ppucBody / *piLen (into the cipher buffer).
uint32_t DecryptBody(uint32_t ulCmd, const uint8_t** ppucBody, int* piLen) {
    const tFirst4 st = First4(*ppucBody, *piLen);
    AGENT_LOG(DBG, "begin decrypt. cipher txt len: %d, cipher[%02x %02x %02x %02x]", *piLen, st.a,
              st.b, st.c, st.d);
    int iPlainLen = static_cast<int>(MAX_PKG_LEN);
    // The plaintext goes to the module cipher buffer, so it is valid only until the next
    // decryption.
    if (!oi_symmetry_decrypt2(*ppucBody, *piLen, SKey().aucSKey, CipherBuf(), &iPlainLen)) {
        AGENT_LOG(ERR, "oi_symmetry_decrypt2 fail. ulCmd[%u], ciper len: %d", ulCmd, *piLen);
        // Only a failed decryption is counted; the length test below is not.
        Env().Count(NetMgrEvent::DECRYPT_ERR);
        return AG_RT_DECRYPT_ERR;
    }
    if (iPlainLen > *piLen) {
        AGENT_LOG(ERR, "normaly, plain len[%d] must < cipher len[%d]", iPlainLen, *piLen);
        return AG_RT_INTERNAL_ERR;
    }
    AGENT_LOG(DBG, "oi_symmetry_decrypt2 success. ulCmd[%u], len[%d]", ulCmd, iPlainLen);
    *ppucBody = CipherBuf();
    *piLen = iPlainLen;
    return AG_RT_OK;
}

// Decodes the body into the host form at pucRec (ulCap bytes) and returns
// the in-memory size in *pulSize. With pulDirty, pucRec is all zero already:
// it is not cleared, and *pulDirty gets the bytes from pucRec's start that
// may now be nonzero (on failure too).
uint32_t DecodeBody(const tTulipHead& stHead, const uint8_t* pucBody, int iBodyLen, uint8_t* pucRec,
                    uint32_t ulCap, uint32_t* pulSize, uint32_t* pulDirty) {
    const uint32_t ulCmd = stHead.stTulipHead_V0.ulCmd;
    const uint8_t ucReq = stHead.stTulipHead_V0.ucReq;
    const tTulipCmdRecord* pstRow = TulipFindCmdRecord(ulCmd, ucReq);
    // Commands without TULIP_AGENT_DECODES in their row are rejected as unknown, with the
    // direction named in the log.
    if (pstRow == nullptr || (pstRow->ucAgentUse & TULIP_AGENT_DECODES) == 0) {
        if (ucReq == PROTO_REQ)
            AGENT_LOG(ERR, "unexpect req cmd: %u", ulCmd);
        else
            AGENT_LOG(ERR, "unexpect rsp cmd: %u", ulCmd);
        return AG_RT_UNVALID_PKG;
    }
    // The size is the descriptor's fixed host size, or for a raw body just the body's length.
    const uint32_t ulSize =
        pstRow->pstDesc != nullptr ? pstRow->pstDesc->ulSize : static_cast<uint32_t>(iBodyLen);
    // A short wire record can decode into a large fixed-size record.
    if (ulSize > ulCap) {
        AGENT_LOG(ERR, "unpack fail, ulCmd[%u], iRet[%d]", ulCmd, TULIP_CODEC_ERR_SPACE);
        return AG_RT_UNVALID_PKG;
    }
    if (pstRow->pstDesc == nullptr) {
        // A raw body is copied as received, and its whole length counts as written.
        if (iBodyLen > 0)
            memcpy(pucRec, pucBody, static_cast<size_t>(iBodyLen));
        if (pulDirty != nullptr)
            *pulDirty = ulSize;
    } else {
        int iLen = iBodyLen;
        int iRet;
        if (pulDirty != nullptr) {
            // The zeroed path skips clearing; TulipDecodeExtent reports how far it wrote.
            iRet = TulipDecodeExtent(*pstRow->pstDesc, pucBody, &iLen, pucRec, pulDirty);
        } else {
            // The plain path clears the whole record first, so fields the body leaves out read as
            // zero.
            memset(pucRec, 0, ulSize);
            iRet = TulipDecode(*pstRow->pstDesc, pucBody, &iLen, pucRec);
        }
        if (iRet != TULIP_CODEC_OK) {
            AGENT_LOG(ERR, "unpack fail, ulCmd[%u], iRet[%d]", ulCmd, iRet);
            return AG_RT_UNVALID_PKG;
        }
    }
    *pulSize = ulSize;
    return AG_RT_OK;
}

// Requests relayed from plugins travel with the agent's own id, the first
// field of both data records.
constexpr uint32_t AFTER_DECODE_LEN = sizeof(uint32_t);
static_assert(offsetof(tDPRpUserDataReq, ulAgentId) == 0 && offsetof(tDPRpOpLogReq, ulAgentId) == 0,
              "the agent id leads the data records");

// Responses pass through untouched. The two data requests get the agent's own id in their first
// field; the task request is only counted.
void AfterDecode(const tTulipHead& stHead, uint8_t* pucRec) {
    if (stHead.stTulipHead_V0.ucReq != PROTO_REQ)
        return;
    const uint32_t ulCmd = stHead.stTulipHead_V0.ulCmd;
    if (ulCmd == CMD_DP_DPT_USER_DATA) {
        reinterpret_cast<tDPRpUserDataReq*>(pucRec)->ulAgentId = Env().GetAgentId();
    } else if (ulCmd == CMD_DP_DPT_OP_LOG) {
        reinterpret_cast<tDPRpOpLogReq*>(pucRec)->ulAgentId = Env().GetAgentId();
    } else if (ulCmd == CMD_TASK_DISPATCH) {
        Env().Count(NetMgrEvent::TASK_REQ_UNPACKED);
    }
}

// Unpacking; with pulDirty the output is all zero on entry and *pulDirty
// follows every write into it.
uint32_t Unpack(const uint8_t* pucPkg, int iPkgLen, uint8_t* pucOut, uint32_t ulOutCap,
                tTulipHead** ppstPkg, uint32_t* pulDirty) {
    uint32_t ulRet = CheckFrame(pucPkg, iPkgLen, ulOutCap);
    if (ulRet != AG_RT_OK)
        return ulRet;
    // The buffers are checked only after the frame, so a bad frame is reported first even with a
    // null output.
    if (pucOut == nullptr || ppstPkg == nullptr)
        return AG_RT_UNVALID_PKG;

    auto* pstHead = reinterpret_cast<tTulipHead*>(pucOut);
    memcpy(pstHead, pucPkg, HEAD_LEN);
    // The head is the first thing written, so the dirty extent starts at HEAD_LEN.
    if (pulDirty != nullptr)
        *pulDirty = HEAD_LEN;
    TulipHeadSwap(pstHead);
    SetFuncId(pstHead, TULIP_FUNC_ID_UNPACKED);
    const bool bEncrypt = IsEncrypted(*pstHead);
    // Refused after the head is written, so on this error the output already holds the swapped
    // head.
    if (bEncrypt && !SKey().bSKeyOk) {
        AGENT_LOG(ERR, "skey not ready. not support decrypt");
        return AG_RT_INTERNAL_ERR;
    }

    uint32_t ulRecOff = HEAD_LEN;
    if (pstHead->stTulipHead_V0.ucReq != PROTO_REQ) {
        auto* pstRsp = reinterpret_cast<tTulipCommRspHead*>(pucOut + HEAD_LEN);
        memcpy(pstRsp, pucPkg + HEAD_LEN, RSP_HEAD_LEN);
        if (pulDirty != nullptr)
            *pulDirty = RSP_BODY_OFF;
        TulipCommRspHeadSwap(pstRsp);
        ulRecOff = RSP_BODY_OFF;
        // A failed response ends after its common response head: the host form is 110 bytes long,
        // has its encrypt flag cleared, and any trailing wire bytes are ignored.
        if (pstRsp->ulRet != AG_RT_OK) {
            // Nothing follows a failed response's common response head.
            pstHead->stTulipHead_V0.ucEncrypt = 0;
            pstHead->ulLength = RSP_BODY_OFF;
            *ppstPkg = pstHead;
            return AG_RT_OK;
        }
    }

    const uint8_t* pucBody = pucPkg + ulRecOff;
    // The body excludes TULIP_ETX: a 200-byte response with result 0 has 200 - 1 - 110 = 89 body
    // bytes.
    int iBodyLen = iPkgLen - 1 - static_cast<int>(ulRecOff);
    if (bEncrypt) {
        ulRet = DecryptBody(pstHead->stTulipHead_V0.ulCmd, &pucBody, &iBodyLen);
        if (ulRet != AG_RT_OK)
            return ulRet;
    }
    uint32_t ulSize = 0;
    uint32_t ulRecDirty = 0;
    ulRet = DecodeBody(*pstHead, pucBody, iBodyLen, pucOut + ulRecOff, ulOutCap - ulRecOff, &ulSize,
                       pulDirty != nullptr ? &ulRecDirty : nullptr);
    // Updated before the result is checked, so a failed decode still reports every byte it may
    // have touched.
    if (pulDirty != nullptr)
        *pulDirty = ulRecOff + ulRecDirty;
    if (ulRet != AG_RT_OK)
        return ulRet;
    AfterDecode(*pstHead, pucOut + ulRecOff);
    // AfterDecode may write the record's leading agent id, so those four bytes are always included
    // in the extent.
    if (pulDirty != nullptr && *pulDirty < ulRecOff + AFTER_DECODE_LEN)
        *pulDirty = ulRecOff + AFTER_DECODE_LEN;

    pstHead->stTulipHead_V0.ucEncrypt = 0;
    // The host-form length is the record's offset plus its in-memory size, not the wire length,
    // and the flag is cleared because the record is now in clear.
    pstHead->ulLength = ulRecOff + ulSize;
    *ppstPkg = pstHead;
    return AG_RT_OK;
}

}  // namespace

uint32_t CNetMgr::UnpackTulipProtocol(const uint8_t* pucPkg, int iPkgLen, uint8_t* pucOut,
                                      uint32_t ulOutCap, tTulipHead** ppstPkg) {
    return Unpack(pucPkg, iPkgLen, pucOut, ulOutCap, ppstPkg, nullptr);
}

uint32_t CNetMgr::UnpackTulipProtocolZeroed(const uint8_t* pucPkg, int iPkgLen, uint8_t* pucOut,
                                            uint32_t ulOutCap, tTulipHead** ppstPkg,
                                            uint32_t* pulDirty) {
    // A local extent lets callers pass a null pulDirty; on return only the first ulDirty bytes of
    // the output can be nonzero, so a caller can zero just those before reusing it.
    uint32_t ulDirty = 0;
    const uint32_t ulRet = Unpack(pucPkg, iPkgLen, pucOut, ulOutCap, ppstPkg, &ulDirty);
    if (pulDirty != nullptr)
        *pulDirty = ulDirty;
    return ulRet;
}

uint32_t CNetMgr::UnpackTulipProtocol(const uint8_t* pucPkg, int iPkgLen, tTulipHead** ppstPkg) {
    // Uses the module's unpack buffer, so the next call through this overload overwrites the
    // result.
    return UnpackTulipProtocol(pucPkg, iPkgLen, UnpackBuf(), MAX_PKG_LEN, ppstPkg);
}
