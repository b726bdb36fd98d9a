// Packet heads of the wire protocol: the 74-byte V5 head, the 36-byte common
// response head, the 32-byte old plugin head and the 21-byte old agent head,
// with the framing constants, the validation functions and the system ids.
//
// On the wire every integer of a head is big-endian. In memory a packet is
// kept in host form: the same byte layout with the integer fields of the head
// in host order (acEcho is raw bytes and never swapped).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/tulip_ids.h"

constexpr uint8_t TULIP_STX = 0x08;
constexpr uint8_t TULIP_ETX = 0x09;
constexpr uint8_t OLD_AGENT_PKG_START = 0x02;
constexpr uint8_t OLD_AGENT_PKG_END = 0x03;
constexpr uint8_t PROTO_REQ = 1;
constexpr uint8_t PROTO_RSP = 0;
// Largest packet, and the size of every protocol buffer.
constexpr uint32_t MAX_PKG_LEN = 16384;

#pragma pack(push, 1)

struct tTulipHead_V0 {
    uint32_t ulCmd;
    uint32_t ulAgentId;   // 0 until the servers have given the agent an id
    uint32_t ulPluginId;  // 1000 is the agent itself
    uint8_t ucManaZoneId;
    uint16_t usSysID;  // sender's system id (SYS_ID)
    uint8_t ucReq;     // PROTO_REQ or PROTO_RSP
    uint32_t ulAgentIp;
    uint32_t ulReserved0;
    uint16_t usReserved1;
    uint32_t ulSendTime;
    uint32_t ulSeq;
    uint32_t ulSessId;
    uint8_t ucReserved2;
    uint8_t ucEncrypt;  // 1: body encrypted with the session key
    uint8_t ucReserved3;
    // Only bits 8-15 are used: the function-id byte (TulipGetFuncId).
    uint64_t ullExtend;
    // Opaque, never swapped; a response returns it unchanged.
    uint8_t acEcho[16];
};

struct tTulipHead {
    uint8_t ucStx;      // TULIP_STX
    uint32_t ulLength;  // whole packet, TULIP_STX to TULIP_ETX inclusive
    uint32_t ulVer;     // always 0
    tTulipHead_V0 stTulipHead_V0;
};

// First bytes of the body of every response.
struct tTulipCommRspHead {
    uint32_t ulRet;     // 0 (AG_RT_OK): the command's record follows
    char szErrMsg[32];  // NUL-padded
};

// Head of the old plugin protocol; ulContentLen bytes follow, no STX or ETX.
struct tOldPlugInHead {
    uint32_t ulPluginId;
    uint32_t ulSessId;
    uint16_t usType;
    uint16_t usResult;
    uint32_t ulContentLen;
    uint16_t usSubType;
    uint16_t usFuncId;
    uint32_t ulParam0;
    uint32_t ulParam1;
    uint32_t ulParam2;
};

struct tOldAgentHead {
    uint8_t ucStart;    // OLD_AGENT_PKG_START
    uint32_t ulPkgLen;  // whole packet, the final OLD_AGENT_PKG_END included
    uint8_t aucOpaque[16];
};

#pragma pack(pop)

static_assert(sizeof(tTulipHead) == 74, "V5 head is 74 bytes");
static_assert(sizeof(tTulipCommRspHead) == 36, "common response head is 36 bytes");
static_assert(sizeof(tOldPlugInHead) == 32, "old plugin head is 32 bytes");
static_assert(sizeof(tOldAgentHead) == 21, "old agent head is 21 bytes");
static_assert(offsetof(tTulipHead, stTulipHead_V0) == 9, "");
static_assert(offsetof(tTulipHead, stTulipHead_V0.usSysID) == 22, "");
static_assert(offsetof(tTulipHead, stTulipHead_V0.ulAgentIp) == 25, "");
static_assert(offsetof(tTulipHead, stTulipHead_V0.ulSendTime) == 35, "");
static_assert(offsetof(tTulipHead, stTulipHead_V0.ulSessId) == 43, "");
static_assert(offsetof(tTulipHead, stTulipHead_V0.ucEncrypt) == 48, "");
static_assert(offsetof(tTulipHead, stTulipHead_V0.ullExtend) == 50, "");
static_assert(offsetof(tTulipHead, stTulipHead_V0.acEcho) == 58, "");
static_assert(offsetof(tOldPlugInHead, ulContentLen) == 12, "");
static_assert(offsetof(tOldPlugInHead, usFuncId) == 18, "");
static_assert(offsetof(tOldPlugInHead, ulParam2) == 28, "");

// Smallest response: head, common response head and TULIP_ETX.
constexpr uint32_t TULIP_MIN_RSP_LEN = sizeof(tTulipHead) + sizeof(tTulipCommRspHead) + 1;

// The function-id byte is bits 8-15 of ullExtend: host-form offset 51. The
// field is swapped as one 64-bit number, so on the wire the byte sits at 56.
constexpr size_t TULIP_FUNC_ID_HOST_OFFSET = offsetof(tTulipHead, stTulipHead_V0.ullExtend) + 1;
constexpr size_t TULIP_FUNC_ID_WIRE_OFFSET = offsetof(tTulipHead, stTulipHead_V0.ullExtend) + 6;
// Value of the function-id byte in every packet unpacked from the wire.
constexpr uint8_t TULIP_FUNC_ID_UNPACKED = 0xFF;

inline uint8_t TulipGetFuncId(const tTulipHead& stHead) {
    return static_cast<uint8_t>(stHead.stTulipHead_V0.ullExtend >> 8);
}
inline void TulipSetFuncId(tTulipHead* pstHead, uint8_t ucFuncId) {
    // By value: the packed field may be misaligned.
    const uint64_t ull = pstHead->stTulipHead_V0.ullExtend;
    pstHead->stTulipHead_V0.ullExtend = (ull & ~uint64_t{0xFF00}) | (uint64_t{ucFuncId} << 8);
}

// The integer fields of the V5 head, in wire order: name, offset, width.
// acEcho (width 16) is the one byte string.
struct tTulipHeadField {
    const char* pszName;
    uint8_t ucOffset;
    uint8_t ucWidth;
};
constexpr int TULIP_HEAD_FIELD_CNT = 19;
extern const tTulipHeadField g_astTulipHeadFields[TULIP_HEAD_FIELD_CNT];

// The fields of the old plugin head, in wire order.
constexpr int TULIP_OLD_HEAD_FIELD_CNT = 10;
extern const tTulipHeadField g_astOldPlugInHeadFields[TULIP_OLD_HEAD_FIELD_CNT];

// Converts every integer field of the head between host and network order
// (the same operation both ways); single bytes and acEcho stay as they are.
void TulipHeadSwap(tTulipHead* pstHead);
void TulipOldPlugInHeadSwap(tOldPlugInHead* pstHead);
// Same for the common response head (ulRet only).
void TulipCommRspHeadSwap(tTulipCommRspHead* pstRsp);

// Validation of raw wire bytes. Each failed check logs its assertion and
// returns false.
bool IsValidTulipPkg(const uint8_t* pucPkg, uint32_t ulPkgSize);
bool IsValidTulipRequestPkg(const uint8_t* pucPkg, uint32_t ulPkgSize);
bool IsValidTulipResponsePkg(const uint8_t* pucPkg, uint32_t ulPkgSize);
bool IsValidOldTulipPkg(const uint8_t* pucPkg, uint32_t ulPkgSize);

// Builds the 111-byte wire response to a request, head and common response
// head both given in host form. *pulInOutBufSize: on entry the size of
// pucOutBuf, on success 111. False when the buffer is smaller than 111.
bool TulipPackResponsePkgWithoutPduBody(const tTulipHead* pstReqHead,
                                        const tTulipCommRspHead* pstRspHead, uint8_t* pucOutBuf,
                                        uint32_t* pulInOutBufSize);

// Framing: the length of the packet that starts with these bytes. False
// while fewer than a head's bytes have arrived. V5 (74 bytes needed): the
// ulLength of the head. Old plugin protocol (32 bytes needed): 32 +
// ulContentLen, computed in 64 bits so that it cannot wrap.
bool TulipV5PkgLen(const uint8_t* pucData, uint32_t ulDataLen, uint32_t* pulPkgLen);
bool TulipOldPlugPkgLen(const uint8_t* pucData, uint32_t ulDataLen, uint64_t* pullPkgLen);

// System ids (usSysID).
namespace SYS_ID {
enum : uint16_t {
    PLUGIN = 1,
    AGENT = 2,
    CONN = 3,
    STD_CENTER = 4,
    HADOOP_SVR = 5,
    DATA_DPT = 6,
    AGENT_CONF = 7,
    ROUTE_MANA = 8,
    FILE_SVR = 9,
    ONLINE_MANA = 10,
    TASK_DEAL = 11,
    SYS_LOG_CENTER = 12,
    SYS_CONN_CONTROL_SVR = 24,
};
}  // namespace SYS_ID

// Name of a system id; "" (and a log line) for an id outside the table.
const char* TulipSysIDToSysName(uint16_t usSysID);
// The server system that serves a command: (ulCmd / 100) for three- and
// four-digit numbers, (ulCmd / 10000) for five-digit ones, through the table
// 1 AGENT, 2 CONN, 3 DATA_DPT, 4 AGENT_CONF, 5 ROUTE_MANA, 6 FILE_SVR,
// 7 TASK_DEAL, 8 ONLINE_MANA; 0 for anything else.
uint16_t TulipCmdToSysID(uint32_t ulCmd);
