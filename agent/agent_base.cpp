// Construction, the seams and the small state helpers of the agent main
// object that start-up, the loop and the duties share.
#include "agent_base.h"

#include <unistd.h>

#include "agent_clock.h"
#include "agent_framework/appframe/agent_log.h"
#include "agent_paths.h"
#include "agent/conf/conf_mgr.h"
#include "status_mgr.h"

namespace {

CAgentBase* s_pAgent = nullptr;

}  // namespace

// The last object constructed becomes the one Instance() returns.
CAgentBase::CAgentBase() {
    s_pAgent = this;
}

// Clears the registration only if it still names this object, so destroying an older instance
// leaves a newer one in place; the pid descriptor starts at -1 until opened.
CAgentBase::~CAgentBase() {
    if (s_pAgent == this)
        s_pAgent = nullptr;
    if (m_iPidFd >= 0)
        close(m_iPidFd);
}

CAgentBase* CAgentBase::Instance() {
    return s_pAgent;
}

CConnRoute& CAgentBase::Route() {
    static CConnRoute s_oRoute;
    return s_oRoute;
}

// An unchanged status returns early, so the state time is not reset; leaving NORMAL re-arms the
// first normal heartbeat, and entering LB_OK re-arms the get-configuration message.
void CAgentBase::SetProcStatus(uint32_t ulNewStatus) {
    const uint32_t ulOld = g_StatusMgr.ulProcStatus;
    if (ulOld == ulNewStatus)
        return;
    AGENT_LOG(WARN, "agent ulProcStatus turn from %u to %u(%s)", ulOld, ulNewStatus,
              ProcStatusName(ulNewStatus));
    g_StatusMgr.ulProcStatus = ulNewStatus;
    g_StatusMgr.ulLstNormalTime = g_ulSysTime;
    if (ulOld == PROC_STU_NORMAL)
        m_bFirstNormalHbSent = false;
    if (ulNewStatus == PROC_STU_LB_OK)
        m_bGetCnfSent = false;
}

uint32_t CAgentBase::AbsDiff(int64_t llA, int64_t llB) {
    const int64_t llDiff = llA - llB;
    return static_cast<uint32_t>(llDiff < 0 ? -llDiff : llDiff);
}

// With ulSecs 300 and ulLast 1000, now 1299 gives false and 1300 gives true with ulLast 1300;
// after a clock step back to 600 it is also true.
bool CAgentBase::IsDue(tInterval& stIv, uint32_t ulSecs) {
    if (!stIv.bStarted) {
        stIv.bStarted = true;
        stIv.ulLast = g_ulSysTime;
        return false;
    }
    if (AbsDiff(g_ulSysTime, stIv.ulLast) < ulSecs)
        return false;
    stIv.ulLast = g_ulSysTime;
    return true;
}

std::string CAgentBase::InstallPath(const char* pszInstallPath) const {
    return RebaseInstallPath(pszInstallPath, g_ConfMgr.Paths().szBaseDir);
}
