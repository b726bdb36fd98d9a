// Plugin ids and the plugin status record that the status record keeps for
// every slot (the plugin manager writes it).
#pragma once

#include <cstdint>

constexpr uint32_t PLUGIN_ID_1000_AGENT_BASE = 1000;  // the agent itself
constexpr uint32_t MAX_PLUGIN_NUM = 32;               // slots 0..31, plugins 1001..1031

enum : uint32_t {
    PLUGIN_STU_INIT = 0,
    PLUGIN_STU_NORMAL = 1,
    PLUGIN_STU_CLOSED = 2,
    PLUGIN_STU_FORKING = 3,
    PLUGIN_STU_FORKED = 4,
    PLUGIN_STU_CPU_OVER = 5,
    PLUGIN_STU_MEM_OVER = 6,
    PLUGIN_STU_HB_LOST = 7,
    PLUGIN_STU_INVALID = 9,
    PLUGIN_STU_NOT_ALLOWED = 10,
};

// The plugin manager's status record of one slot: 72 bytes in host order;
// times are seconds of the agent clock. (The heartbeat's wire record of the
// same purpose is tPlugInStatus of the protocol library.)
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
