// CLockResource: the read/write locks of every key, kept in a fixed hash
// table of lock elements. Each element has four lists: holding readers, the
// holding writer, waiting readers and waiting writers. Members are linked at
// the head and waiters taken from the tail (first come, first served). On
// release a waiting writer is preferred over waiting readers. A waiter that is
// granted later is reported to the observer (the service manager).
#pragma once

#include <cstdint>

#include "agent_framework/util/hash_table.h"

namespace SEC {

class CServiceLock;

class CLockResourceObserver {
public:
    virtual ~CLockResourceObserver() = default;
    // A waiting lock has been granted.
    virtual int OnAwake(CServiceLock* pLock) = 0;
};

struct LockList {
    CServiceLock* pHead;
    CServiceLock* pTail;
    bool Empty() const { return pHead == nullptr; }
};

struct LockElem {
    uint32_t key;  // 0: empty slot
    LockList stReadHold;
    LockList stWriteHold;
    LockList stReadWait;
    LockList stWriteWait;
};

class CLockResource {
public:
    // Hash capacity: 10 x iMaxKeyCount slots on each of 10 levels.
    static constexpr int HASH_BASE_FACTOR = 10;
    static constexpr int HASH_TIMES = 10;

    bool Init(int iMaxKeyCount, CLockResourceObserver* pObserver);
    bool TryLock(CServiceLock* pLock, bool bRead);
    bool UnLock(CServiceLock* pLock);
    bool CancelWait(CServiceLock* pLock);

    // The element of a key, or null when nobody holds or waits for it.
    const LockElem* FindLockElem(uint32_t dwKey) { return m_hash.GetElem(dwKey); }

private:
    LockElem* GetLockElem(uint32_t dwKey);
    void FreeLockElem(LockElem* pElem);
    void PushWaitQueue(LockElem* pElem, CServiceLock* pLock);
    void PopWaitQueue(LockElem* pElem);
    void NotifyAwake(CServiceLock* pLock);
    void Grant(LockList& stHold, CServiceLock* pLock);
    // Takes the lock off its list; null when it is not in iFromState.
    LockElem* Leave(CServiceLock* pLock, int iFromState);
    // The list a lock in its current state belongs to.
    static LockList& ListOf(LockElem* pElem, const CServiceLock* pLock);
    static void AddList(LockList& stList, CServiceLock* pLock);
    static void RmvList(LockList& stList, CServiceLock* pLock);

    HashTable<LockElem> m_hash;
    CLockResourceObserver* m_pObserver = nullptr;
};

}  // namespace SEC
