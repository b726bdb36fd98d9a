// The loop handler of the agent main object: the agent clock, the process
// state and the conversations the state calls for. Every duty here costs a
// few comparisons when nothing is due.
#include <cstdlib>

#include "agent_base.h"
#include "agent_clock.h"
#include "agent_hooks.h"
#include "agent_framework/appframe/agent_log.h"
#include "common_helpers.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/conn_services.h"
#include "agent/conn/inner_svc_msg.h"
#include "base/result_codes.h"
#include "agent_framework/appframe/service_manager.h"
#include "status_mgr.h"
#include "timer_wheel.h"

namespace {

// CleanTmpFile runs once AbsDiff of the agent clock and m_ulLastCleanTmp exceeds this, that is at
// 43200 seconds or more.
constexpr uint32_t kTmpCleanInterval = 43199;  // more than this: clean again
constexpr uint32_t kGetCnfRetry = 60;
constexpr uint32_t kLbRefreshInterval = 3600;
constexpr uint32_t kDefaultHbInterval = 30;
constexpr uint32_t kMaxHbInterval = 1000;
constexpr uint32_t kGConfSpread = 1800;
constexpr uint32_t kGConfInterval = 3600;
constexpr uint32_t kClockLogInterval = 60;
constexpr uint32_t kSmartNicInterval = 1800;
// Passed to InitTimerWheel on the first clock update only.
constexpr uint32_t kTimerWheelSize = 1000;

}  // namespace

// Setting m_bClockBase turns on the clock trace and the smart-NIC refresh in UpdateSysTime; the
// timer wheel runs with or without it.
void CAgentBase::SetServerClockBase(uint32_t ulServerSec, uint32_t ulMonoSec, uint64_t ullMonoMs) {
    m_bClockBase = true;
    LoopClockSetServerBase(ulServerSec, ulMonoSec, ullMonoMs);
}

// UpdateSysTime runs first so every later step of this turn reads the same g_ulSysTime, and the
// status is refreshed before CheckProcStatus branches on it. Heartbeats need both a valid session
// key and a nonzero agent id.
int CAgentBase::HandleLoop() {
    UpdateSysTime();
    g_StatusMgr.RefreshStatus();
    CheckProcStatus();
    SEC::CServiceManager::Instance()->CheckTimeout();
    if (g_StatusMgr.bSKeyOk && g_ConfMgr.m_stCnf.ulAgentId != 0)
        ScheduleHeartBeat();
    CheckDirMode();
    if (g_StatusMgr.ulProcStatus == PROC_STU_NORMAL)
        RunNormalDuties();
    if (AbsDiff(g_ulSysTime, m_ulLastCleanTmp) > kTmpCleanInterval)
        CleanTmpFile();

    AgentHooks().pfnCheckAgentResource();
    CheckLocalIpAndMac();
    CheckGConfAction();
    ReloadSpEnv();
    CheckBindCoreConfig();
    CheckUnixSocket();
    return 0;
}

// Runs only while the process status is normal. The first-start flag is set before
// pfnReportAgentStart is called, so the start is reported at most once per process run.
void CAgentBase::RunNormalDuties() {
    const tAgentHooks& stHooks = AgentHooks();
    if (!g_StatusMgr.bFirstStartReported) {
        g_StatusMgr.bFirstStartReported = true;
        AGENT_LOG(WARN, "agent first started[%u]", g_StatusMgr.ulStartTime);
        stHooks.pfnReportAgentStart();
    }
    stHooks.pfnCheckPlugins();
    stHooks.pfnSchedPluginTasks();
    CheckHbAction();
    stHooks.pfnSendOpLogs(false);
    stHooks.pfnReportDataStat();
    stHooks.pfnSendCachedData();
    CheckListenFile();
    stHooks.pfnReportPluginInfo();
    stHooks.pfnRunModeDuty();
    stHooks.pfnUpdateCgroup();
}

void CAgentBase::UpdateSysTime() {
    // The loop took the snapshot at the start of this turn.
    LoopClockUpdateAgent();
    if (m_bClockBase) {
        if (IsDue(m_stClockLogIv, kClockLogInterval)) {
            AGENT_LOG(TRACE, "[sys_sec:fix_sec][%u:%u], [sys_msec:fix_msec][%llu:%llu]",
                      static_cast<uint32_t>(g_stLoopClock.ullHostMs / 1000), g_ulSysTime,
                      static_cast<unsigned long long>(g_stLoopClock.ullHostMs),
                      static_cast<unsigned long long>(g_ullSysTime64));
        }
        if (IsDue(m_stSmartNicIv, kSmartNicInterval))
            AgentHooks().pfnRefreshSmartNic();
    }
    // The wheel runs on every clock, with or without a server base, so that
    // one-shot timers fire before the first heartbeat answer too.
    if (!m_bClockStarted) {
        // First turn only: the wheel is created, and the start time and last-normal time take the
        // first agent clock value. The abnormal-state limit is therefore measured from start-up,
        // not from zero.
        m_bClockStarted = true;
        if (InitTimerWheel(kTimerWheelSize) != 0)
            AGENT_LOG(ERR, "init timer wheel failed");
        g_StatusMgr.ulLstNormalTime = g_ulSysTime;
        g_StatusMgr.ulStartTime = g_ulSysTime;
    }
    RunTimers();
}

// In the normal state it refreshes the last-normal time and schedules the load-balancer refresh.
// In any other state it checks how long the agent has been abnormal and then drives that state's
// next step.
void CAgentBase::CheckProcStatus() {
    const uint32_t ulNow = g_ulSysTime;
    const uint32_t ulStatus = g_StatusMgr.ulProcStatus;

    if (ulStatus == PROC_STU_NORMAL) {
        g_StatusMgr.ulLstNormalTime = ulNow;
        if (!g_StatusMgr.bSKeyOk) {
            AGENT_LOG(ERR, "unexpect err. agent status normal, but sKey not ok. exit");
            RequestExit();
        }
        // This fires once now - last exceeds rand + 3600. For example, with last 1000 and rand 500
        // it fires after 5100, so each refresh waits 3600 plus a fresh random 0..3599 seconds.
        if (!m_bLbRefreshInit || AbsDiff(static_cast<int64_t>(ulNow) - m_ulLbRefreshLast,
                                         m_ulLbRefreshRand) > kLbRefreshInterval) {
            m_bLbRefreshInit = true;
            m_ulLbRefreshLast = ulNow;
            m_ulLbRefreshRand = static_cast<uint32_t>(rand()) % kLbRefreshInterval;
            CreateInnerMsg(INNER_SVC_LB_CONF);  // refreshes for kLbRefreshInterval
        }
        return;
    }

    // Any non-normal state lasting past ABNORMAL_STATE_LIMIT seconds since the last normal turn
    // records the exit reason and requests exit.
    if (AbsDiff(ulNow, g_StatusMgr.ulLstNormalTime) > ABNORMAL_STATE_LIMIT) {
        AGENT_LOG(ERR, "from: %s, abnormal state too long, begin exit...",
                  TimeToStr(g_StatusMgr.ulLstNormalTime));
        g_ConfMgr.m_stTmpCnf.ulAgentLastQuitRsn = EXIT_RSN_ABNORMAL_STATE;
        RequestExit();
    }
    switch (ulStatus) {
        case PROC_STU_LB_OK:
            // Once the configuration has arrived the status becomes normal. Until then the
            // get-config message is created at once on the first pass and again each time
            // kGetCnfRetry is due.
            if (g_StatusMgr.bHasGetCnf) {
                AGENT_LOG(WARN, "change proc status: %u", PROC_STU_NORMAL);
                SetProcStatus(PROC_STU_NORMAL);
                AgentHooks().pfnSendDevLog("agent lb adj. become normal");
            } else if (!m_bGetCnfSent || IsDue(m_stGetCnfIv, kGetCnfRetry)) {
                // The retry interval starts counting at this first send.
                if (!m_bGetCnfSent)
                    m_stGetCnfIv = tInterval{true, ulNow};
                m_bGetCnfSent = true;
                CreateInnerMsg(INNER_SVC_GET_CNF);
            }
            break;
        case PROC_STU_EXITING:
            AGENT_LOG(ERR, "begin exit...");
            RequestExit();
            break;
        case PROC_STU_LB_SELECTING:
            // m_bNewLink is consumed here, so each new link starts exactly one selection.
            if (m_bNewLink) {
                m_bNewLink = false;
                // Created (its first state waits for the link), then run at
                // once: the link is up, so the key exchange starts now.
                if (CreateInnerMsg(INNER_SVC_LB_SELECT) == AG_RT_OK)
                    RunInnerMsg(INNER_SVC_LB_SELECT);
            }
            break;
        default:
            break;
    }
}

void CAgentBase::ScheduleHeartBeat() {
    uint32_t ulInterval = GetHbInterval();
    // An interval of 0, or one above kMaxHbInterval, falls back to kDefaultHbInterval; for
    // example, 1200 becomes 30.
    if (ulInterval == 0) {
        ulInterval = kDefaultHbInterval;
    } else if (ulInterval > kMaxHbInterval) {
        AGENT_LOG(ERR,
                  "heart beat interval from backgroup server is too long(%us > %us), use "
                  "default:%d.",
                  ulInterval, kMaxHbInterval, static_cast<int>(kDefaultHbInterval));
        ulInterval = kDefaultHbInterval;
    }
    const uint32_t ulNow = g_ulSysTime;
    // On the first heartbeat turn in the normal state, a heartbeat is sent at once and the
    // interval restarts from now.
    if (g_StatusMgr.ulProcStatus == PROC_STU_NORMAL && !m_bFirstNormalHbSent) {
        AGENT_LOG(WARN, "now send the first hb after become normal");
        m_bFirstNormalHbSent = true;
        m_ulHbLast = ulNow;
        const uint32_t ulRet = CreateInnerMsg(INNER_SVC_HEART_BEAT);
        AGENT_ASSERT(ulRet == AG_RT_OK);
        return;
    }
    if (!m_bHbInit) {
        m_bHbInit = true;
        // This sets a random initial phase. With an interval of 30 and rand()%30 of 12, the first
        // beat comes 18 seconds later, so it always comes within 1..interval seconds.
        m_ulHbLast = ulNow - static_cast<uint32_t>(rand()) % ulInterval;
    }
    if (AbsDiff(ulNow, m_ulHbLast) >= ulInterval) {
        m_ulHbLast = ulNow;
        const uint32_t ulRet = CreateInnerMsg(INNER_SVC_HEART_BEAT);
        AGENT_ASSERT(ulRet == AG_RT_OK);
    }
}

// The pending flag and time are cleared only when the message is created, so a failed create is
// retried on the next normal turn.
void CAgentBase::CheckHbAction() {
    if (g_StatusMgr.ulProcStatus != PROC_STU_NORMAL || !g_StatusMgr.bGCnfUpdtPending ||
        g_ulSysTime < g_StatusMgr.ulGCnfUpdtTime) {
        return;
    }
    if (CreateInnerMsg(INNER_SVC_HEACT_UPDT_GCNF) == AG_RT_OK) {
        g_StatusMgr.bGCnfUpdtPending = false;
        g_StatusMgr.ulGCnfUpdtTime = 0;
        AGENT_LOG(WARN, "start update global cnf.");
    }
}

void CAgentBase::CheckGConfAction() {
    const uint32_t ulNow = g_ulSysTime;
    if (!m_bGConfInit) {
        m_bGConfInit = true;
        m_ulGConfRand = static_cast<uint32_t>(rand()) % kGConfSpread;
        m_ulGConfBase = ulNow;
    }
    // This fires once now - base exceeds kGConfInterval - rand. With rand 1000 it fires after more
    // than 2600 seconds, so each period lies between more than 1801 and more than 3600 seconds.
    if (AbsDiff(static_cast<int64_t>(m_ulGConfRand) + ulNow, m_ulGConfBase) <= kGConfInterval)
        return;
    const uint32_t ulRet = CreateInnerMsg(INNER_SVC_HEACT_UPDT_GCNF);
    if (ulRet != AG_RT_OK) {
        AGENT_LOG(ERR, "create INNER_SVC_HEACT_UPDT_GCNF failed: %u", ulRet);
    } else {
        AGENT_LOG(WARN, "start update global cnf.");
    }
    // The base and random offset are renewed even when the create failed, so a failure waits a
    // whole new period.
    m_ulGConfBase = ulNow;
    m_ulGConfRand = static_cast<uint32_t>(rand()) % kGConfSpread;
}
