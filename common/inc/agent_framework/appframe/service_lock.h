// CServiceLock: a service's handle on a read/write lock of a numeric key in
// the lock resource. Locks order services on the one loop thread; they are
// not thread locks. A handle holds or waits for at most one key and gives it
// back when it is destroyed.
#pragma once

#include <cstdint>

namespace SEC {

class CLockResource;
class CService;

enum {
    LOCK_INIT = 0,
    LOCK_WAIT = 1,
    LOCK_LOCKED = 2,
};

class CServiceLock {
public:
    CServiceLock() = default;
    ~CServiceLock();
    CServiceLock(const CServiceLock&) = delete;
    CServiceLock& operator=(const CServiceLock&) = delete;

    void Bind(CLockResource* pResource, CService* pService);

    // Granted (IsLocked) or queued (IsWait); false when refused.
    bool Lock(uint32_t dwKey, bool bRead);
    void Unlock();
    void CancelWait();

    bool IsLocked() const { return m_iLockState == LOCK_LOCKED; }
    bool IsWait() const { return m_iLockState == LOCK_WAIT; }
    bool IsRead() const { return m_bRead; }
    uint32_t GetKey() const { return m_dwCurrKey; }
    CService* GetService() const { return m_pService; }

private:
    friend class CLockResource;

    uint32_t m_dwCurrKey = 0;
    int32_t m_iLockState = LOCK_INIT;
    CServiceLock* m_pPrev = nullptr;  // links in one of the key's four lists
    CServiceLock* m_pNext = nullptr;
    bool m_bRead = false;
    CLockResource* m_pResource = nullptr;
    CService* m_pService = nullptr;
};

}  // namespace SEC
