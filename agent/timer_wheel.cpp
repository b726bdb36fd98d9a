#include "timer_wheel.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "agent_clock.h"

namespace {

void ListInit(tTimerLink& stHead) {
    stHead.pPrev = stHead.pNext = &stHead;
}
bool ListEmpty(const tTimerLink& stHead) {
    return stHead.pNext == &stHead;
}

void ListUnlink(tTimerLink& stLink) {
    stLink.pPrev->pNext = stLink.pNext;
    stLink.pNext->pPrev = stLink.pPrev;
    stLink.pPrev = stLink.pNext = &stLink;
}

void ListPushFront(tTimerLink& stHead, tTimerLink& stLink) {
    stLink.pNext = stHead.pNext;
    stLink.pPrev = &stHead;
    stHead.pNext->pPrev = &stLink;
    stHead.pNext = &stLink;
}

void ListPushBack(tTimerLink& stHead, tTimerLink& stLink) {
    stLink.pPrev = stHead.pPrev;
    stLink.pNext = &stHead;
    stHead.pPrev->pNext = &stLink;
    stHead.pPrev = &stLink;
}

// Moves every element of stFrom, in order, onto the empty list stTo.
void ListMove(tTimerLink& stFrom, tTimerLink& stTo) {
    ListInit(stTo);
    if (ListEmpty(stFrom))
        return;
    stTo.pNext = stFrom.pNext;
    stTo.pPrev = stFrom.pPrev;
    stTo.pNext->pPrev = &stTo;
    stTo.pPrev->pNext = &stTo;
    ListInit(stFrom);
}

}  // namespace

CTimerWheel::tNode* CTimerWheel::NodeOfSlot(tTimerLink* pLink) {
    return reinterpret_cast<tNode*>(reinterpret_cast<char*>(pLink) - offsetof(tNode, stSlot));
}

CTimerWheel::tNode* CTimerWheel::NodeOfFree(tTimerLink* pLink) {
    return reinterpret_cast<tNode*>(reinterpret_cast<char*>(pLink) - offsetof(tNode, stFree));
}

int CTimerWheel::Init(uint32_t ulCount, uint64_t ullNowMs) {
    m_pNodes.reset();
    m_ulCapacity = 0;
    m_ulPending = 0;
    if (ulCount == 0)
        return -1;
    m_pNodes.reset(new (std::nothrow) tNode[ulCount]());
    if (!m_pNodes)
        return -1;
    m_ulCapacity = ulCount;
    ListInit(m_stFree);
    for (tTimerLink& stSlot : m_astL1) ListInit(stSlot);
    for (auto& astLevel : m_astLn) {
        for (tTimerLink& stSlot : astLevel) ListInit(stSlot);
    }
    for (uint32_t& ulIdx : m_aulIdx) ulIdx = 0;
    m_ullWheelTime = m_ullOrigin = ullNowMs;
    m_ullWork = 0;
    for (uint32_t i = 0; i < ulCount; ++i) {
        tNode& stNode = m_pNodes[i];
        stNode.ulIdx = i;
        ListInit(stNode.stSlot);
        ListPushBack(m_stFree, stNode.stFree);
    }
    return 0;
}

void CTimerWheel::Place(tNode* pNode) {
    // While a slot fires its own millisecond is gone: a timer due then or
    // earlier takes the next one instead of waiting a whole turn of level 1.
    if (pNode->ullExpire < m_ullWheelTime || (m_bFiring && pNode->ullExpire <= m_ullWheelTime)) {
        pNode->ullExpire = m_ullWheelTime + 1;
    }
    const uint64_t ullDelta = pNode->ullExpire - m_ullWheelTime;
    const uint32_t ulRel = static_cast<uint32_t>(pNode->ullExpire - m_ullOrigin);
    tTimerLink* pSlot = nullptr;
    if (ullDelta < (1u << 8)) {
        pSlot = &m_astL1[ulRel & (L1_SLOTS - 1)];
    } else if (ullDelta < (1u << 14)) {
        pSlot = &m_astLn[0][(ulRel >> 8) & (LN_SLOTS - 1)];
    } else if (ullDelta < (1u << 20)) {
        pSlot = &m_astLn[1][(ulRel >> 14) & (LN_SLOTS - 1)];
    } else if (ullDelta < (1u << 26)) {
        pSlot = &m_astLn[2][(ulRel >> 20) & (LN_SLOTS - 1)];
    } else {
        pSlot = &m_astLn[3][(ulRel >> 26) & (LN_SLOTS - 1)];
    }
    ListPushFront(*pSlot, pNode->stSlot);
}

int CTimerWheel::Add(uint64_t ullNowMs, uint32_t ulDelayMs, uint32_t ulArg, TimerCallback pfn,
                     uint64_t* pullId) {
    if (pullId != nullptr)
        *pullId = 0;
    if (!IsInit() || pfn == nullptr || ListEmpty(m_stFree))
        return -1;
    tNode* pNode = NodeOfFree(m_stFree.pNext);
    ListUnlink(pNode->stFree);
    pNode->ulArg = ulArg;
    pNode->pfn = pfn;
    pNode->ullExpire = ullNowMs + ulDelayMs;
    pNode->ulTag = static_cast<uint32_t>(random());
    pNode->ucState = NODE_PENDING;
    ++m_ulPending;
    Place(pNode);
    if (pullId != nullptr)
        *pullId = static_cast<uint64_t>(pNode->ulTag) << 32 | pNode->ulIdx;
    return 0;
}

void CTimerWheel::Del(uint64_t ullId) {
    const uint32_t ulIdx = static_cast<uint32_t>(ullId);
    const uint32_t ulTag = static_cast<uint32_t>(ullId >> 32);
    if (!IsInit() || ulIdx >= m_ulCapacity)
        return;
    tNode& stNode = m_pNodes[ulIdx];
    if (stNode.ulTag != ulTag || stNode.ucState != NODE_PENDING)
        return;
    ListUnlink(stNode.stSlot);
    stNode.ucState = NODE_FREE;
    --m_ulPending;
    ListPushBack(m_stFree, stNode.stFree);
}

void CTimerWheel::Cascade() {
    for (int iLevel = 1; iLevel < LEVEL_CNT; ++iLevel) {
        const uint32_t ulIdx = m_aulIdx[iLevel];
        tTimerLink stBatch;
        ListMove(m_astLn[iLevel - 1][ulIdx], stBatch);
        while (!ListEmpty(stBatch)) {
            tNode* pNode = NodeOfSlot(stBatch.pNext);
            ListUnlink(pNode->stSlot);
            Place(pNode);
        }
        m_aulIdx[iLevel] = (ulIdx + 1) & (LN_SLOTS - 1);
        if (ulIdx != 0)
            break;
    }
}

void CTimerWheel::FireSlot(tTimerLink& stSlot) {
    if (ListEmpty(stSlot))
        return;
    // Detached first, so timers added by the callbacks wait for a later pass;
    // a callback may still cancel a timer of this batch that has not fired.
    tTimerLink stBatch;
    ListMove(stSlot, stBatch);
    m_bFiring = true;
    while (!ListEmpty(stBatch)) {
        tNode* pNode = NodeOfSlot(stBatch.pNext);
        ListUnlink(pNode->stSlot);
        pNode->ucState = NODE_FREE;
        --m_ulPending;
        const TimerCallback pfn = pNode->pfn;
        const uint32_t ulArg = pNode->ulArg;
        ListPushBack(m_stFree, pNode->stFree);
        pfn(ulArg);
    }
    m_bFiring = false;
}

void CTimerWheel::Step() {
    if (m_aulIdx[0] == 0)
        Cascade();
    FireSlot(m_astL1[m_aulIdx[0]]);
    ++m_ullWheelTime;
    m_aulIdx[0] = (m_aulIdx[0] + 1) & (L1_SLOTS - 1);
    ++m_ullWork;
}

// Calls fn(list) for every slot list of every level.
template <class F>
void CTimerWheel::ForEachSlot(F fn) {
    for (tTimerLink& stSlot : m_astL1) fn(stSlot);
    for (auto& astLevel : m_astLn) {
        for (tTimerLink& stSlot : astLevel) fn(stSlot);
    }
    m_ullWork += L1_SLOTS + (LEVEL_CNT - 1) * LN_SLOTS;
}

uint64_t CTimerWheel::EarliestExpiry() {
    uint64_t ullEarliest = UINT64_MAX;
    ForEachSlot([&](tTimerLink& stSlot) {
        for (tTimerLink* p = stSlot.pNext; p != &stSlot; p = p->pNext) {
            const uint64_t ullExpire = NodeOfSlot(p)->ullExpire;
            if (ullExpire < ullEarliest)
                ullEarliest = ullExpire;
        }
    });
    return ullEarliest;
}

void CTimerWheel::Rebase(uint64_t ullTime) {
    tTimerLink stAll;
    ListInit(stAll);
    ForEachSlot([&](tTimerLink& stSlot) {
        while (!ListEmpty(stSlot)) {
            tTimerLink& stLink = *stSlot.pNext;
            ListUnlink(stLink);
            ListPushBack(stAll, stLink);
        }
    });
    for (uint32_t& ulIdx : m_aulIdx) ulIdx = 0;
    m_ullWheelTime = m_ullOrigin = ullTime;
    while (!ListEmpty(stAll)) {
        tNode* pNode = NodeOfSlot(stAll.pNext);
        ListUnlink(pNode->stSlot);
        Place(pNode);
    }
}

void CTimerWheel::Run(uint64_t ullNowMs) {
    if (!IsInit() || m_bFiring)
        return;  // a callback calling Run would recurse
    // Walking one millisecond at a time costs the length of the gap: after a
    // forward clock step of a year that is 3e10 steps. A gap longer than one
    // turn of level 1 is crossed by moving the wheel straight to the next
    // expiry (or past the clock): a scan of the 512 slots and a new place for
    // every pending timer, so the cost of any step is bounded by the timers
    // it fires, never by its size.
    uint64_t ullWalkTo = 0;  // no skip is tried before this time
    while (m_ullWheelTime <= ullNowMs) {
        if (ullNowMs - m_ullWheelTime >= L1_SLOTS && m_ullWheelTime >= ullWalkTo) {
            const uint64_t ullNext = std::min(EarliestExpiry(), ullNowMs + 1);
            if (ullNext - m_ullWheelTime >= L1_SLOTS) {
                Rebase(ullNext);
                continue;
            }
            ullWalkTo = ullNext;
        }
        Step();
    }
}

CTimerWheel& GetTimerWheel() {
    static CTimerWheel s_stWheel;
    return s_stWheel;
}

int InitTimerWheel(uint32_t ulCount) {
    return GetTimerWheel().Init(ulCount, g_ullSysTime64);
}

int AddTimer(uint32_t ulDelayMs, uint32_t ulArg, TimerCallback pfn, uint64_t* pullId) {
    return GetTimerWheel().Add(g_ullSysTime64, ulDelayMs, ulArg, pfn, pullId);
}

void DelTimer(uint64_t ullId) {
    GetTimerWheel().Del(ullId);
}

void RunTimers() {
    GetTimerWheel().Run(g_ullSysTime64);
}
