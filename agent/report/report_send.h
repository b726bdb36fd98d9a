// The one way the agent's own reports leave: a direct send of the connection
// API (command 302 or 303, plugin id 1000, no session, no retry). Tests and
// tools install their own sender to see the request records in host order.
#pragma once

#include <cstdint>

#include "base/tulip_ids.h"

#include <arpa/inet.h>

#include <cstring>

constexpr uint32_t CMD_DP_DPT_OP_LOG_REQ = CMD_DP_DPT_OP_LOG;
constexpr uint32_t CMD_DP_DPT_OLD_DATA_REQ = CMD_DP_DPT_OLD_DATA;

// True when the request was handed to the link. pReq is a tDPRpOpLogReq
// (302) or a tDPRpOldDataReq (303) in host order.
using ReportSendFn = bool (*)(uint32_t ulCmd, const void* pReq, uint8_t ucFuncId);

// Null restores the connection API.
void SetReportSender(ReportSendFn pfn);
bool SendReport(uint32_t ulCmd, const void* pReq, uint8_t ucFuncId);

// Random numbers for the report times and the discard decisions. Null: rand().
using ReportRandFn = uint32_t (*)();
void SetReportRand(ReportRandFn pfn);
uint32_t ReportRand();

struct tDPRpOpLogReq;
// Clears pstReq and fills the head of an operation log of the agent itself
// (plugin 1000): data type, record count and content length.
void InitOwnOpLogReq(tDPRpOpLogReq* pstReq, uint32_t ulTblId, uint32_t ulRecCnt, uint32_t ulLen);

// The agent's current id and local IPv4 address (host order).
uint32_t ReportAgentId();
uint32_t ReportLocalIp();

inline void PutBe32(uint8_t* pucDst, uint32_t ulValue) {
    const uint32_t ulBe = htonl(ulValue);
    memcpy(pucDst, &ulBe, sizeof(ulBe));
}

inline void PutBe64(uint8_t* pucDst, uint64_t ullValue) {
    PutBe32(pucDst, static_cast<uint32_t>(ullValue >> 32));
    PutBe32(pucDst + 4, static_cast<uint32_t>(ullValue));
}
