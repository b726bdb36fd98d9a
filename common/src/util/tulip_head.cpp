/*
 * Describes the fixed packet headers as tables of name, offset and width, and uses those tables to
 * convert the multi-byte header fields between host and network byte order. The validation
 * functions check a received buffer's framing bytes, version, declared length and agent id,
 * reporting each failed check through AGENT_ASSERT. The length helpers read a package's total
 * length from its first bytes. TulipPackResponsePkgWithoutPduBody builds a body-less response from
 * a request header held in host order. Command numbers and system ids are mapped to server systems
 * and names through two constant tables.
 */
#include "tulip_head.h"

#include <arpa/inet.h>
#include <endian.h>

#include <cstring>

#include "agent_framework/appframe/agent_log.h"

// Each entry holds the field's name as text, its offset in tTulipHead and its size. sizeof through
// a null pointer is unevaluated, so nothing is dereferenced.
#define TULIP_HEAD_FIELD(PATH, NAME) \
    { #NAME, offsetof(tTulipHead, PATH), sizeof(static_cast <tTulipHead*>(nullptr)->PATH) }
// The offset reaches into the nested stTulipHead_V0, while the entry's name stays the bare member
// name.
#define TULIP_V0_FIELD(NAME) TULIP_HEAD_FIELD(stTulipHead_V0.NAME, NAME)

const tTulipHeadField g_astTulipHeadFields[TULIP_HEAD_FIELD_CNT] = {
    TULIP_HEAD_FIELD(ulLength, ulLength),
    TULIP_HEAD_FIELD(ulVer, ulVer),
    TULIP_V0_FIELD(ulCmd),
    TULIP_V0_FIELD(ulAgentId),
    TULIP_V0_FIELD(ulPluginId),
    TULIP_V0_FIELD(ucManaZoneId),
    TULIP_V0_FIELD(usSysID),
    TULIP_V0_FIELD(ucReq),
    TULIP_V0_FIELD(ulAgentIp),
    TULIP_V0_FIELD(ulReserved0),
    TULIP_V0_FIELD(usReserved1),
    TULIP_V0_FIELD(ulSendTime),
    TULIP_V0_FIELD(ulSeq),
    TULIP_V0_FIELD(ulSessId),
    TULIP_V0_FIELD(ucReserved2),
    TULIP_V0_FIELD(ucEncrypt),
    TULIP_V0_FIELD(ucReserved3),
    TULIP_V0_FIELD(ullExtend),
    TULIP_V0_FIELD(acEcho),
};

#define TULIP_OLD_FIELD(NAME) \
    { #NAME, offsetof(tOldPlugInHead, NAME), sizeof(static_cast <tOldPlugInHead*>(nullptr)->NAME) }

const tTulipHeadField g_astOldPlugInHeadFields[TULIP_OLD_HEAD_FIELD_CNT] = {
    TULIP_OLD_FIELD(ulPluginId), TULIP_OLD_FIELD(ulSessId),     TULIP_OLD_FIELD(usType),
    TULIP_OLD_FIELD(usResult),   TULIP_OLD_FIELD(ulContentLen), TULIP_OLD_FIELD(usSubType),
    TULIP_OLD_FIELD(usFuncId),   TULIP_OLD_FIELD(ulParam0),     TULIP_OLD_FIELD(ulParam1),
    TULIP_OLD_FIELD(ulParam2),
};

namespace {

// The width of the acEcho byte array, which SwapFields uses to tell it apart from the integer
// fields.
constexpr size_t kEchoWidth = sizeof(tTulipHead_V0::acEcho);

// Copies the header out of the packet so its fields are read aligned, whatever the alignment of
// pucPkg.
tTulipHead LoadHead(const uint8_t* pucPkg) {
    tTulipHead stHead;
    memcpy(&stHead, pucPkg, sizeof(stHead));
    return stHead;
}

// htobe* reverses the bytes on a little-endian host and does nothing on a big-endian one. Because
// the operation is its own inverse, it converts both to and from network order; other widths, such
// as single bytes, are left as they are.
void SwapInPlace(uint8_t* puc, size_t nWidth) {
    if (nWidth == 2) {
        uint16_t us;
        memcpy(&us, puc, 2);
        us = htobe16(us);
        memcpy(puc, &us, 2);
    } else if (nWidth == 4) {
        uint32_t ul;
        memcpy(&ul, puc, 4);
        ul = htobe32(ul);
        memcpy(puc, &ul, 4);
    } else if (nWidth == 8) {
        uint64_t ull;
        memcpy(&ull, puc, 8);
        ull = htobe64(ull);
        memcpy(puc, &ull, 8);
    }
}

void SwapFields(void* pHead, const tTulipHeadField* pstFields, int iCnt) {
    auto* puc = static_cast<uint8_t*>(pHead);
    for (int i = 0; i < iCnt; ++i) {
        // Every field whose width differs from acEcho's goes to SwapInPlace; a 1-byte field such
        // as ucReq passes through unchanged there.
        if (pstFields[i].ucWidth != kEchoWidth)
            SwapInPlace(puc + pstFields[i].ucOffset, pstFields[i].ucWidth);
    }
}

}  // namespace

void TulipHeadSwap(tTulipHead* pstHead) {
    SwapFields(pstHead, g_astTulipHeadFields, TULIP_HEAD_FIELD_CNT);
}

void TulipOldPlugInHeadSwap(tOldPlugInHead* pstHead) {
    SwapFields(pstHead, g_astOldPlugInHeadFields, TULIP_OLD_HEAD_FIELD_CNT);
}

void TulipCommRspHeadSwap(tTulipCommRspHead* pstRsp) {
    // ulRet is the only field converted.
    pstRsp->ulRet = htonl(pstRsp->ulRet);
}

// The assertion texts below are the ones operators grep the log for; keep
// each expression spelled exactly as it is.
// clang-format off
bool IsValidTulipPkg(const uint8_t* pucPkg, uint32_t ulPkgSize) {
    // The check is strict: a package must be longer than the header, which leaves room at least
    // for the ETX byte.
    if (!AGENT_ASSERT((ulPkgSize > (sizeof(tTulipHead))))) return false;
    if (!AGENT_ASSERT((TULIP_STX==pucPkg[0]))) return false;
    if (!AGENT_ASSERT((TULIP_ETX==pucPkg[ulPkgSize-1]))) return false;
    const tTulipHead stHead = LoadHead(pucPkg);
    const tTulipHead* pstTulipHead = &stHead;
    // Read through ntohl because the copy still holds network order.
    if (!AGENT_ASSERT((0==ntohl(pstTulipHead->ulVer)))) return false;
    if (!AGENT_ASSERT((ntohl(pstTulipHead->ulLength)==ulPkgSize))) return false;
    // 201 (session key) and 401 (original configuration) are sent before the
    // agent has an id.
    const uint32_t ulCmd = ntohl(pstTulipHead->stTulipHead_V0.ulCmd);
    // These two commands skip the agent id check.
    if (ulCmd == CMD_CONN_INIT_SKEY || ulCmd == CMD_ACNF_GET_ORIG_CONF) return true;
    return AGENT_ASSERT(ntohl(pstTulipHead->stTulipHead_V0.ulAgentId)!=0);
}

bool IsValidTulipRequestPkg(const uint8_t* pucPkg, uint32_t ulPkgSize) {
    if (!AGENT_ASSERT(IsValidTulipPkg(pucPkg,ulPkgSize))) return false;
    const tTulipHead stHead = LoadHead(pucPkg);
    const tTulipHead* pstTulipHead = &stHead;
    // ucReq is a single byte, so it is compared without any byte-order conversion.
    return AGENT_ASSERT((pstTulipHead->stTulipHead_V0.ucReq==PROTO_REQ));
}

bool IsValidTulipResponsePkg(const uint8_t* pucPkg, uint32_t ulPkgSize) {
    // Checked before IsValidTulipPkg: a response must hold the header, the common response head
    // and the ETX byte.
    if (!AGENT_ASSERT(ulPkgSize>=(sizeof(tTulipHead)+sizeof(tTulipCommRspHead)+1))) return false;
    if (!AGENT_ASSERT(IsValidTulipPkg(pucPkg,ulPkgSize))) return false;
    const tTulipHead stHead = LoadHead(pucPkg);
    const tTulipHead* pstTulipHead = &stHead;
    return AGENT_ASSERT((pstTulipHead->stTulipHead_V0.ucReq==PROTO_RSP));
}

bool IsValidOldTulipPkg(const uint8_t* pucPkg, uint32_t ulPkgSize) {
    // Old packets carry their own framing bytes and length in tOldAgentHead.
    if (!AGENT_ASSERT((ulPkgSize > sizeof(tOldAgentHead)))) return false;
    if (!AGENT_ASSERT((OLD_AGENT_PKG_START == pucPkg[0]))) return false;
    if (!AGENT_ASSERT((OLD_AGENT_PKG_END == pucPkg[ulPkgSize -1]))) return false;
    tOldAgentHead stHead;
    memcpy(&stHead, pucPkg, sizeof(stHead));
    const tOldAgentHead* pstOldAgentHead = &stHead;
    return AGENT_ASSERT((ntohl(pstOldAgentHead->ulPkgLen) == ulPkgSize));
}

bool TulipPackResponsePkgWithoutPduBody(const tTulipHead* pstReqHead,
                                        const tTulipCommRspHead* pstRspHead, uint8_t* pucOutBuf,
                                        uint32_t* pulInOutBufSize) {
    // The size is fixed because the response has no body.
    const uint32_t ulPkgSize = TULIP_MIN_RSP_LEN;
    if (!AGENT_ASSERT(ulPkgSize<=*pulInOutBufSize)) return false;
    // clang-format on
    tTulipHead stHead = *pstReqHead;
    // The request head must be in host order, since ucReq and ulLength are set in host order and
    // the whole header is swapped once afterwards.
    stHead.stTulipHead_V0.ucReq = PROTO_RSP;
    stHead.ulLength = ulPkgSize;
    TulipHeadSwap(&stHead);
    tTulipCommRspHead stRsp = *pstRspHead;
    TulipCommRspHeadSwap(&stRsp);
    // The header comes first and the response head follows it directly.
    memcpy(pucOutBuf, &stHead, sizeof(stHead));
    memcpy(pucOutBuf + sizeof(stHead), &stRsp, sizeof(stRsp));
    // The framing bytes are written last, so STX replaces whatever header byte was at offset 0 and
    // ETX becomes the last of the TULIP_MIN_RSP_LEN bytes.
    pucOutBuf[0] = TULIP_STX;
    pucOutBuf[ulPkgSize - 1] = TULIP_ETX;
    *pulInOutBufSize = ulPkgSize;
    return true;
}

bool TulipV5PkgLen(const uint8_t* pucData, uint32_t ulDataLen, uint32_t* pulPkgLen) {
    // Only a full header is needed. The length is returned without validation, so the caller
    // compares it with the data it has.
    if (ulDataLen < sizeof(tTulipHead))
        return false;
    uint32_t ulLength;
    memcpy(&ulLength, pucData + offsetof(tTulipHead, ulLength), sizeof(ulLength));
    *pulPkgLen = ntohl(ulLength);
    return true;
}

bool TulipOldPlugPkgLen(const uint8_t* pucData, uint32_t ulDataLen, uint64_t* pullPkgLen) {
    if (ulDataLen < sizeof(tOldPlugInHead))
        return false;
    uint32_t ulContentLen;
    memcpy(&ulContentLen, pucData + offsetof(tOldPlugInHead, ulContentLen), sizeof(ulContentLen));
    *pullPkgLen = uint64_t{sizeof(tOldPlugInHead)} + ntohl(ulContentLen);
    return true;
}

namespace {

struct tSysName {
    uint16_t usSysID;
    const char* pszName;
};

// Stringizes the enumerator, so each name is the enumerator's own spelling.
#define TULIP_SYS_NAME(NAME) \
    { SYS_ID::NAME, #NAME }
constexpr tSysName kSysNames[] = {
    TULIP_SYS_NAME(PLUGIN),
    TULIP_SYS_NAME(AGENT),
    TULIP_SYS_NAME(CONN),
    TULIP_SYS_NAME(STD_CENTER),
    TULIP_SYS_NAME(HADOOP_SVR),
    TULIP_SYS_NAME(DATA_DPT),
    TULIP_SYS_NAME(AGENT_CONF),
    TULIP_SYS_NAME(ROUTE_MANA),
    TULIP_SYS_NAME(FILE_SVR),
    TULIP_SYS_NAME(ONLINE_MANA),
    TULIP_SYS_NAME(TASK_DEAL),
    TULIP_SYS_NAME(SYS_LOG_CENTER),
    TULIP_SYS_NAME(SYS_CONN_CONTROL_SVR),
};

// Server system by the quotient of the command number; index 0 is unused.
constexpr uint16_t kCmdSystems[] = {0,
                                    SYS_ID::AGENT,
                                    SYS_ID::CONN,
                                    SYS_ID::DATA_DPT,
                                    SYS_ID::AGENT_CONF,
                                    SYS_ID::ROUTE_MANA,
                                    SYS_ID::FILE_SVR,
                                    SYS_ID::TASK_DEAL,
                                    SYS_ID::ONLINE_MANA};

}  // namespace

// Linear search over kSysNames. An unknown id is logged at ERR and gives a text of length zero.
const char* TulipSysIDToSysName(uint16_t usSysID) {
    for (const tSysName& stName : kSysNames) {
        if (stName.usSysID == usSysID)
            return stName.pszName;
    }
    AGENT_LOG(ERR, "unknown usSysID:%u", usSysID);
    return "";
}

// Commands from 100 to 9999 are indexed by their hundreds and those from 10000 to 99999 by their
// ten-thousands. For example, 301 gives 3 (DATA_DPT) and 20001 gives 2 (CONN). 950 gives 9, which
// is beyond the table, and 99 gives 0, so both return 0.
uint16_t TulipCmdToSysID(uint32_t ulCmd) {
    uint32_t ulIdx = 0;
    if (ulCmd >= 100 && ulCmd < 10000) {
        ulIdx = ulCmd / 100;
    } else if (ulCmd >= 10000 && ulCmd < 100000) {
        ulIdx = ulCmd / 10000;
    }
    return ulIdx < sizeof(kCmdSystems) / sizeof(kCmdSystems[0]) ? kCmdSystems[ulIdx] : 0;
}
