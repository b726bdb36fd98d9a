/*
 * Runs one service through its life. Init copies the caller's context and calls OnInit, and
 * Release hands the object back to the factory set by SetFactory. The lock helpers let OnInit take
 * a read or write lock on a key, optionally sleeping until it is granted.
 */
#include "agent_framework/appframe/service.h"

#include "agent_framework/appframe/agent_log.h"
#include "agent_framework/util/service_factory.h"

namespace SEC {

bool CService::Init(const ServiceContext* pContext) {
    if (!AGENT_ASSERT(pContext))
        return false;
    m_stContext = *pContext;
    // m_bIniting marks the only window in which LockKey is allowed, and the package pointer is
    // cleared afterwards so it is not kept past init.
    m_bIniting = true;
    m_bInitOk = OnInit(&m_stContext);
    m_bIniting = false;
    m_stContext.pPkg = nullptr;
    m_stContext.iPkgLen = 0;
    if (!AGENT_ASSERT(GetStat() == SYS_STAT_START))
        Go2Stat(SYS_STAT_START, "SYS_STAT_START");
    return m_bInitOk;
}

void CService::Release() {
    if (m_bInitOk)
        AGENT_ASSERT(IsFin());
    if (!AGENT_ASSERT(m_pSvcFactory))
        return;
    m_pSvcFactory->FreeService(this);
}

void CService::SetFactory(CServiceFactory* pSvcFactory) {
    AGENT_ASSERT(!m_pSvcFactory);
    m_pSvcFactory = pSvcFactory;
}

void CService::Sleep(int iSleepMs) {
    if (!AGENT_ASSERT(m_iSleepMs == 0) || !AGENT_ASSERT(iSleepMs != 0))
        return;
    m_iSleepMs = iSleepMs;
    OnSleep();
}

bool CService::LockRead(uint32_t dwKey, int iSleepMs) {
    return LockKey(dwKey, true, iSleepMs);
}

bool CService::LockWrite(uint32_t dwKey, int iSleepMs) {
    return LockKey(dwKey, false, iSleepMs);
}

bool CService::LockKey(uint32_t dwKey, bool bRead, int iSleepMs) {
    if (!AGENT_ASSERT(m_bIniting)) {
        m_bLockFailed = true;
        return false;
    }
    // A failed Lock is a hard error. Success with IsLocked false means the request is queued: with
    // a sleep time the service waits, and without one the wait is cancelled and the lock fails.
    if (!m_lock.Lock(dwKey, bRead)) {
        m_bLockFailed = true;
        AGENT_LOG(ERR, "lock read failed: %u, free the service", dwKey);
        return false;
    }
    if (m_lock.IsLocked())
        return true;
    if (iSleepMs != 0) {
        Sleep(iSleepMs);
        return true;
    }
    m_lock.CancelWait();
    m_bLockFailed = true;
    return false;
}

}  // namespace SEC
