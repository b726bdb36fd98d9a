/*
 * Holds the global status manager and its periodic summary. Every RefreshStatus call first runs
 * the refresh hook, and at most once per interval gathers the context from the installed filler,
 * stores the cache count and VmSize into the counters and logs the process, plugin and counter
 * lines. The report uses GatherContext too, and both rely on the bounds it puts on the filled
 * context.
 */
#include "status_mgr.h"

#include <cstdio>
#include <cstring>

#include "agent_clock.h"
#include "agent_framework/appframe/agent_log.h"
#include "file_util.h"
#include "status_counters.h"
#include "text_buf.h"

CStatusMgr g_StatusMgr;

CStatusMgr::CStatusMgr() = default;

tStatusContext CStatusMgr::GatherContext() const {
    tStatusContext stCtx = {};
    m_pfnFiller(stCtx);
    // The filler may leave the address unterminated; cutting it at 15 characters keeps the %s
    // prints bounded.
    stCtx.szLocalIp[sizeof(stCtx.szLocalIp) - 1] = '\0';
    // Clamping the count keeps the report's data-type loop inside astDataType even if a filler
    // sets a larger count.
    if (stCtx.stLocalPolicy.ucDataTypeCnt > MAX_DATA_TYPE_CNT) {
        stCtx.stLocalPolicy.ucDataTypeCnt = MAX_DATA_TYPE_CNT;
    }
    return stCtx;
}

namespace {

const char* YesNo(bool b) {
    return b ? "y" : "n";
}

int64_t AbsDiff(uint32_t ulA, uint32_t ulB) {
    // Widened to 64 bits so a clock step backwards counts as a distance: from 1,000 to 200 gives
    // 800.
    const int64_t llDiff = static_cast<int64_t>(ulA) - static_cast<int64_t>(ulB);
    return llDiff < 0 ? -llDiff : llDiff;
}

}  // namespace

const char* ProcStatusName(uint32_t ulStatus) {
    switch (ulStatus) {
        case PROC_STU_INIT:
            return "PROC_STU_INIT";
        case PROC_STU_NORMAL:
            return "PROC_STU_NORMAL";
        case PROC_STU_LB_SELECTING:
            return "PROC_STU_LB_SELECTING";
        case PROC_STU_LB_OK:
            return "PROC_STU_LB_OK";
        case PROC_STU_EXITING:
            return "PROC_STU_EXITING";
        default:
            return "unknown";
    }
}

void CStatusMgr::RefreshStatus() {
    m_pfnOnRefresh();
    const uint32_t ulNow = g_ulSysTime;
    // Logs only when at least 600 seconds lie between now and the last summary, in either
    // direction.
    if (AbsDiff(ulNow, m_ulLastSummary) <= SUMMARY_INTERVAL)
        return;
    m_ulLastSummary = ulNow;

    const tStatusContext stCtx = GatherContext();
    stMonitor.ulDataCachePkgCnt = stCtx.ulDataCachePkgCnt;
    stMonitor.ulVSSSize = GetAgentVSS();

    AGENT_LOG(WARN,
              "agent status. [ulAgentPid[%u],ulProcStatus[%u],ulLstNormalTime[%u],ulStartTime[%u],"
              "ulLastSndHbTime[%u],iTimeOffSet[%d],bSKeyOk[%s],bConnConnected[%s],"
              "ulConnSocketFd[%u],bHasGetCnf[%s],bGetConnIPList[%s]]",
              ulAgentPid, ulProcStatus, ulLstNormalTime, ulStartTime, ulLastSndHbTime, iTimeOffSet,
              YesNo(bSKeyOk), YesNo(bConnConnected), ulConnSocketFd, YesNo(bHasGetCnf),
              YesNo(bGetConnIPList));

    char szPlugIn[PLUGIN_SUMMARY_LEN];
    CTextBuf stPlugIn(szPlugIn, sizeof(szPlugIn));
    // Only configured slots, each written as "id:status,fork,lastop;".
    for (uint32_t ulSlot = 1; ulSlot < MAX_PLUGIN_NUM; ++ulSlot) {
        if ((stCtx.ulPlugInMask & (1u << ulSlot)) == 0)
            continue;
        const tPlugInRunStatus& stPi = astPlugInStatus[ulSlot];
        stPlugIn.Append("%u:%u,%u,%u;", PLUGIN_ID_1000_AGENT_BASE + ulSlot, stPi.ulStatus,
                        stPi.ulForkTime, stPi.ulLastOpTime);
    }
    AGENT_LOG(WARN, "agent plugin. [%s]", stPlugIn.Text());

    char szCounters[512];
    CTextBuf stCounters(szCounters, sizeof(szCounters));
    const char* pszSep = "";
    for (const tCounterDesc& stDesc : kMonitorCounterDescs) {
        // Values only, in SA_MONITOR_COUNTERS order and without names, for the counters marked for
        // the summary.
        if (!stDesc.bInSummary)
            continue;
        stCounters.Append("%s%u", pszSep, stMonitor.*stDesc.pulField);
        pszSep = ",";
    }
    AGENT_LOG(WARN, "agent monitor. [%s]", stCounters.Text());
}

uint32_t CStatusMgr::GetAgentVSS() {
    if (ulAgentPid == 0)
        return 0;
    char szPath[256];
    snprintf(szPath, sizeof(szPath), "%s/%u/status", m_sProcDir.c_str(), ulAgentPid);
    CFileHandle stFile(fopen(szPath, "r"));
    if (!stFile) {
        AGENT_LOG(ERR, "open file fail: %s", szPath);
        return 0;
    }
    uint32_t ulVss = 0;
    CLineReader stReader(stFile.get(), 511);
    const char* pszLine = nullptr;
    while ((pszLine = stReader.Next()) != nullptr) {
        // Only the first VmSize line is read; if its number doesn't parse the result stays 0:
        // "VmSize:  123456 kB" gives 123456.
        if (strncmp(pszLine, "VmSize:", 7) != 0)
            continue;
        unsigned int uiKB = 0;
        if (sscanf(pszLine, "%*s %u %*s", &uiKB) == 1)
            ulVss = uiKB;
        break;
    }
    AGENT_LOG(DBG, "get agent vss size: %u", ulVss);
    return ulVss;
}
