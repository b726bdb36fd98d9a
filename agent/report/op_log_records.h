// The agent's own operation-log records that callers fill in host order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/plugin_status.h"  // tPlugInResOverInfo

constexpr uint32_t OPLOG_TBL_AGENT_STATUS = 739;
constexpr uint32_t OPLOG_TBL_PLUGIN_RES_OVER = 763;
constexpr uint32_t OPLOG_TBL_AGENT_START = 778;
constexpr uint32_t OPLOG_TBL_TASK_RESULT = 734;
constexpr uint32_t AGENT_STATUS_INFO_LEN = 232;
constexpr uint32_t MAX_DEV_LOG_LEN = 255;
constexpr uint32_t MAC_TEXT_LEN = 64;

// Offsets inside the status record (data type 739, all integers big-endian).
enum : size_t {
    ST_AGENT_ID = 0,
    ST_NOW = 4,
    ST_START = 8,
    ST_PROC = 12,
    ST_CONN_IP = 16,
    ST_LOCAL_IP = 20,
    ST_CNF_BITS = 24,
    ST_RUN_BITS = 28,
    ST_SCHED_TRIG = 32,
    ST_SCHED_RECV = 40,
    ST_COUNTERS = 48,  // the monitor counters in table order, 4 bytes each
    ST_MAC = 164,      // "%.2x:..:%.2x", NUL-padded to MAC_TEXT_LEN
    ST_BOOT = 228,
};

#pragma pack(push, 1)
// Data type 778: 21 bytes.
struct tAgentStartInfo {
    uint32_t ulAgentId;
    uint32_t ulTime;
    uint32_t ulPluginId;  // 1000
    uint8_t ucType;       // 1
    uint32_t ulVersion;
    uint32_t ulAgentLastQuitRsn;
};
#pragma pack(pop)
static_assert(sizeof(tAgentStartInfo) == 21, "start record is 21 bytes");

#pragma pack(push, 1)
// Data type 734: the summary of one finished task, 189 bytes. Integers go out
// big-endian; the texts are NUL-padded and cut to their width.
struct tTaskResultInfo {
    uint32_t ulAgentId;
    uint64_t ullTaskId;
    uint32_t ulPluginId;  // 1000
    uint8_t ucStatus;
    uint32_t ulRet;
    uint32_t ulStartTime;
    uint32_t ulEndTime;
    char szErrMsg[16];
    char szLocalIp[16];
    char szDesc[128];
};
#pragma pack(pop)
static_assert(sizeof(tTaskResultInfo) == 189, "task result record is 189 bytes");
