/*
 * Wraps one service's hold on a shared lock resource. Bind sets the resource and owner, and Lock
 * records a non-zero key and asks the resource for read or write access. Unlock or CancelWait
 * hands the lock back and clears the key, and the destructor releases whatever is still held or
 * awaited.
 */
#include "agent_framework/appframe/service_lock.h"

#include "agent_framework/appframe/agent_log.h"
#include "agent_framework/appframe/lock_resource.h"

namespace SEC {

CServiceLock::~CServiceLock() {
    if (IsLocked())
        Unlock();
    else if (IsWait())
        CancelWait();
}

void CServiceLock::Bind(CLockResource* pResource, CService* pService) {
    m_pResource = pResource;
    m_pService = pService;
}

bool CServiceLock::Lock(uint32_t dwKey, bool bRead) {
    if (!AGENT_ASSERT(dwKey != 0) || !AGENT_ASSERT(m_iLockState == LOCK_INIT) ||
        !AGENT_ASSERT(m_dwCurrKey == 0) || !AGENT_ASSERT(m_pResource) || !AGENT_ASSERT(m_pService))
        return false;
    m_dwCurrKey = dwKey;
    if (m_pResource->TryLock(this, bRead))
        return true;
    m_dwCurrKey = 0;  // refused: nothing is held or awaited
    return false;
}

void CServiceLock::Unlock() {
    if (!AGENT_ASSERT(IsLocked()))
        return;
    m_pResource->UnLock(this);
    m_dwCurrKey = 0;
}

void CServiceLock::CancelWait() {
    if (!AGENT_ASSERT(IsWait()))
        return;
    m_pResource->CancelWait(this);
    m_dwCurrKey = 0;
}

}  // namespace SEC
