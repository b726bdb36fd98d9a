// The plugin status record that the status record keeps for every slot
// (the plugin manager writes it). Plugin ids and states: base/tulip_ids.h.
#pragma once

#include <cstdint>

#include "base/tulip_ids.h"

// The plugin manager's status record of one slot: 72 bytes in host order;
// times are seconds of the agent clock, but ulLastSampleTime, which only
// spans the processor samples, is monotonic seconds of the loop clock. (The heartbeat's wire record
// of the same purpose is tPlugInStatus of the protocol library.)
struct tPlugInRunStatus {
    uint32_t ulPid;
    uint32_t ulStatus;
    uint8_t bOldProto;
    uint32_t ulSocketFd;
    uint32_t ulForkTime;
    uint32_t ulFirstHbTime;
    uint32_t ulLastHbTime;
    uint32_t ulLastOpTime;
    uint32_t ulLastSampleTime;
    uint64_t ullLastCpuTicks;
    uint32_t ulCpuOverCnt;
    uint32_t ulMemOverCnt;
    uint8_t bStartReported;
    uint32_t ulCpuLimitAtKill;
    uint32_t ulMemLimitAtKill;
};
static_assert(sizeof(tPlugInRunStatus) == 72, "plugin status record is 72 bytes");

// ulSocketFd of a plugin whose connection closed: no descriptor is this.
constexpr uint32_t PLUGIN_NO_SOCKET = 0xFFFFFFFFu;

// Operation log 763, host order, 23 bytes: a plugin over its limits, silent,
// or killed.
#pragma pack(push, 1)
struct tPlugInResOverInfo {
    uint32_t ulAgentId;
    uint32_t ulTime;
    uint32_t ulPluginId;
    uint8_t ucCpuOver;
    uint8_t ucMemOver;
    uint32_t ulCpuTicksPerSec;
    uint32_t ulRssKb;
    uint8_t ucReason;  // 0 over a limit, 1 heartbeat lost, 2 no heartbeat after fork
};
#pragma pack(pop)
static_assert(sizeof(tPlugInResOverInfo) == 23, "resource overrun record is 23 bytes");
