// What the server conversations need from modules built above or beside them
// (agent core, data cache, statistics, plugin manager, run mode). Every entry
// starts with its default (named beside it), which is safe; the agent core
// installs its own functions at start-up with SetConnHooks.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "base/hook.h"
#include "agent/cpu_limit.h"

class CConnRoute;
struct stDataTypeList;

// The defaults that have work of their own.
// gettimeofday in microseconds; false (logged) when it fails.
bool SystemNowUs(uint64_t* pullNowUs);
// CLOCK_MONOTONIC in seconds and milliseconds.
void SystemMonoNow(uint32_t* pulSec, uint64_t* pullMs);
// STX and a length between a head and MAX_PKG_LEN.
bool IsWellFormedCachePkg(const char* pPkg, int iPkgLen);

struct tConnHooks {
    // Wall clock in microseconds for the send limit window; false counts as
    // 0. Default: SystemNowUs.
    CHook<bool(uint64_t* pullNowUs)> pfnNowUs{SystemNowUs};
    // The data cache's send-state tracker: whether a package to the server was
    // handed to the link. Default: nothing is tracked.
    CHook<void(uint32_t ulPluginId, uint32_t ulCmd, bool bSent)> pfnOnSendState{
        [](uint32_t, uint32_t, bool) {}};
    // The server answered a request with result 0, whatever the command (a
    // heartbeat answer too): the link carries requests again, so the data
    // cache may resume its replay. Default: nothing.
    CHook<void()> pfnOnServerAnswerOk{[] {}};
    // The network card probe run before each 401; its status byte goes into
    // acEcho[0]. Default: status 0.
    CHook<uint8_t()> pfnSnicProbe{[]() -> uint8_t { return 0; }};
    // CPU limiter called after each compression when configured. Default: the
    // agent's own limiter.
    CHook<void(float fRatio)> pfnCpuLimit{DoCpuLimit};
    // Local IPv4 address (host order) and MAC of the agent. Default: 0, and
    // the MAC buffer left as the caller cleared it.
    CHook<uint32_t()> pfnLocalIp{[] { return 0u; }};
    CHook<void(uint8_t* pucMac6)> pfnLocalMac{[](uint8_t*) {}};
    // Agent version sent in 402 and 801. 0 when not installed.
    uint32_t ulAgentVersion = 0;
    // Text that accompanies every log line (current server address + "|").
    // Default: not set.
    CHook<void(const char* pszTag)> pfnSetLogTag{[](const char*) {}};
    // The server clock base for the agent clock: server seconds and the
    // monotonic time (seconds and milliseconds) it corresponds to. Default:
    // the agent clock keeps following the system clock.
    CHook<void(uint32_t ulSvrTime, uint32_t ulMonoSec, uint64_t ullMonoMs)> pfnSetClockBase{
        [](uint32_t, uint32_t, uint64_t) {}};
    // Routing of the connection servers. Null: a route private to this module
    // (ConnRoute() resolves it, so no caller reads this member).
    CConnRoute* pRoute = nullptr;
    // Starts the required plugins; 0 or a result code. Default: 0.
    CHook<uint32_t()> pfnCreatePlugInProc{[] { return 0u; }};
    // Hands the scheduled plugin task list to its manager. Default: dropped.
    CHook<void(const stDataTypeList& stList)> pfnSetSchedTasks{[](const stDataTypeList&) {}};
    // The agent start operation log {agent id, time, plugin id, 1, version,
    // last quit reason}. Default: not sent.
    CHook<void(uint32_t ulAgentId, uint32_t ulTime, uint32_t ulPluginId, uint32_t ulType,
               uint32_t ulVersion, uint32_t ulLastQuitRsn)>
        pfnSendOpLogStartInfo{[](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}};
    // The configuration value a plugin last reported in its heartbeat.
    // Default: 0.
    CHook<uint32_t(uint32_t ulPluginId)> pfnPlugInConf{[](uint32_t) { return 0u; }};
    // Random numbers for the configuration update delay. Default: rand().
    CHook<uint32_t()> pfnRand{[] { return static_cast<uint32_t>(rand()); }};
    // The agent closes the server link on purpose (a better server is
    // known); the core then does not count the close as a failure of that
    // address. Also kept for TakeVoluntaryClose (conn_state.h). Default: kept
    // only there.
    CHook<void(uint32_t ulIp, uint16_t usPort)> pfnOnVoluntaryClose{[](uint32_t, uint16_t) {}};
    // Whether a replayed data cache package is well formed. Default:
    // IsWellFormedCachePkg.
    CHook<bool(const char* pPkg, int iPkgLen)> pfnIsValidDataCachePkg{IsWellFormedCachePkg};
};

// Null restores every default (tests reset the table this way).
void SetConnHooks(const tConnHooks* pstHooks);
const tConnHooks& ConnHooks();

// The route in use (the installed one or the private default).
CConnRoute& ConnRoute();
