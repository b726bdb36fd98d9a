// CService: one unit of work (answering a request, relaying a plugin
// message, a conversation with the server) that lives in a numbered session
// of the service manager from creation until it finishes. Services are built
// in place in the factory pool; Release hands a service back to its factory.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "service_action.h"
#include "service_lock.h"

namespace SEC {

class CServiceFactory;

enum {
    SERVICE_TYPE_SOCKET = 0,      // a package that arrived on a socket
    SERVICE_TYPE_INNER = 1,       // an internal message the agent sends itself
    SERVICE_TYPE_DATA_CACHE = 2,  // a package replayed from the data cache
};

// The creation context handed to CreateService and copied into the service.
struct ServiceContext {
    int32_t iType;                  // SERVICE_TYPE_*
    int32_t iSocket;                // descriptor the package came on, 0 otherwise
    uint32_t ulConnSerial;          // its connection's serial (socket framework), 0 otherwise
    int32_t iAddrName;              // socket framework name of the socket
    struct sockaddr_in stPeerAddr;  // sender of a datagram, zero otherwise
    const char* pPkg;               // caller's bytes, valid only during creation
    int32_t iPkgLen;
};

class CService : public CAction {
public:
    CService() = default;
    ~CService() override = default;

    // Copy what is needed from pContext->pPkg: it is cleared afterwards.
    virtual bool OnInit(ServiceContext* pContext) = 0;
    // Called just before a service taken from the wake-up queue runs.
    virtual void OnWakeUp() {}
    virtual void OnSleep() {}

    bool Init(const ServiceContext* pContext);
    // Hands the service back to its factory; the object is gone afterwards.
    void Release();
    void SetFactory(CServiceFactory* pSvcFactory);
    CServiceFactory* GetFactory() const { return m_pSvcFactory; }

    // iSleepMs < 0: sleep without limit.
    void Sleep(int iSleepMs);
    bool IsSleep() const { return m_iSleepMs != 0; }
    void ClearSleep() { m_iSleepMs = 0; }
    int GetSleepMs() const { return m_iSleepMs; }

    // Only during OnInit. True when granted, or when queued and the service
    // now sleeps (iSleepMs != 0) until the lock is granted; false when
    // refused, or queued with iSleepMs 0 (the wait is cancelled). A false
    // answer makes the manager free the service after OnInit.
    bool LockRead(uint32_t dwKey, int iSleepMs);
    bool LockWrite(uint32_t dwKey, int iSleepMs);

    bool IsInitOk() const { return m_bInitOk; }
    bool IsLockFailed() const { return m_bLockFailed; }
    const ServiceContext& GetContext() const { return m_stContext; }
    CServiceLock& GetLock() { return m_lock; }

private:
    bool LockKey(uint32_t dwKey, bool bRead, int iSleepMs);

    bool m_bInitOk = false;
    CServiceFactory* m_pSvcFactory = nullptr;
    ServiceContext m_stContext = {};
    int32_t m_iSleepMs = 0;
    bool m_bLockFailed = false;
    CServiceLock m_lock;
    bool m_bIniting = false;
};

}  // namespace SEC
