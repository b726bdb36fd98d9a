// One-shot millisecond timers on the agent's millisecond clock: a hashed
// wheel of five levels (256, 64, 64, 64, 64 slots) over a fixed pool of
// nodes. Add, cancel and fire cost constant time and nothing is allocated
// after Init.
#pragma once

#include <cstdint>
#include <memory>

using TimerCallback = void (*)(uint32_t ulArg);

// Links of an intrusive circular list; a list head is a link of its own.
struct tTimerLink {
    tTimerLink* pPrev;
    tTimerLink* pNext;
};

class CTimerWheel {
public:
    static constexpr int LEVEL_CNT = 5;
    static constexpr uint32_t L1_SLOTS = 256;
    static constexpr uint32_t LN_SLOTS = 64;

    // Sets the capacity, allocates the zeroed nodes (-1 when that fails, and
    // the wheel stays unusable), empties every slot and starts the wheel at
    // ullNowMs. A second call starts over and drops every pending timer.
    int Init(uint32_t ulCount, uint64_t ullNowMs);
    bool IsInit() const { return m_pNodes != nullptr; }

    // A timer that calls pfn(ulArg) once the clock has reached ullNowMs +
    // ulDelayMs. -1 when no node is free (or before Init); *pullId (when
    // given) receives the identifier, or 0 on failure.
    int Add(uint64_t ullNowMs, uint32_t ulDelayMs, uint32_t ulArg, TimerCallback pfn,
            uint64_t* pullId);
    // Cancels a pending timer; an unknown, stale or fired identifier does nothing.
    void Del(uint64_t ullId);
    // Fires every timer due up to ullNowMs, oldest millisecond first, each at
    // its own millisecond of the wheel time. A clock that jumps ahead costs
    // the timers it makes due, not the length of the jump. When the clock is
    // below the wheel time (it was set back) nothing fires until it passes
    // the wheel time again.
    void Run(uint64_t ullNowMs);

    uint32_t Capacity() const { return m_ulCapacity; }
    uint32_t PendingCnt() const { return m_ulPending; }
    uint64_t WheelTime() const { return m_ullWheelTime; }
    // Slots processed or scanned since Init: the wheel's work, for tests and
    // benchmarks.
    uint64_t WorkCount() const { return m_ullWork; }

private:
    enum : uint8_t { NODE_FREE = 0, NODE_PENDING = 1 };
    struct tNode {
        tTimerLink stSlot;  // in a slot list, or in the batch being fired
        tTimerLink stFree;  // in the free list
        uint64_t ullExpire;
        uint32_t ulArg;
        uint32_t ulIdx;
        uint32_t ulTag;
        uint8_t ucState;
        TimerCallback pfn;
    };

    void Place(tNode* pNode);
    void Step();
    template <class F>
    void ForEachSlot(F fn);
    uint64_t EarliestExpiry();
    // Moves the wheel to ullTime (no later than any pending expiry) and
    // places every pending timer again.
    void Rebase(uint64_t ullTime);
    void Cascade();
    void FireSlot(tTimerLink& stSlot);
    static tNode* NodeOfSlot(tTimerLink* pLink);
    static tNode* NodeOfFree(tTimerLink* pLink);

    std::unique_ptr<tNode[]> m_pNodes;
    uint32_t m_ulCapacity = 0;
    uint32_t m_ulPending = 0;
    uint64_t m_ullWheelTime = 0;  // next millisecond to process
    uint64_t m_ullOrigin = 0;
    uint64_t m_ullWork = 0;
    bool m_bFiring = false;
    tTimerLink m_stFree = {};
    tTimerLink m_astL1[L1_SLOTS] = {};
    tTimerLink m_astLn[LEVEL_CNT - 1][LN_SLOTS] = {};
    uint32_t m_aulIdx[LEVEL_CNT] = {};
};

// The agent's wheel, on the millisecond clock g_ullSysTime64. The agent main
// initialises it once the clock follows the server, with 1000 nodes.
int InitTimerWheel(uint32_t ulCount);
int AddTimer(uint32_t ulDelayMs, uint32_t ulArg, TimerCallback pfn, uint64_t* pullId);
void DelTimer(uint64_t ullId);
void RunTimers();
CTimerWheel& GetTimerWheel();
