/*
 * Runs services as sessions in a fixed-size table. CreateService takes a slot and a service from
 * its factory, binds the service's lock to the shared lock resource and initialises it; RunService
 * runs it once and then drains the wake-up queue. OnAwake queues a sleeping service's session, and
 * Schedule wakes and reruns one queued session per call. CheckTimeout drains that queue, then
 * walks sessions by time stamp, ending expired sleepers and notifying services past their timeout.
 */
#include "agent_framework/appframe/service_manager.h"

#include "agent_framework/appframe/agent_log.h"
#include "agent_framework/util/service_factory.h"

namespace SEC {

CServiceManager* CServiceManager::Instance() {
    static CServiceManager s_manager;
    return &s_manager;
}

// Every pool (services, lock resource, wake-up queue, sessions) is sized by iMaxSessCnt; the
// result is true only if the lock resource and both tables start.
bool CServiceManager::Init(int iMaxSessCnt, int iSessTimeoutMs, int iMaxCheckTimeoutCountOnce) {
    if (iSessTimeoutMs <= 0 || iMaxSessCnt <= 0) {
        AGENT_LOG(ERR, "param inval");
        return false;
    }
    // Without a pool every later CreateService fails; start-up goes on.
    const bool bRet = CServiceFactory::InitFactory(iMaxSessCnt);
    AGENT_ASSERT(bRet);
    m_iSessTimeout = iSessTimeoutMs;
    m_iMaxCheckTimeoutCountOnce = iMaxCheckTimeoutCountOnce;
    return m_lockResource.Init(iMaxSessCnt, this) &&
           m_scheQueue.Init(static_cast<uint32_t>(iMaxSessCnt)) &&
           m_sessTable.Init(static_cast<uint32_t>(iMaxSessCnt));
}

// Release hands the service back before its session slot is freed; pService is null when no
// service was allocated yet.
void CServiceManager::FreeSession(int iSessId, CService* pService) {
    if (pService)
        pService->Release();
    m_sessTable.FreeSess(iSessId);
}

CService* CServiceManager::CreateService(CServiceFactory* pFactory,
                                         const ServiceContext* pContext) {
    const int iSessId = m_sessTable.AllocSess();
    if (iSessId < 0) {
        AGENT_LOG(ERR, "session pool alloc failed!");
        return nullptr;
    }
    // The slot is then cleared of whatever a previous session left in it, such as its service
    // pointer and schedule flag.
    SessData* pData = m_sessTable.GetSess(iSessId);
    *pData = SessData{};
    CService* pService = AGENT_ASSERT(pFactory) ? pFactory->AllocService() : nullptr;
    if (!pService) {
        AGENT_LOG(ERR, "servcie pool alloc failed!");
        FreeSession(iSessId, nullptr);
        return nullptr;
    }
    pService->SetSessId(iSessId);
    pData->pService = pService;
    // Binding before Init lets Init take locks through the manager's lock resource.
    pService->GetLock().Bind(&m_lockResource, pService);

    if (!pService->Init(pContext)) {
        AGENT_LOG(ERR, "servcie init failed!");
        FreeSession(iSessId, pService);
        return nullptr;
    }
    // When the service reports a failed lock after Init, it is finished with -1 and its session
    // freed, so the caller gets null as for any other failure.
    if (pService->IsLockFailed()) {
        AGENT_LOG(INFO, "servcie init failed, lock failed!");
        pService->Finish(-1);
        FreeSession(iSessId, pService);
        return nullptr;
    }
    return pService;
}

CService* CServiceManager::GetService(int iSessId) {
    SessData* pData = m_sessTable.GetSess(iSessId);
    return pData ? pData->pService : nullptr;
}

bool CServiceManager::ImpRunService(int iSessId) {
    CService* pService = GetService(iSessId);
    if (!pService) {
        AGENT_LOG(ERR, "service with sess id %d not fount", iSessId);
        return false;
    }
    // A sleeping service waits to be woken through OnAwake or to time out, so it is not run; true
    // still tells the caller that the session exists.
    if (pService->IsSleep())
        return true;
    pService->Run();
    // The timeout of the state the service is now in counts from here.
    m_sessTable.RefreshSessTime(iSessId);
    // A finished service is freed here, so callers must not use the session id after this returns.
    if (pService->IsFin())
        FreeSession(iSessId, pService);
    return true;
}

bool CServiceManager::StartService(CServiceFactory* pFactory, const ServiceContext* pContext,
                                   int* piSess) {
    CService* pService = pFactory != nullptr ? CreateService(pFactory, pContext) : nullptr;
    if (pService == nullptr)
        return false;
    if (piSess != nullptr)
        *piSess = pService->GetSessId();
    const bool bRet = RunService(pService->GetSessId());
    AGENT_ASSERT(bRet);
    return true;
}

bool CServiceManager::RunService(int iSessId) {
    if (!ImpRunService(iSessId))
        return false;
    // Each Schedule call wakes and runs one queued service; that run may queue more, so the loop
    // goes on until the queue is empty.
    while (Schedule()) {
    }
    return true;
}

void CServiceManager::ReleaseService(int iSessId) {
    CService* pService = GetService(iSessId);
    if (!pService)
        return;
    // Finishing with -1 and running once more lets the service handle its end before it is
    // released.
    pService->Finish(-1);
    pService->Run();
    FreeSession(iSessId, pService);
}

int CServiceManager::ReleaseAllServices() {
    // Used plus free counts give the table's slot count, so every session id is visited once.
    const int iSlots = m_sessTable.GetUsedCnt() + m_sessTable.GetFreeCnt();
    int iReleased = 0;
    for (int i = 0; i < iSlots; ++i) {
        if (GetService(i) == nullptr)
            continue;
        ReleaseService(i);
        ++iReleased;
    }
    return iReleased;
}

int CServiceManager::OnAwake(CServiceLock* pLock) {
    if (AGENT_ASSERT(pLock && pLock->GetService()))
        AddSchedule(pLock->GetService()->GetSessId());
    return 0;
}

bool CServiceManager::AddSchedule(int iSessId) {
    SessData* pData = m_sessTable.GetSess(iSessId);
    if (!AGENT_ASSERT(pData && pData->pService))
        return false;
    AGENT_ASSERT(pData->pService->IsSleep());
    AGENT_ASSERT(pData->pService->GetSessId() == iSessId);
    // A session is queued at most once; a second wake-up before it runs is refused.
    if (!AGENT_ASSERT(!pData->bSchedule))
        return false;
    pData->pService->ClearSleep();
    pData->bSchedule = true;
    const int iNode = m_scheQueue.AllocSess();
    if (iNode < 0) {
        AGENT_LOG(ERR, "alloc schedule node failed");
        return false;
    }
    m_scheQueue.GetSess(iNode)->iSessId = iSessId;
    return true;
}

int CServiceManager::s_CheckSchedule(SessCenter<ScheData>*, int iIdx, void* pUserData) {
    // Records the index of the node the walk hands over first and stops, so Schedule takes one
    // node per call.
    static_cast<CServiceManager*>(pUserData)->m_iScheIdx = iIdx;
    return SESS_CHECK_STOP;
}

bool CServiceManager::Schedule() {
    m_iScheIdx = -1;
    m_scheQueue.CheckSessTimeout(s_CheckSchedule, this, 0);
    if (m_iScheIdx < 0)
        return false;
    const int iSessId = m_scheQueue.GetSess(m_iScheIdx)->iSessId;
    // The node is freed before the service runs, so that run may queue the same session again.
    m_scheQueue.FreeSess(m_iScheIdx);
    CService* pService = GetService(iSessId);
    if (!pService) {
        AGENT_LOG(ERR, "service with sess id %d not fount", iSessId);
        return false;
    }
    pService->OnWakeUp();
    ImpRunService(iSessId);
    return true;
}

void CServiceManager::CheckTimeout() {
    while (Schedule()) {
    }
    // The time is read once per pass, so every session in the walk is measured against the same
    // moment.
    SvcNow(&m_stNow);
    m_sessTable.CheckSessTimeout(s_OnCheckSessTimeout, this, m_iMaxCheckTimeoutCountOnce);
}

int CServiceManager::s_OnCheckSessTimeout(SessCenter<SessData>*, int iIdx, void* pUserData) {
    return static_cast<CServiceManager*>(pUserData)->OnCheckSessTimeout(iIdx);
}

int CServiceManager::OnCheckSessTimeout(int iSessId) {
    CService* pService = GetService(iSessId);
    if (!AGENT_ASSERT(pService))
        return SESS_CHECK_FREE;
    const int iDiffMs = static_cast<int>(SvcDiffMs(m_sessTable.GetSessTime(iSessId), m_stNow));

    if (pService->IsSleep()) {
        const int iSleepMs = pService->GetSleepMs();
        // A negative sleep limit means sleeping without end. Otherwise a sleeper is kept until the
        // time since its last stamp passes the limit: with a 500 ms limit and 600 ms gone, it is
        // finished and freed.
        if (iSleepMs < 0 || iDiffMs <= iSleepMs)
            return SESS_CHECK_KEEP;
        AGENT_LOG(INFO,
                  "service is free becaurse sleep timeout is over, service_id=%d, diff "
                  "timems=%d>%d",
                  iSessId, iDiffMs, iSleepMs);
        pService->Finish(-1);
        pService->Release();
        return SESS_CHECK_FREE;
    }

    // A service timeout of zero or less falls back to the common one given to Init.
    const int iTimeout = pService->GetTimeout() > 0 ? pService->GetTimeout() : m_iSessTimeout;
    // The walk relies on the used list being ordered by time stamp, oldest
    // first (every stamp moves its session to the head). Once a session
    // under a timeout no longer than the common one has not run out, no newer
    // session under the common timeout can have: the walk stops there. A
    // newer session with a shorter timeout of its own is then found by a
    // later walk only; a session with a longer one tells nothing about the
    // sessions after it, so the walk goes on past it.
    if (iDiffMs <= iTimeout)
        return iTimeout <= m_iSessTimeout ? SESS_CHECK_STOP : SESS_CHECK_KEEP;
    pService->NotifyTimeout();
    // A service still running after the notice gets a fresh stamp and so a full timeout again.
    if (!pService->IsFin())
        return SESS_CHECK_REFRESH;
    pService->Release();
    return SESS_CHECK_FREE;
}

}  // namespace SEC
