// The status report text sent by the show-status task.
#include <cstring>

#include "agent_clock.h"
#include "common_helpers.h"
#include "status_counters.h"
#include "status_mgr.h"
#include "text_buf.h"

namespace {

const char* YesNo(bool b) {
    return b ? "y" : "n";
}

// Mixes fields owned by the manager (state, time offset, direct-send flag) with those from the
// gathered context.
void AppendBaseInfo(CTextBuf& stOut, const CStatusMgr& stMgr, const tStatusContext& stCtx) {
    stOut.Append("---------base info--------\n\n");
    stOut.Append("agent_id: %u\n", stCtx.ulAgentId);
    stOut.Append("ulAgentVer: %u\n", stCtx.ulAgentVer);
    stOut.Append("agent_status: %u\n", stMgr.ulProcStatus);
    stOut.Append("cur conn ip: %s\n", IpToStr(stCtx.ulCurConnIp));
    stOut.Append("local ip: %s\n", stCtx.szLocalIp);
    const uint8_t* pucMac = stCtx.aucMac;
    // Prints all six bytes as two lowercase hex digits each; with no agent instance the context
    // leaves them zero, giving 00:00:00:00:00:00.
    stOut.Append("mac: %.2x:%.2x:%.2x:%.2x:%.2x:%.2x\n", pucMac[0], pucMac[1], pucMac[2], pucMac[3],
                 pucMac[4], pucMac[5]);
    stOut.Append("global ver: %u\n", stCtx.ulGlobalCnfVer);
    stOut.Append("iTimeOffSet: %d\n", stMgr.iTimeOffSet);
    stOut.Append("ulIdcId: %u\n", stCtx.ulIdcId);
    stOut.Append("ulConnSetId: %u\n", stCtx.ulConnSetId);
    stOut.Append("ulManaZoneId: %u\n", stCtx.ulManaZoneId);
    stOut.Append("bSyncDirectSend: %s\n", YesNo(stMgr.bSyncDirectSend));
}

void AppendPlugIns(CTextBuf& stOut, const CStatusMgr& stMgr, const tStatusContext& stCtx) {
    stOut.Append("\n---------plugin info--------\n\n");
    for (uint32_t ulSlot = 1; ulSlot < MAX_PLUGIN_NUM; ++ulSlot) {
        // Same mask rule as the summary: bit i set lists slot i, so unconfigured slots with a
        // running process are not shown here, unlike in the status file.
        if ((stCtx.ulPlugInMask & (1u << ulSlot)) == 0)
            continue;
        const tPlugInRunStatus& stPi = stMgr.astPlugInStatus[ulSlot];
        stOut.Append(
            "plugin %u: status[%u], fork_time[%u], first_hb[%u], last_hb[%u], last_op[%s]\n",
            PLUGIN_ID_1000_AGENT_BASE + ulSlot, stPi.ulStatus, stPi.ulForkTime, stPi.ulFirstHbTime,
            stPi.ulLastHbTime, TimeToStr(stPi.ulLastOpTime));
    }
}

void AppendDisaster(CTextBuf& stOut, const tStatusContext& stCtx) {
    const tLocalDisasterPolicy& stPolicy = stCtx.stLocalPolicy;
    stOut.Append("\n---------disaster policy--------\n\n");
    stOut.Append("heart beat action discard user data: %s, percent: %u\n",
                 YesNo(stCtx.bDirectDiscard), stCtx.ulDirectDiscardPercent);
    stOut.Append("local policy discard user data: %s, type: %u, percent: %u. discard data type:\n",
                 YesNo(stPolicy.bDisasterMode), stPolicy.ulDisasterPolicy,
                 stPolicy.ulDiscardPercent);
    // ucDataTypeCnt was clamped to MAX_DATA_TYPE_CNT in GatherContext, which keeps this loop
    // inside astDataType; the pairs follow on one line.
    for (uint32_t i = 0; i < stPolicy.ucDataTypeCnt; ++i) {
        stOut.Append("{%u,%u}", stPolicy.astDataType[i].ulPlugInId,
                     stPolicy.astDataType[i].ulFuncId);
    }
}

void AppendSchedTable(CTextBuf& stOut, const tSchedTable& stTable) {
    stOut.Append("\n\n---------data report info--------\n\n");
    // usItemCnt can hold up to 65,535; anything above 256 is printed as 256 items, so 300 gives
    // indexes 0 to 255.
    const uint32_t ulCnt =
        stTable.usItemCnt < MAX_SCHED_ITEM_CNT ? stTable.usItemCnt : MAX_SCHED_ITEM_CNT;
    for (uint32_t i = 0; i < ulCnt; ++i) {
        const tSchedItem& stItem = stTable.astItem[i];
        stOut.Append(
            "idx %d: plugin[%u],func_id[%u],interval[%u],fstSchedTime[%u],lastSchedTime[%s],"
            "schedCnt[%u],recvCnt[%u]\n",
            static_cast<int>(i), stItem.ulPlugInId, stItem.usFuncId, stItem.ulInterval,
            stItem.ulFstSchedTime, TimeToStr(stItem.ulLastSchedTime), stItem.ulSchedCnt,
            stItem.ulRecvCnt);
    }
}

void AppendCounters(CTextBuf& stOut, const tMonitorCounters& stCounters) {
    stOut.Append("\n---------monitor report info--------\n\n");
    for (const tCounterDesc& stDesc : kMonitorCounterDescs) {
        // Name and value on one line each for the counters marked for the report, in
        // SA_MONITOR_COUNTERS order.
        if (stDesc.bInReport)
            stOut.Append("%s: %u\n", stDesc.pszName, stCounters.*stDesc.pulField);
    }
}

}  // namespace

size_t CStatusMgr::BuildStatusReport(char* pszBuf, size_t ulSize) {
    // A null or empty buffer returns 0 before anything is gathered, so nothing is written.
    if (pszBuf == nullptr || ulSize == 0)
        return 0;
    // One gathered context serves every section, so they all print the same snapshot of the other
    // modules' values.
    const tStatusContext stCtx = GatherContext();
    CTextBuf stOut(pszBuf, ulSize);
    // The time in the heading is the agent clock g_ulSysTime, the same clock the summary interval
    // uses.
    stOut.Append("agent status report. time: %s\n\n", TimeToStr(g_ulSysTime));
    AppendBaseInfo(stOut, *this, stCtx);
    AppendPlugIns(stOut, *this, stCtx);
    AppendDisaster(stOut, stCtx);
    AppendSchedTable(stOut, stSchedTable);
    AppendCounters(stOut, stMonitor);
    return stOut.Len();
}
