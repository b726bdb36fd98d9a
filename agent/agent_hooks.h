// The agent main object's calls into modules built on top of it (plugins,
// data cache, statistics and operation logs, protected files, run mode and
// core binding, control groups). The server conversations (sa_conn) are
// called directly.
// Each module fills its entries at start-up, before InitServer; an entry left
// empty behaves as the agent does when that module's input is absent, and
// LogMissingAgentHooks says so in one DBG line each.
#pragma once

#include <cstdint>

// Statistics events of a received request.
enum : uint32_t {
    PKG_STAT_RECV = 0,
    PKG_STAT_REQ = 1,
    PKG_STAT_REFUSED = 4,
};

struct tAgentHooks {
    // ---- protected files, run mode, core binding, environment ----
    // The protected connection configuration: true with the configured IP
    // text (16 bytes) and MAC. Empty: never readable, so the host's own
    // address is used.
    bool (*pfnReadConnConf)(const char* pszPath, char* pszIp, uint8_t* pucMac) = nullptr;
    // Loads the core-binding file; true when loaded. Empty: nothing bound.
    bool (*pfnLoadBindCore)(const char* pszPath) = nullptr;
    // Applies the loaded binding to a process (0: the agent itself).
    void (*pfnApplyBindCore)(uint32_t ulPid) = nullptr;
    // Loads and evaluates the environment identification. Empty: no
    // environment is identified.
    void (*pfnLoadSpEnv)(const char* pszPath) = nullptr;
    // After every environment reload: plugins the environment no longer
    // allows are closed. Empty: nothing to close.
    void (*pfnOnSpEnvReloaded)() = nullptr;
    // Refreshes the smart-NIC type. Empty: none.
    void (*pfnRefreshSmartNic)() = nullptr;
    // Decides the run mode at start; then its periodic check and report.
    // Empty: the standard run mode, nothing reported.
    void (*pfnDecideRunMode)() = nullptr;
    void (*pfnRunModeDuty)() = nullptr;

    // ---- control groups ----
    // Initialises the control-group manager and puts the agent in its group;
    // false is logged and start-up goes on. Empty: no control groups.
    bool (*pfnInitCgroup)() = nullptr;
    void (*pfnUpdateCgroup)() = nullptr;

    // ---- plugins ----
    // Empty: no plugins configured, nothing started, nothing to stop.
    void (*pfnStopAllPlugins)() = nullptr;
    void (*pfnReportAgentStart)() = nullptr;    // start information of plugin 1000
    void (*pfnCheckPlugins)() = nullptr;        // plugin status check
    void (*pfnSchedPluginTasks)() = nullptr;    // scheduled plugin tasks
    void (*pfnReportPluginInfo)() = nullptr;    // base and script information
    void (*pfnCheckAgentResource)() = nullptr;  // the agent's own resource use
    // Process id of the running plugin of a slot (1..31), 0 when none.
    uint32_t (*pfnGetPluginPid)(uint32_t ulSlot) = nullptr;
    // Plugin id registered for a plugin connection, 0 when unknown.
    uint32_t (*pfnGetFdPluginId)(int iFd) = nullptr;

    // ---- data cache, statistics, operation log ----
    void (*pfnInitOpLog)() = nullptr;
    // Sends the pending operation logs and the agent status operation log;
    // bNow: at once, not on their interval.
    void (*pfnSendOpLogs)(bool bNow) = nullptr;
    void (*pfnReportDataStat)() = nullptr;
    // Records a received package for the data statistics.
    void (*pfnRecordPkgStat)(int iAddrName, const char* pPkg, int iPkgLen,
                             uint32_t ulEvent) = nullptr;
    // Counts a refused package of plugin data as dropped.
    void (*pfnCountDroppedData)(int iAddrName, const char* pPkg, int iPkgLen) = nullptr;
    void (*pfnInitDataCache)(uint32_t ulSize) = nullptr;
    void (*pfnSendCachedData)() = nullptr;
    // Drops every cached package; returns how many there were.
    uint32_t (*pfnDropCachedData)() = nullptr;
    // Developer log line to the servers. Empty: local log only.
    void (*pfnSendDevLog)(const char* pszText) = nullptr;
};

// The process-wide table; fill it before InitServer.
tAgentHooks& AgentHooks();

// The server conversations' table (conn_hooks.h). Modules fill their entries
// before InitServer; the core adds its own (clock, address, route) at start-up
// and installs the table.
struct tConnHooks;
tConnHooks& AgentConnHooks();

// One DBG line per empty entry that stands for an absent module.
void LogMissingAgentHooks();
