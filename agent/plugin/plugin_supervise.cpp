// The per-minute supervision pass over the configured plugins: run-mode
// admission, heartbeat and fork time-outs, resource limits and restarts.
// Every age here is monotonic: a server clock step must never look like a
// silent plugin.
#include <cstdlib>

#include "agent/conn/conn_deps.h"
#include "plugin_hooks.h"
#include "plugin_mgr.h"
#include "plugin_proc.h"

namespace {

// Zero means no pass has run yet, so the next CheckStatus runs at once; ResetCheckTime puts it
// back to zero.
uint32_t s_ulLastCheckTime = 0;  // monotonic seconds

// Distance between two unsigned values in either order, so a stored sample time ahead of now still
// gives a small positive span instead of a wrapped one.
uint32_t AbsDiff(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

// Builds a resource-over report and hands it to the pfnSendResOver hook. The report carries the
// agent id, the wall-clock time and the sampled usage, and the two flags say which limit tripped.
// Callers here pass ucReason 0 for a kill in CheckCpuMemUsedOver, 1 for heartbeat loss and 2 for a
// fork time-out.
void SendResOver(uint32_t ulPluginId, bool bCpu, bool bMem, uint32_t ulCpu, uint32_t ulRssKb,
                 uint8_t ucReason) {
    const tPlugInResOverInfo stInfo = {
        g_ConfMgr.m_stCnf.ulAgentId, g_ulSysTime, ulPluginId, static_cast<uint8_t>(bCpu),
        static_cast<uint8_t>(bMem),  ulCpu,       ulRssKb,    ucReason};
    PlugInHooks().pfnSendResOver(stInfo);
}

bool RunModeAllows(uint32_t ulPluginId) {
    return PlugInHooks().pfnRunModeAllows(ulPluginId);
}

// The plugin is closed first in every case, and started again only if it is still in the remote
// configuration. bResOver and bChanged only feed the log line.
void Restart(uint32_t ulPluginId, uint32_t ulStatus, uint32_t ulRun, bool bResOver, bool bChanged) {
    AGENT_LOG(WARN,
              "plugin[%u], status[%u] abnormal, run total %u seconds,isResOver=%d,"
              "resThreshHoldChang=%d,restart",
              ulPluginId, ulStatus, ulRun, bResOver ? 1 : 0, bChanged ? 1 : 0);
    CPlugInMgr::ClosePlugIn(ulPluginId, 0);
    if (IsPlugInConfigured(ulPluginId))
        CPlugInMgr::RunPlugIn(ulPluginId, PlugInCnf(ulPluginId));
    else
        AGENT_LOG(DBG, "plugin[%u] not in remote conf, do not run it", ulPluginId);
}

// Admission comes first. A plugin that was not allowed and now is drops to closed, so the default
// branch below restarts it. One the run mode refuses is marked not allowed, and the switch leaves
// it alone. A plugin missing from the remote configuration is forced closed before any sampling.
void CheckOne(uint32_t ulId) {
    tPlugInRunStatus& S = PlugInStatus(ulId);
    const tPlugInCnf& C = PlugInCnf(ulId);
    const tPlugInMono& M = PlugInMono(ulId);
    const uint32_t ulNow = g_ulSysTime;
    // Heartbeat and fork ages use this monotonic clock; ulNow, the wall time, only stamps
    // ulLastOpTime.
    const uint32_t ulMonoNow = LoopClockMonoSec();
    if (S.ulStatus == PLUGIN_STU_NOT_ALLOWED && RunModeAllows(ulId))
        S.ulStatus = PLUGIN_STU_CLOSED;
    if (!RunModeAllows(ulId))
        S.ulStatus = PLUGIN_STU_NOT_ALLOWED;
    if (!IsPlugInConfigured(ulId)) {
        AGENT_LOG(DBG, "plugin[%u] not in remote conf, do not run it", ulId);
        S.ulStatus = PLUGIN_STU_CLOSED;
        return;
    }
    AGENT_LOG(DBG, "plugin[%u], status[%u]", ulId, S.ulStatus);
    uint32_t ulCpu = 0, ulRssKb = 0;
    // This runs before the switch because it can kill the plugin and set S.ulStatus to CPU_OVER or
    // MEM_OVER. The usage stays zero when sampling fails.
    CPlugInMgr::CheckCpuMemUsedOver(ulId, &ulCpu, &ulRssKb);
    // Length of the last life, from first to last heartbeat in monotonic seconds; for example 100
    // and 700 give 600.
    const uint32_t ulRun = M.ulLastHb - M.ulFirstHb;
    switch (S.ulStatus) {
        case PLUGIN_STU_NORMAL:
            // For example, last heartbeat at 1000, now 1200 and a limit of 180 give 200 > 180, so
            // the plugin turns HB_LOST. It is not restarted in this pass; HB_LOST matches no case,
            // so the next pass restarts it through the default branch.
            if (ulMonoNow - M.ulLastHb > g_ConfMgr.m_stCnf.ulPlunInHBLostTime) {
                S.ulStatus = PLUGIN_STU_HB_LOST;
                S.ulLastOpTime = ulNow;
                AGENT_LOG(ERR, "plugin[%u] lost heart beat. cur_time: %u, last_hb: %u", ulId, ulNow,
                          S.ulLastHbTime);
                SendResOver(ulId, false, false, ulCpu, ulRssKb, 1);
                SendPlugInDevLog("plugin[%u] lost heart beat.", ulId);
            }
            return;
        case PLUGIN_STU_FORKED:
            if (ulMonoNow - M.ulFork > PLUGIN_FORK_HB_TIMEOUT) {
                AGENT_LOG(WARN, "plugin[%u], fork abnormal, restart", ulId);
                // With no pid recorded, the pid is looked up by executable. The CPU baseline and
                // the over-limit counters are reset, so the next sample is not compared against
                // another process's ticks.
                if (S.ulPid == 0) {
                    S.ulPid = FindPidByExe(ulId);
                    S.ulLastSampleTime = 0;
                    S.ullLastCpuTicks = 0;
                    S.ulCpuOverCnt = S.ulMemOverCnt = 0;
                    AGENT_LOG(WARN, "plugin[%u], find pid[%u]", ulId, S.ulPid);
                }
                SendResOver(ulId, false, false, ulCpu, ulRssKb, 2);
                Restart(ulId, S.ulStatus, ulRun, false, false);
            }
            return;
        case PLUGIN_STU_INVALID:
        case PLUGIN_STU_NOT_ALLOWED:
            return;
        case PLUGIN_STU_CPU_OVER:
        case PLUGIN_STU_MEM_OVER: {
            // A plugin killed for resources is restarted at once when the limit it was killed
            // under has since changed in the configuration, for example a CPU limit of 50 at the
            // kill and 80 now.
            const bool bChanged = S.ulStatus == PLUGIN_STU_CPU_OVER
                                      ? C.ulCpuRatioLimit != S.ulCpuLimitAtKill
                                      : C.ulMemUseLimit != S.ulMemLimitAtKill;
            if (bChanged) {
                Restart(ulId, S.ulStatus, ulRun, true, true);
            } else if (ulRun < PLUGIN_RES_OVER_HOLD) {
                AGENT_LOG(DBG,
                          "plugin[%u], status[%u], res over and only a short run last time(%us), "
                          "no restart",
                          ulId, S.ulStatus, ulRun);
            } else {
                Restart(ulId, S.ulStatus, ulRun, true, false);
            }
            return;
        }
        default:  // 0, 2, 3, 7
            // Any status not matched above, such as closed or HB_LOST, is restarted.
            Restart(ulId, S.ulStatus, ulRun, false, false);
            return;
    }
}

}  // namespace

void CPlugInMgr::ResetCheckTime() {
    s_ulLastCheckTime = 0;
}

// Passes are throttled to one per PLUGIN_CHECK_INTERVAL monotonic seconds. For example, with the
// last pass at 500 and an interval of 60, a call at 540 returns and one at 560 runs.
void CPlugInMgr::CheckStatus() {
    const uint32_t ulMonoNow = LoopClockMonoSec();
    if (s_ulLastCheckTime != 0 && ulMonoNow - s_ulLastCheckTime < PLUGIN_CHECK_INTERVAL)
        return;
    s_ulLastCheckTime = ulMonoNow;
    for (uint32_t ulId = PLUGIN_FIRST_ID; ulId <= PLUGIN_LAST_ID; ++ulId) CheckOne(ulId);
}

// Derives a per-second CPU figure from the previous sample and counts consecutive samples over
// each limit. More than RESOURCE_MAX_OT_TIMES in a row closes the plugin, records the limit in
// force and reports it. CPU is checked before memory, so one sample kills for at most one reason.
void CPlugInMgr::CheckCpuMemUsedOver(uint32_t ulId, uint32_t* pulCpu, uint32_t* pulRssKb) {
    tPlugInRunStatus& S = PlugInStatus(ulId);
    const tPlugInCnf& C = PlugInCnf(ulId);
    const uint32_t ulNow = LoopClockMonoSec();
    uint64_t ullTicks = 0;
    uint32_t ulRssKb = 0;
    // A failed read leaves the caller's outputs and the previous sample untouched.
    if (GetProcCpuAndRSS(ulId, S.ulPid, &ullTicks, &ulRssKb) != AG_RT_OK)
        return;
    const uint64_t ullSpan = AbsDiff(ulNow, S.ulLastSampleTime);
    // For example, 3000 ticks now and 1800 before, 60 seconds apart, give 20. A zero span gives 0
    // instead of a division by zero.
    const uint64_t ullCpu = ullSpan == 0 ? 0 : (ullTicks - S.ullLastCpuTicks) / ullSpan;
    const uint32_t ulCpu = static_cast<uint32_t>(ullCpu);
    *pulCpu = ulCpu;
    *pulRssKb = ulRssKb;
    // An over sample adds one, and any sample within the limit resets the count, so only
    // consecutive overs count.
    if (ullCpu > C.ulCpuRatioLimit) {
        AGENT_LOG(ERR, "plugin_id[%u], cpu over limit once: %u > %u", ulId, ulCpu,
                  C.ulCpuRatioLimit);
        ++S.ulCpuOverCnt;
    } else {
        S.ulCpuOverCnt = 0;
    }
    // The limit is scaled by 1024 to compare with RSS in kilobytes. It is widened to 64 bits so it
    // cannot wrap; a limit of 100 trips above 102400.
    if (uint64_t{ulRssKb} > uint64_t{C.ulMemUseLimit} * 1024) {
        AGENT_LOG(ERR, "[plugin_id[%u], mem over limit once: %u > %u", ulId, ulRssKb,
                  C.ulMemUseLimit);
        ++S.ulMemOverCnt;
    } else {
        S.ulMemOverCnt = 0;
    }
    AGENT_LOG(TRACE, "plugin_id[%u], mem[%u], cpu_ratio[%u]", ulId, ulRssKb, ulCpu);
    if (S.ulCpuOverCnt > RESOURCE_MAX_OT_TIMES) {
        AGENT_LOG(ERR,
                  "[ulCpuRatioLimit=%u, plugin_id[%u], cpu over limit %u > "
                  "RESOURCE_MAX_OT_TIMES. kill",
                  C.ulCpuRatioLimit, ulId, S.ulCpuOverCnt);
        ClosePlugIn(ulId, 0);
        S.ulStatus = PLUGIN_STU_CPU_OVER;
        // CheckOne compares this kill-time limit with the configuration to decide an immediate
        // restart.
        S.ulCpuLimitAtKill = C.ulCpuRatioLimit;
        SendResOver(ulId, true, false, ulCpu, ulRssKb, 0);
        ++g_StatusMgr.stMonitor.ulCpuOverTimes;
    } else if (S.ulMemOverCnt > RESOURCE_MAX_OT_TIMES) {
        AGENT_LOG(ERR,
                  "[pstPlugInCnf->ulMemUseLimit=%u, plugin_id[%u], mem over limit > "
                  "RESOURCE_MAX_OT_TIMES. kill",
                  C.ulMemUseLimit, ulId);
        ClosePlugIn(ulId, 0);
        S.ulStatus = PLUGIN_STU_MEM_OVER;
        S.ulMemLimitAtKill = C.ulMemUseLimit;
        SendResOver(ulId, false, true, ulCpu, ulRssKb, 0);
        ++g_StatusMgr.stMonitor.ulMemOverTimes;
    }
    // The baseline moves forward on every successful sample, including one that killed the plugin.
    S.ulLastSampleTime = ulNow;
    S.ullLastCpuTicks = ullTicks;
}
