// The agent main object's calls into modules built on top of it (plugins,
// data cache, statistics and operation logs, protected files, run mode and
// core binding, control groups). The server conversations (sa_conn) are
// called directly.
// Every entry starts with its default, which does what the agent does when
// that module is absent (named beside it); module_wiring.cpp replaces the
// entries of the modules the agent is built with, before InitServer, and
// LogMissingAgentHooks names each module left at its default in one DBG line.
#pragma once

#include <cstdint>

#include "base/hook.h"

// Statistics events of a received request.
enum : uint32_t {
    PKG_STAT_RECV = 0,
    PKG_STAT_REQ = 1,
    PKG_STAT_REFUSED = 4,
};

struct tAgentHooks {
    // ---- protected files, run mode, core binding, environment ----
    // The protected connection configuration: true with the configured IP
    // text (16 bytes) and MAC. Default: never readable, so the host's own
    // address is used.
    CHook<bool(const char* pszPath, char* pszIp, uint8_t* pucMac)> pfnReadConnConf{
        [](const char*, char*, uint8_t*) { return false; }};
    // Loads the core-binding file; true when loaded. Default: nothing loaded,
    // so nothing is bound.
    CHook<bool(const char* pszPath)> pfnLoadBindCore{[](const char*) { return false; }};
    // Applies the loaded binding to the agent (plugin id 1000, pid 0) or to
    // the process of a plugin; the module binds only a pid that is that
    // plugin's own process. Default: nothing bound.
    CHook<void(uint32_t ulPluginId, uint32_t ulPid)> pfnApplyBindCore{[](uint32_t, uint32_t) {}};
    // Loads and evaluates the environment identification. Default: no
    // environment is identified.
    CHook<void(const char* pszPath)> pfnLoadSpEnv{[](const char*) {}};
    // After every environment reload: plugins the environment no longer
    // allows are closed. Default: nothing to close.
    CHook<void()> pfnOnSpEnvReloaded{[] {}};
    // Refreshes the smart-NIC type. Default: none.
    CHook<void()> pfnRefreshSmartNic{[] {}};
    // Decides the run mode at start from the protected settings at pszPath;
    // then its periodic check and report. Default: the standard run mode,
    // nothing reported.
    CHook<void(const char* pszPath)> pfnDecideRunMode{[](const char*) {}};
    CHook<void()> pfnRunModeDuty{[] {}};

    // ---- control groups ----
    // Initialises the control-group manager and puts the agent in its group;
    // false is logged and start-up goes on. Default: no control groups, which
    // is no failure.
    CHook<bool()> pfnInitCgroup{[] { return true; }};
    CHook<void()> pfnUpdateCgroup{[] {}};

    // ---- plugins ----
    // Default: no plugins configured, nothing started, nothing to stop.
    CHook<void()> pfnStopAllPlugins{[] {}};
    CHook<void()> pfnReportAgentStart{[] {}};    // start information of plugin 1000
    CHook<void()> pfnCheckPlugins{[] {}};        // plugin status check
    CHook<void()> pfnSchedPluginTasks{[] {}};    // scheduled plugin tasks
    CHook<void()> pfnReportPluginInfo{[] {}};    // base and script information
    CHook<void()> pfnCheckAgentResource{[] {}};  // the agent's own resource use
    // Process id of the running plugin of a slot (1..31), 0 when none.
    CHook<uint32_t(uint32_t ulSlot)> pfnGetPluginPid{[](uint32_t) { return 0u; }};
    // Plugin id registered for a plugin connection, 0 when unknown.
    CHook<uint32_t(int iFd)> pfnGetFdPluginId{[](int) { return 0u; }};

    // ---- data cache, statistics, operation log ----
    // Default for each: nothing is kept, counted, sent or reported.
    CHook<void()> pfnInitOpLog{[] {}};
    // Sends the pending operation logs and the agent status operation log;
    // bNow: at once, not on their interval.
    CHook<void(bool bNow)> pfnSendOpLogs{[](bool) {}};
    CHook<void()> pfnReportDataStat{[] {}};
    // Records a received package for the data statistics.
    CHook<void(int iAddrName, const char* pPkg, int iPkgLen, uint32_t ulEvent)> pfnRecordPkgStat{
        [](int, const char*, int, uint32_t) {}};
    // Counts a refused package of plugin data as dropped.
    CHook<void(int iAddrName, const char* pPkg, int iPkgLen)> pfnCountDroppedData{
        [](int, const char*, int) {}};
    CHook<void(uint32_t ulSize)> pfnInitDataCache{[](uint32_t) {}};
    CHook<void()> pfnSendCachedData{[] {}};
    // Drops every cached package; returns how many there were.
    CHook<uint32_t()> pfnDropCachedData{[] { return 0u; }};
    // Developer log line to the servers. Default: local log only.
    CHook<void(const char* pszText)> pfnSendDevLog{[](const char*) {}};
};

// The process-wide table, filled with defaults from the start.
tAgentHooks& AgentHooks();

// The server conversations' table (conn_hooks.h) as the agent builds it.
// Modules replace their entries before InitServer; the core adds its own
// (clock, address, route) at start-up and installs the table.
struct tConnHooks;
tConnHooks& AgentConnHooks();

// One DBG line per module left at its default (absent).
void LogMissingAgentHooks();
