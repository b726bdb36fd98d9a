// CServiceManager: the session table of running services. It creates a
// service in a free session, runs it when an event for its session arrives,
// wakes services whose lock was granted, and times out services whose state
// has waited too long. Single-threaded: everything runs on the loop thread.
//
// Nothing is allocated after Init: the session table, the wake-up queue, the
// lock table and the service pool are all sized from the session capacity.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "lock_resource.h"
#include "agent_framework/util/sess_center.h"
#include "service.h"

namespace SEC {

class CServiceFactory;

struct SessData {
    CService* pService;  // lives in the factory pool; not owned
    bool bSchedule;      // queued for wake-up
};

struct ScheData {
    int32_t iSessId;
};

class CServiceManager : public CLockResourceObserver {
public:
    static CServiceManager* Instance();

    CServiceManager() = default;

    // ulMaxSessCnt, ulSessTimeout (ms) and ulMaxCheckTimeoutCnt (0: no limit).
    bool Init(int iMaxSessCnt, int iSessTimeoutMs, int iMaxCheckTimeoutCountOnce);

    // A new, initialised service that has not run yet; null when no session
    // or chunk is free or the service refused its context.
    CService* CreateService(CServiceFactory* pFactory, const ServiceContext* pContext);
    // Runs the session's service once, then every service queued for wake-up.
    bool RunService(int iSessId);
    // Creates a service and runs its first state: the one way a service
    // starts (a request, an internal message, a cached package). The new
    // session goes to *piSess, when given, before the service runs: a service
    // may finish within its first run and clear what its starter keeps.
    // False for a null factory or when no service could be created.
    bool StartService(CServiceFactory* pFactory, const ServiceContext* pContext,
                      int* piSess = nullptr);
    CService* GetService(int iSessId);
    // Finishes (OnFinish(-1)) and frees a session from outside.
    void ReleaseService(int iSessId);
    // Releases every live service, as ReleaseService does, at process exit;
    // returns how many there were. O(sessions).
    int ReleaseAllServices();
    // Wakes queued services, then times out late sessions, oldest first.
    void CheckTimeout();

    int GetServiceCount() const { return m_sessTable.GetUsedCnt(); }
    int GetFreeServiceCount() const { return m_sessTable.GetFreeCnt(); }

    int OnAwake(CServiceLock* pLock) override;

private:
    bool ImpRunService(int iSessId);
    bool Schedule();
    bool AddSchedule(int iSessId);
    int OnCheckSessTimeout(int iSessId);
    void FreeSession(int iSessId, CService* pService);

    static int s_OnCheckSessTimeout(SessCenter<SessData>* pTable, int iIdx, void* pUserData);
    static int s_CheckSchedule(SessCenter<ScheData>* pTable, int iIdx, void* pUserData);

    CLockResource m_lockResource;
    SessCenter<SessData> m_sessTable;
    SessCenter<ScheData> m_scheQueue;
    struct timeval m_stNow = {};
    int32_t m_iSessTimeout = 0;
    int32_t m_iMaxCheckTimeoutCountOnce = 0;
    int32_t m_iScheIdx = -1;
};

}  // namespace SEC
