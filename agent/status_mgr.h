// The agent's process-wide run-time state: process state and times, key and
// link flags, plugin status table, scheduler table and monitor counters. It
// logs a summary every ten minutes and builds the status report text. Nothing
// of it survives a restart (the temporary configuration file does that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/hook.h"
#include "disaster_policy.h"
#include "monitor_counters.h"
#include "util/net_mgr_env.h"
#include "plugin_status.h"
#include "sched_table.h"
#include "sys_paths.h"
#include "util/tulip_records.h"

enum : uint32_t {
    PROC_STU_INIT = 0,
    PROC_STU_NORMAL = 1,
    PROC_STU_LB_SELECTING = 2,
    PROC_STU_LB_OK = 3,
    PROC_STU_EXITING = 4,
};

// "PROC_STU_NORMAL" and its kin; "unknown" for any other value.
const char* ProcStatusName(uint32_t ulStatus);

// Values owned by other modules that the summary and the report print. The
// agent main installs a filler that gathers them; without one they are 0.
struct tStatusContext {
    uint32_t ulAgentId;
    uint32_t ulAgentVer;
    uint32_t ulCurConnIp;  // host order
    char szLocalIp[16];
    uint8_t aucMac[6];
    uint32_t ulGlobalCnfVer;
    uint32_t ulIdcId;
    uint32_t ulConnSetId;
    uint32_t ulManaZoneId;
    uint32_t ulPlugInMask;  // bit i: plugin 1000 + i is configured
    bool bDirectDiscard;    // the heartbeat's direct-discard action
    uint32_t ulDirectDiscardPercent;
    tLocalDisasterPolicy stLocalPolicy;
    uint32_t ulDataCachePkgCnt;
};
using StatusContextFiller = void (*)(tStatusContext& stCtx);

class CStatusMgr {
public:
    static constexpr uint32_t SUMMARY_INTERVAL = 599;  // seconds; a larger step logs
    static constexpr size_t PLUGIN_SUMMARY_LEN = 512;

    CStatusMgr();
    virtual ~CStatusMgr() = default;

    // Called every loop iteration and at exit: logs the three summary lines
    // when more than 599 seconds of the agent clock (either way) have passed
    // since the last summary (which starts at 0, so the first call logs);
    // before that it runs the refresh hook (the status file) on every call.
    void RefreshStatus();
    // The agent's VmSize in kB from "<proc dir>/<ulAgentPid>/status"; 0 when
    // unknown or unreadable.
    uint32_t GetAgentVSS();
    // Writes the report text into pszBuf, cut to ulSize - 1 characters and
    // always NUL-terminated; returns its length (0 when ulSize is 0).
    size_t BuildStatusReport(char* pszBuf, size_t ulSize);

    // Null restores the default, which leaves the context empty.
    void SetContextFiller(StatusContextFiller pfn) { m_pfnFiller = pfn; }
    void SetProcDir(const std::string& sDir) { m_sProcDir = sDir; }
    // Runs at the start of every RefreshStatus; null restores the default,
    // which does nothing.
    void SetRefreshHook(void (*pfn)()) { m_pfnOnRefresh = pfn; }

    // Fields, public because many modules read and write them by name. Times
    // are seconds of the agent clock.
    uint32_t ulAgentPid = 0;
    uint32_t ulProcStatus = PROC_STU_INIT;
    uint32_t ulLstNormalTime = 0;  // last normal iteration, or start of the non-normal period
    uint32_t ulStartTime = 0;
    uint32_t ulLastSndHbTime = 0;
    int32_t iTimeOffSet = 0;  // server time minus agent clock at the last heartbeat answer
    char sOSInfo[64] = {};
    char szOsRelease[128] = {};  // the full kernel release
    // The session key (never logged) and whether the server accepted it; the
    // packing module reads the pair in place.
    tSessionKeyState stSKeyState = {};
    bool& bSKeyOk = stSKeyState.bSKeyOk;
    uint8_t (&aucSKey)[16] = stSKeyState.aucSKey;
    bool bConnConnected = false;
    uint32_t ulConnSocketFd = 0;
    bool bGetConnIPList = false;
    bool bHasGetCnf = false;
    tPlugInRunStatus astPlugInStatus[MAX_PLUGIN_NUM] = {};  // by plugin id - 1000
    bool bGCnfUpdtPending = true;                           // a global configuration update is due
    uint32_t ulGCnfUpdtTime = 0;                            // when it is due
    tSchedTable stSchedTable = {};
    tMonitorCounters stMonitor = {};
    uint64_t ullSchedTriggered = 0;  // bit i: scheduler item i was triggered
    uint64_t ullSchedReceived = 0;   // bit i: scheduler item i received data
    bool bSyncDirectSend = false;
    bool bFirstStartReported = false;
    uint32_t ulFirstStartTime = 0;
    tInitSKeyReq stInitSKeyReq = {};  // the request record of command 201

private:
    tStatusContext GatherContext() const;

    CHook<void(tStatusContext& stCtx)> m_pfnFiller{[](tStatusContext&) {}};
    CHook<void()> m_pfnOnRefresh{[] {}};
    std::string m_sProcDir = SA_PROC_DIR;
    uint32_t m_ulLastSummary = 0;
};

extern CStatusMgr g_StatusMgr;
