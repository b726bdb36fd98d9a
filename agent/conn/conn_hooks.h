// What the server conversations need from modules built above or beside them
// (agent core, data cache, statistics, plugin manager, run mode). The agent
// core installs its functions at start-up with SetConnHooks; every member may
// stay null, and the default named beside it is safe.
#pragma once

#include <cstdint>

class CConnRoute;
struct stDataTypeList;

struct tConnHooks {
    // Wall clock in microseconds for the send limit window. Null:
    // gettimeofday (false from it is logged and counts as 0).
    bool (*pfnNowUs)(uint64_t* pullNowUs) = nullptr;
    // The data cache's send-state tracker: whether a package to the server was
    // handed to the link. Null: nothing is tracked.
    void (*pfnOnSendState)(uint32_t ulPluginId, uint32_t ulCmd, bool bSent) = nullptr;
    // The network card probe run before each 401; its status byte goes into
    // acEcho[0]. Null: status 0.
    uint8_t (*pfnSnicProbe)() = nullptr;
    // CPU limiter called after each compression when configured. Null: the
    // agent's own limiter (DoCpuLimit).
    void (*pfnCpuLimit)(float fRatio) = nullptr;
    // Local IPv4 address (host order) and MAC of the agent. Null: 0 and zeros.
    uint32_t (*pfnLocalIp)() = nullptr;
    void (*pfnLocalMac)(uint8_t* pucMac6) = nullptr;
    // Agent version sent in 402 and 801. 0 when not installed.
    uint32_t ulAgentVersion = 0;
    // Text that accompanies every log line (current server address + "|").
    // Null: not set.
    void (*pfnSetLogTag)(const char* pszTag) = nullptr;
    // The server clock base for the agent clock: server seconds and the
    // monotonic time (seconds and milliseconds) it corresponds to. Null: the
    // agent clock keeps following the system clock.
    void (*pfnSetClockBase)(uint32_t ulSvrTime, uint32_t ulMonoSec, uint64_t ullMonoMs) = nullptr;
    // Routing of the connection servers. Null: a route private to this module.
    CConnRoute* pRoute = nullptr;
    // Starts the required plugins; 0 or a result code. Null: 0.
    uint32_t (*pfnCreatePlugInProc)() = nullptr;
    // Hands the scheduled plugin task list to its manager. Null: dropped.
    void (*pfnSetSchedTasks)(const stDataTypeList& stList) = nullptr;
    // The agent start operation log {agent id, time, plugin id, 1, version,
    // last quit reason}. Null: not sent.
    void (*pfnSendOpLogStartInfo)(uint32_t ulAgentId, uint32_t ulTime, uint32_t ulPluginId,
                                  uint32_t ulType, uint32_t ulVersion,
                                  uint32_t ulLastQuitRsn) = nullptr;
    // The configuration value a plugin last reported in its heartbeat. Null: 0.
    uint32_t (*pfnPlugInConf)(uint32_t ulPluginId) = nullptr;
    // Random numbers for the configuration update delay. Null: rand().
    uint32_t (*pfnRand)() = nullptr;
    // The agent closes the server link on purpose (a better server is
    // known); the core then does not count the close as a failure of that
    // address. Also kept for TakeVoluntaryClose (conn_state.h). Null: kept
    // only there.
    void (*pfnOnVoluntaryClose)(uint32_t ulIp, uint16_t usPort) = nullptr;
    // Whether a replayed data cache package is well formed. Null: STX and a
    // length between a head and MAX_PKG_LEN.
    bool (*pfnIsValidDataCachePkg)(const char* pPkg, int iPkgLen) = nullptr;
};

// Null restores every default.
void SetConnHooks(const tConnHooks* pstHooks);
const tConnHooks& ConnHooks();

// The route in use (the installed one or the private default).
CConnRoute& ConnRoute();
