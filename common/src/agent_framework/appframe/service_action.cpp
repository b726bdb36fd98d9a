/*
 * Runs a state-driven action. Run and NotifyTimeout are the two entry events, and each is
 * forwarded first to an unfinished child action; otherwise the action dispatches on m_iStat to
 * OnStart, ProcAction or, once finished, OnFinish. Handlers move state through Go2Stat and end
 * through Finish, and a nonzero handler return finishes the action with that code. EndEvent makes
 * sure OnFinish runs in the same event that finished the action.
 */
#include "agent_framework/appframe/service_action.h"

#include <cstdio>
#include <cstring>

#include "agent_framework/appframe/agent_log.h"

namespace SEC {

CAction::CAction()
    : m_iStat(SYS_STAT_START),
      m_szStatName("SYS_STAT_START"),
      m_iTimeoutMs(0),
      m_iResult(0),
      m_iSessId(-1),
      m_bRun(false),
      m_bFinProcess(false),
      m_pChildAction(nullptr) {}

void CAction::OnTimeout() {
    Finish(-1);
}

// Reached for any state no subclass handles, and its -1 finishes the action.
int CAction::ProcAction() {
    AGENT_LOG(ERR, "some err happen, curr stat is %d:%s", m_iStat, m_szStatName);
    return -1;
}

void CAction::SetStat(int iStat, const char* szStatName, int iTimeoutMs) {
    m_iStat = iStat;
    // Called twice per relayed package: a plain bounded copy, not snprintf.
    const char* psz = szStatName ? szStatName : "";
    const size_t uLen = strnlen(psz, sizeof(m_szStatName) - 1);
    memcpy(m_szStatName, psz, uLen);
    m_szStatName[uLen] = '\0';
    m_iTimeoutMs = iTimeoutMs;
}

void CAction::Go2Stat(int iStat, const char* szStatName, int iTimeoutMs) {
    // Only positive state numbers are accepted; any other value leaves the state unchanged.
    if (!AGENT_ASSERT(iStat > 0))
        return;
    SetStat(iStat, szStatName, iTimeoutMs);
}

void CAction::Finish(int iResult) {
    AGENT_ASSERT(!m_pChildAction);
    m_pChildAction = nullptr;
    m_iResult = iResult;
    SetStat(SYS_STAT_FINISH, "SYS_STAT_FINISH", 0);
}

void CAction::SetSessId(int iSessId) {
    if (!AGENT_ASSERT(iSessId >= 0) || !AGENT_ASSERT(m_iSessId < 0))
        return;
    m_iSessId = iSessId;
}

// The timeout of the innermost running child is used, and a non-positive value is returned as 0.
int CAction::GetTimeout() const {
    if (m_pChildAction)
        return m_pChildAction->GetTimeout();
    return m_iTimeoutMs > 0 ? m_iTimeoutMs : 0;
}

void CAction::DispatchStat() {
    int iRet;
    switch (m_iStat) {
        case SYS_STAT_START:
            iRet = OnStart();
            break;
        case SYS_STAT_FINISH:
            OnFinish(m_iResult);
            m_bFinProcess = true;
            // The session is released so that SetSessId can set an id again.
            m_iSessId = -1;
            iRet = 0;
            break;
        default:
            iRet = ProcAction();
            break;
    }
    if (iRet != 0 && !IsFin())
        Finish(iRet);
}

bool CAction::BeginEvent() {
    if (!AGENT_ASSERT(!m_bFinProcess))
        return false;
    AGENT_ASSERT(!m_bRun);
    return true;
}

// OnFinish runs once: the second dispatch happens only when the handler just
// finished the action, not when it was already finished on entry.
bool CAction::EndEvent() {
    if (IsFin() && !m_bFinProcess)
        DispatchStat();
    m_bRun = false;
    return true;
}

bool CAction::Run() {
    if (!BeginEvent())
        return false;
    if (m_pChildAction) {
        const bool bRet = m_pChildAction->Run();
        // While the child is running the parent is not dispatched; once the child finishes, the
        // parent continues in the same call.
        if (!m_pChildAction->IsFin())
            return bRet;
        m_pChildAction = nullptr;
    }
    m_bRun = true;
    BeforeProc();
    DispatchStat();
    return EndEvent();
}

bool CAction::NotifyTimeout() {
    if (!BeginEvent())
        return false;
    if (m_pChildAction) {
        const bool bRet = m_pChildAction->NotifyTimeout();
        if (!m_pChildAction->IsFin())
            return bRet;
        m_pChildAction = nullptr;
        // A child ended by the timeout hands control back to the parent as a normal Run, not as a
        // timeout.
        return Run();
    }
    m_bRun = true;
    BeforeProc();
    AGENT_ASSERT(!IsFin());
    OnTimeout();
    return EndEvent();
}

bool CAction::RunChildAction(CAction* pAction) {
    if (!AGENT_ASSERT(pAction))
        return false;
    // The child inherits the parent's session when it has none of its own.
    if (pAction->m_iSessId < 0 && m_iSessId >= 0)
        pAction->SetSessId(m_iSessId);
    const bool bRet = pAction->Run();
    if (!pAction->IsFin())
        m_pChildAction = pAction;
    return bRet;
}

}  // namespace SEC
