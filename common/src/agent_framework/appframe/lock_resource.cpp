/*
 * Keeps read/write lock state per key for CServiceLock objects, in a hash of LockElem entries.
 * Each element carries four intrusive doubly linked lists (read holders, write holders, read
 * waiters, write waiters), threaded through the locks' own m_pPrev/m_pNext. TryLock either grants
 * at once or queues. UnLock removes a holder, then PopWaitQueue grants waiting locks and reports
 * them through the observer's OnAwake; CancelWait drops a waiter. A lock's m_iLockState and
 * m_bRead together select its list, so they must stay in step with list membership; an element
 * leaves the hash once all four lists are empty.
 */
#include "agent_framework/appframe/lock_resource.h"

#include "agent_framework/appframe/agent_log.h"
#include "agent_framework/appframe/service_lock.h"

namespace SEC {

// Sizes the hash at iMaxKeyCount times HASH_BASE_FACTOR; fails without touching the hash when the
// count is not positive or no observer is given.
bool CLockResource::Init(int iMaxKeyCount, CLockResourceObserver* pObserver) {
    if (!AGENT_ASSERT(iMaxKeyCount > 0) || !AGENT_ASSERT(pObserver))
        return false;
    m_pObserver = pObserver;
    return m_hash.Init(iMaxKeyCount * HASH_BASE_FACTOR, HASH_TIMES);
}

// Inserts a zeroed element with empty lists when the key is absent; the second lookup returns the
// stored element, not the local copy. Returns null when the hash cannot take the new key.
LockElem* CLockResource::GetLockElem(uint32_t dwKey) {
    if (LockElem* pElem = m_hash.GetElem(dwKey))
        return pElem;
    LockElem stNew = {};
    stNew.key = dwKey;
    if (!m_hash.InsertElem(stNew))
        return nullptr;
    return m_hash.GetElem(dwKey);
}

// Deletes only when no lock holds or waits on the key; pElem must not be used afterwards.
void CLockResource::FreeLockElem(LockElem* pElem) {
    if (pElem->stReadHold.Empty() && pElem->stWriteHold.Empty() && pElem->stReadWait.Empty() &&
        pElem->stWriteWait.Empty())
        m_hash.DelElem(pElem->key);
}

// Pushes at the head, so the tail is always the oldest entry; PopWaitQueue relies on this to serve
// waiters in arrival order.
void CLockResource::AddList(LockList& stList, CServiceLock* pLock) {
    pLock->m_pPrev = nullptr;
    pLock->m_pNext = stList.pHead;
    if (stList.pHead)
        stList.pHead->m_pPrev = pLock;
    else
        stList.pTail = pLock;
    stList.pHead = pLock;
}

// The lock must be on stList, since the head and tail of stList are rewritten when it is an end.
void CLockResource::RmvList(LockList& stList, CServiceLock* pLock) {
    if (pLock->m_pPrev)
        pLock->m_pPrev->m_pNext = pLock->m_pNext;
    else
        stList.pHead = pLock->m_pNext;
    if (pLock->m_pNext)
        pLock->m_pNext->m_pPrev = pLock->m_pPrev;
    else
        stList.pTail = pLock->m_pPrev;
    pLock->m_pPrev = pLock->m_pNext = nullptr;
}

void CLockResource::Grant(LockList& stHold, CServiceLock* pLock) {
    pLock->m_iLockState = LOCK_LOCKED;
    AddList(stHold, pLock);
}

void CLockResource::PushWaitQueue(LockElem* pElem, CServiceLock* pLock) {
    pLock->m_iLockState = LOCK_WAIT;
    AddList(ListOf(pElem, pLock), pLock);
}

// A reader is granted unless a writer holds or waits, so a queued writer also blocks new readers;
// a writer needs no holders at all. Example: two readers hold and a writer waits, so a third
// reader is queued. Returns true whether granted or queued; m_iLockState tells which.
bool CLockResource::TryLock(CServiceLock* pLock, bool bRead) {
    LockElem* pElem = GetLockElem(pLock->m_dwCurrKey);
    if (!AGENT_ASSERT(pElem))
        return false;
    // Set before Grant or PushWaitQueue, because ListOf uses it to pick the list.
    pLock->m_bRead = bRead;
    const bool bWriterBusy = !pElem->stWriteHold.Empty() || !pElem->stWriteWait.Empty();
    if (bRead && !bWriterBusy)
        Grant(pElem->stReadHold, pLock);
    else if (!bRead && !bWriterBusy && pElem->stReadHold.Empty())
        Grant(pElem->stWriteHold, pLock);
    else
        PushWaitQueue(pElem, pLock);
    return true;
}

LockList& CLockResource::ListOf(LockElem* pElem, const CServiceLock* pLock) {
    if (pLock->m_iLockState == LOCK_LOCKED)
        return pLock->m_bRead ? pElem->stReadHold : pElem->stWriteHold;
    return pLock->m_bRead ? pElem->stReadWait : pElem->stWriteWait;
}

// The state check restricts UnLock to holders and CancelWait to waiters; LOCK_INIT makes the lock
// reusable.
LockElem* CLockResource::Leave(CServiceLock* pLock, int iFromState) {
    LockElem* pElem = m_hash.GetElem(pLock->m_dwCurrKey);
    if (!AGENT_ASSERT(pElem) || !AGENT_ASSERT(pLock->m_iLockState == iFromState))
        return nullptr;
    RmvList(ListOf(pElem, pLock), pLock);
    pLock->m_iLockState = LOCK_INIT;
    return pElem;
}

bool CLockResource::UnLock(CServiceLock* pLock) {
    LockElem* pElem = Leave(pLock, LOCK_LOCKED);
    if (!pElem)
        return false;
    // Must run before FreeLockElem, which may delete pElem.
    PopWaitQueue(pElem);
    FreeLockElem(pElem);
    return true;
}

bool CLockResource::CancelWait(CServiceLock* pLock) {
    LockElem* pElem = Leave(pLock, LOCK_WAIT);
    if (!pElem)
        return false;
    FreeLockElem(pElem);
    return true;
}

// Grants happen before any observer runs, so an observer that touches the
// locks again sees a consistent element.
void CLockResource::PopWaitQueue(LockElem* pElem) {
    // Nothing is granted while anyone still holds the key, for example when one of several readers
    // unlocks.
    if (!pElem->stReadHold.Empty() || !pElem->stWriteHold.Empty())
        return;
    // A waiting writer wins over waiting readers; the oldest one is granted alone.
    if (CServiceLock* pWriter = pElem->stWriteWait.pTail) {
        RmvList(pElem->stWriteWait, pWriter);
        Grant(pElem->stWriteHold, pWriter);
        NotifyAwake(pWriter);
        return;
    }
    // With no writer waiting, every queued reader is granted at once.
    while (CServiceLock* pReader = pElem->stReadWait.pTail) {
        RmvList(pElem->stReadWait, pReader);
        Grant(pElem->stReadHold, pReader);
    }
    // The holding list was empty, so it now holds exactly the granted
    // readers, the oldest at the tail: report them oldest first.
    CServiceLock* pPrev = nullptr;
    for (CServiceLock* p = pElem->stReadHold.pTail; p; p = pPrev) {
        pPrev = p->m_pPrev;
        NotifyAwake(p);
    }
}

void CLockResource::NotifyAwake(CServiceLock* pLock) {
    if (m_pObserver)
        m_pObserver->OnAwake(pLock);
}

}  // namespace SEC
