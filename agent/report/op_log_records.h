// The agent's own operation-log records that callers fill in host order.
#pragma once

#include <cstdint>

#include "plugin_status.h"  // tPlugInResOverInfo

constexpr uint32_t OPLOG_TBL_AGENT_STATUS = 739;
constexpr uint32_t OPLOG_TBL_PLUGIN_RES_OVER = 763;
constexpr uint32_t OPLOG_TBL_AGENT_START = 778;
constexpr uint32_t AGENT_STATUS_INFO_LEN = 232;
constexpr uint32_t MAX_DEV_LOG_LEN = 255;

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
