/*
 * Tests CTimerWheel, a multi-level timer wheel with a fixed node pool. Callbacks log their
 * argument and the wheel's current millisecond into g_vFired. Each test Inits the wheel with 1000
 * nodes at kStart, adds timers as (now, delay, argument, callback) and drives time with Run, which
 * fires each timer whose expiry it reaches at its own millisecond and leaves WheelTime one past
 * the last millisecond processed. An identifier from Add keeps a node index in its low 32 bits and
 * a tag above them, and Del checks both.
 */
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_clock.h"
#include "agent/timer_wheel.h"

namespace {

// Every callback records (argument, millisecond being processed).
struct tFired {
    // The argument given to Add.
    uint32_t ulArg;
    // WheelTime during the callback, which is the millisecond being fired.
    uint64_t ullAt;
};
// Callbacks receive only their argument, so Record finds the wheel through this global; a test
// using another wheel repoints it.
CTimerWheel* g_pWheel = nullptr;
std::vector<tFired> g_vFired;

void Record(uint32_t ulArg) {
    g_vFired.push_back({ulArg, g_pWheel->WheelTime()});
}

class TimerWheelTest : public ::testing::Test {
protected:
    static constexpr uint64_t kStart = 1700000000000ull;
    void SetUp() override {
        g_pWheel = &m_stWheel;
        g_vFired.clear();
        // The pool-limit test depends on exactly 1000 nodes.
        ASSERT_EQ(m_stWheel.Init(1000, kStart), 0);
    }
    // The id stays 0 when Add fails, and the EXPECT turns that failure into a test failure.
    uint64_t Add(uint64_t ullNow, uint32_t ulDelay, uint32_t ulArg, TimerCallback pfn = Record) {
        uint64_t ullId = 0;
        EXPECT_EQ(m_stWheel.Add(ullNow, ulDelay, ulArg, pfn, &ullId), 0);
        return ullId;
    }
    CTimerWheel m_stWheel;
};

TEST_F(TimerWheelTest, TimersFireAtTheirMillisecondInOrderOnEveryLevel) {
    // One delay per level and its boundaries.
    const uint32_t aulDelays[] = {1,     5,       255,     256,     300, 16383, 16384,
                                  70000, 1048575, 1048576, 1100000, 3,   255};
    // 255/256, 16383/16384 and 1048575/1048576 straddle level boundaries; 3 and 255 are added last
    // to check that later insertion does not change firing order.
    for (uint32_t i = 0; i < sizeof(aulDelays) / sizeof(aulDelays[0]); ++i) {
        Add(kStart, aulDelays[i], i);
    }
    // Runs exactly to the largest delay, because a timer fires in the first Run that reaches its
    // expiry.
    m_stWheel.Run(kStart + 1100000);
    ASSERT_EQ(g_vFired.size(), sizeof(aulDelays) / sizeof(aulDelays[0]));
    for (size_t i = 1; i < g_vFired.size(); ++i)
        EXPECT_LE(g_vFired[i - 1].ullAt, g_vFired[i].ullAt);
    for (const tFired& st : g_vFired) EXPECT_EQ(st.ullAt, kStart + aulDelays[st.ulArg]) << st.ulArg;
    EXPECT_EQ(m_stWheel.PendingCnt(), 0u);
}

TEST_F(TimerWheelTest, ATimerFiresInTheFirstRunThatReachesItsExpiry) {
    Add(kStart, 700, 1);
    m_stWheel.Run(kStart + 699);
    EXPECT_TRUE(g_vFired.empty());
    m_stWheel.Run(kStart + 700);
    ASSERT_EQ(g_vFired.size(), 1u);
    EXPECT_EQ(g_vFired[0].ullAt, kStart + 700);
}

TEST_F(TimerWheelTest, DelayOneAndDelayZeroAfterARun) {
    m_stWheel.Run(kStart + 10);  // wheel time is now kStart + 11
    // Expiry kStart+11 is the next millisecond the wheel processes.
    Add(kStart + 10, 1, 1);
    Add(kStart + 10, 0, 0);  // already past: moved to wheel time + 1
    m_stWheel.Run(kStart + 11);
    ASSERT_EQ(g_vFired.size(), 1u);
    EXPECT_EQ(g_vFired[0].ulArg, 1u);
    m_stWheel.Run(kStart + 12);
    ASSERT_EQ(g_vFired.size(), 2u);
    EXPECT_EQ(g_vFired[1].ulArg, 0u);
    EXPECT_EQ(g_vFired[1].ullAt, kStart + 12);
}

// Slot order is the reverse of insertion; the callback test later relies on this.
TEST_F(TimerWheelTest, SameSlotFiresMostRecentlyPlacedFirst) {
    Add(kStart, 50, 1);
    Add(kStart, 50, 2);
    Add(kStart, 50, 3);
    m_stWheel.Run(kStart + 50);
    ASSERT_EQ(g_vFired.size(), 3u);
    EXPECT_EQ(g_vFired[0].ulArg, 3u);
    EXPECT_EQ(g_vFired[2].ulArg, 1u);
}

TEST_F(TimerWheelTest, CancelStopsAPendingTimerOnly) {
    const uint64_t ullA = Add(kStart, 20, 1);
    const uint64_t ullB = Add(kStart, 20000, 2);  // on level 2
    Add(kStart, 30, 3);
    m_stWheel.Del(ullA);
    m_stWheel.Del(ullB);
    m_stWheel.Del(ullA);                 // twice: nothing
    m_stWheel.Del(0xFFFFFFFFull);        // index beyond the pool
    m_stWheel.Del(ullA ^ (1ull << 32));  // wrong tag for the node
    // Only timer 3 is left, so the stale, out-of-range and mistagged calls cancelled nothing.
    EXPECT_EQ(m_stWheel.PendingCnt(), 1u);
    m_stWheel.Run(kStart + 30000);
    ASSERT_EQ(g_vFired.size(), 1u);
    EXPECT_EQ(g_vFired[0].ulArg, 3u);
}

TEST_F(TimerWheelTest, StaleIdentifierDoesNotCancelTheNodesNextTimer) {
    // A one-node pool forces the second Add to reuse the node freed when the first timer fired.
    CTimerWheel stSmall;
    g_pWheel = &stSmall;
    ASSERT_EQ(stSmall.Init(1, kStart), 0);
    uint64_t ullOld = 0;
    uint64_t ullNew = 0;
    ASSERT_EQ(stSmall.Add(kStart, 1, 1, Record, &ullOld), 0);
    stSmall.Run(kStart + 1);
    ASSERT_EQ(stSmall.Add(kStart + 1, 5, 2, Record, &ullNew), 0);
    ASSERT_EQ(static_cast<uint32_t>(ullOld), static_cast<uint32_t>(ullNew));  // same node
    if (ullOld != ullNew) {  // random() drew a different tag, as it almost always does
        // Same index but an older tag: the new timer must stay pending.
        stSmall.Del(ullOld);
        EXPECT_EQ(stSmall.PendingCnt(), 1u);
    }
    stSmall.Run(kStart + 6);
    ASSERT_EQ(g_vFired.size(), 2u);
    EXPECT_EQ(g_vFired[1].ulArg, 2u);
}

TEST_F(TimerWheelTest, PoolLimitIsRespectedAndFreedNodesAreReused) {
    for (uint32_t i = 0; i < 1000; ++i) Add(kStart, 100 + i, i);
    uint64_t ullId = 99;
    // The 1001st Add fails with -1 and zeroes the id.
    EXPECT_EQ(m_stWheel.Add(kStart, 1, 0, Record, &ullId), -1);
    EXPECT_EQ(ullId, 0u);
    // Only the delay-100 timer is due, freeing one node. The next Add reuses it; the one after
    // fails again, also when no id pointer is given.
    m_stWheel.Run(kStart + 100);
    ASSERT_EQ(g_vFired.size(), 1u);
    EXPECT_EQ(m_stWheel.Add(kStart + 100, 1, 5000, Record, &ullId), 0);
    EXPECT_NE(ullId, 0u);
    EXPECT_EQ(m_stWheel.Add(kStart + 100, 1, 5001, Record, nullptr), -1);
}

TEST_F(TimerWheelTest, ClockSetBackHoldsTimersUntilItPassesTheWheelAgain) {
    Add(kStart, 10, 1);
    m_stWheel.Run(kStart + 5);
    const uint64_t ullWheel = m_stWheel.WheelTime();
    // A Run earlier than the wheel time processes nothing; the wheel stays at kStart+6.
    m_stWheel.Run(kStart - 5000);  // stepped back 5 s
    EXPECT_EQ(m_stWheel.WheelTime(), ullWheel);
    // Expiry kStart-4995 lies behind kStart+6, so it moves to kStart+7. Timer 1 still fires at
    // kStart+10.
    Add(kStart - 5000, 5, 2);  // expiry before the wheel time: wheel time + 1
    m_stWheel.Run(kStart + 6);
    EXPECT_TRUE(g_vFired.empty());
    m_stWheel.Run(kStart + 7);
    ASSERT_EQ(g_vFired.size(), 1u);
    EXPECT_EQ(g_vFired[0].ulArg, 2u);
    EXPECT_EQ(g_vFired[0].ullAt, ullWheel + 1);
    m_stWheel.Run(kStart + 10);
    ASSERT_EQ(g_vFired.size(), 2u);
    EXPECT_EQ(g_vFired[1].ullAt, kStart + 10);
}

TEST_F(TimerWheelTest, ClockJumpForwardProcessesEveryMillisecondInOneCall) {
    // Delays 1, 998, up to 48854, spread over the first levels and all fired by one Run an hour
    // later.
    for (uint32_t i = 0; i < 50; ++i) Add(kStart, 1 + i * 997, i);
    m_stWheel.Run(kStart + 3600000);  // one hour later
    ASSERT_EQ(g_vFired.size(), 50u);
    for (const tFired& st : g_vFired) EXPECT_EQ(st.ullAt, kStart + 1 + st.ulArg * 997);
    EXPECT_EQ(m_stWheel.WheelTime(), kStart + 3600001);
}

// A server clock years ahead (or a host that booted at 1970 and then learns
// the server's time) moves the wheel in one step: the due timers fire once,
// each at its own millisecond, the others stay pending, and the wheel works
// on at the new time. The work is counted in slots, never in wall time.
TEST_F(TimerWheelTest, ClockJumpOfAnySizeFiresDueTimersOnceWithBoundedWork) {
    constexpr uint64_t kYear = 365ull * 86400 * 1000;
    const struct {
        uint64_t ullFrom;
        uint64_t ullJump;
    } astCases[] = {{kStart, kYear}, {0, kStart}, {kStart, 50ull * 86400 * 1000}};
    for (const auto& c : astCases) {
        g_vFired.clear();
        ASSERT_EQ(m_stWheel.Init(1000, c.ullFrom), 0);
        // 4000000000 ms is about 46.3 days, so every delay is due in all three cases.
        const uint32_t aulDelays[] = {5, 300, 70000, 4000000000u};
        for (uint32_t i = 0; i < 4; ++i) Add(c.ullFrom, aulDelays[i], i);
        const uint64_t ullNow = c.ullFrom + c.ullJump;
        m_stWheel.Run(ullNow);
        ASSERT_EQ(g_vFired.size(), 4u) << c.ullJump;
        for (const tFired& st : g_vFired) EXPECT_EQ(st.ullAt, c.ullFrom + aulDelays[st.ulArg]);
        EXPECT_EQ(m_stWheel.WheelTime(), ullNow + 1);
        // A year is about 3.15e10 ms, yet work stays under 20000 slots.
        EXPECT_LT(m_stWheel.WorkCount(), 20000u) << c.ullJump;

        // Pending timers across a jump that does not reach them.
        Add(ullNow, 3000000, 7);
        Add(ullNow, 20, 8);
        m_stWheel.Run(ullNow + 2000000);
        ASSERT_EQ(g_vFired.size(), 5u);
        EXPECT_EQ(g_vFired[4].ullAt, ullNow + 20);
        m_stWheel.Run(ullNow + 3000000);
        ASSERT_EQ(g_vFired.size(), 6u);
        EXPECT_EQ(g_vFired[5].ullAt, ullNow + 3000000);
        EXPECT_EQ(m_stWheel.PendingCnt(), 0u);
        EXPECT_LT(m_stWheel.WorkCount(), 40000u) << c.ullJump;
    }
}

// Callback helpers for timers that act on the wheel while it fires.
uint64_t g_ullVictim = 0;
// Delay 0 from the current wheel time is already past, so the new timer goes to the next
// millisecond.
void AddZeroDelay(uint32_t ulArg) {
    Record(ulArg);
    g_pWheel->Add(g_pWheel->WheelTime(), 0, ulArg + 100, Record, nullptr);
}
void CancelVictim(uint32_t ulArg) {
    Record(ulArg);
    g_pWheel->Del(g_ullVictim);
}
void RunAgain(uint32_t ulArg) {
    Record(ulArg);
    g_pWheel->Run(g_pWheel->WheelTime() + 1000);  // ignored inside a pass
}

TEST_F(TimerWheelTest, CallbacksMayAddCancelAndCannotReenter) {
    Add(kStart, 40, 1, AddZeroDelay);
    m_stWheel.Run(kStart + 40);
    ASSERT_EQ(g_vFired.size(), 1u);  // the new timer does not join this pass
    m_stWheel.Run(kStart + 41);
    ASSERT_EQ(g_vFired.size(), 2u);
    EXPECT_EQ(g_vFired[1].ulArg, 101u);
    EXPECT_EQ(g_vFired[1].ullAt, kStart + 41);  // next millisecond, not a turn of level 1 later

    // Same slot, newest first: RunAgain (5) fires first and fires nothing extra, then CancelVictim
    // (6) removes 7 before it can fire.
    g_ullVictim = Add(kStart + 41, 10, 7);  // same slot, fires after the canceller
    Add(kStart + 41, 10, 6, CancelVictim);
    Add(kStart + 41, 10, 5, RunAgain);
    m_stWheel.Run(kStart + 60);
    ASSERT_EQ(g_vFired.size(), 4u);
    EXPECT_EQ(g_vFired[2].ulArg, 5u);
    EXPECT_EQ(g_vFired[3].ulArg, 6u);
    EXPECT_EQ(m_stWheel.PendingCnt(), 0u);
}

TEST_F(TimerWheelTest, MatchesAReferenceModelUnderRandomUse) {
    // Fixed seed keeps the sequence repeatable. Six tenths of steps add (a quarter of those up to
    // 200000 ms, the rest under 600), one tenth cancel, and the rest advance under 300 ms and Run;
    // an empty model turns a cancel into a Run.
    std::mt19937 stRng(12345);
    std::map<uint64_t, uint64_t> mapExpect;  // id -> expiry
    std::map<uint32_t, uint64_t> mapArgId;
    uint64_t ullNow = kStart;
    uint32_t ulNextArg = 0;
    for (int iStep = 0; iStep < 4000; ++iStep) {
        const uint32_t ulOp = stRng() % 10;
        if (ulOp < 6) {
            const uint32_t ulDelay = stRng() % 4 == 0 ? stRng() % 200000 : stRng() % 600;
            // Already past the wheel: the next millisecond after it.
            uint64_t ullExpire = ullNow + ulDelay;
            // The model applies the wheel's own rule for expiries already behind it.
            if (ullExpire < m_stWheel.WheelTime())
                ullExpire = m_stWheel.WheelTime() + 1;
            uint64_t ullId = 0;
            // A failed Add, when the pool is full, stays out of the model but still uses up its
            // argument.
            if (m_stWheel.Add(ullNow, ulDelay, ulNextArg, Record, &ullId) == 0) {
                mapExpect[ullId] = ullExpire;
                mapArgId[ulNextArg] = ullId;
            }
            ++ulNextArg;
        } else if (ulOp < 7 && !mapExpect.empty()) {
            auto it = mapExpect.begin();
            std::advance(it, stRng() % mapExpect.size());
            m_stWheel.Del(it->first);
            mapExpect.erase(it);
        } else {
            ullNow += stRng() % 300;
            const size_t ulBefore = g_vFired.size();
            m_stWheel.Run(ullNow);
            for (size_t i = ulBefore; i < g_vFired.size(); ++i) {
                // The argument leads back to the id and so to the expected millisecond.
                const uint64_t ullId = mapArgId[g_vFired[i].ulArg];
                ASSERT_EQ(mapExpect.count(ullId), 1u) << "cancelled or fired twice";
                EXPECT_EQ(g_vFired[i].ullAt, mapExpect[ullId]);
                mapExpect.erase(ullId);
            }
            // After each Run, no remaining timer may be due at or before now.
            for (const auto& st : mapExpect) ASSERT_GT(st.second, ullNow) << "overdue timer";
        }
        // PendingCnt must match the model after every step.
        ASSERT_EQ(m_stWheel.PendingCnt(), mapExpect.size());
    }
}

// Before Init, Add fails and zeroes the id, and Run and Del do nothing. Init with 0 nodes fails,
// and a null callback is rejected.
TEST_F(TimerWheelTest, UnusableBeforeInitAndWithoutCallback) {
    CTimerWheel stNone;
    uint64_t ullId = 1;
    EXPECT_EQ(stNone.Add(kStart, 1, 0, Record, &ullId), -1);
    EXPECT_EQ(ullId, 0u);
    stNone.Run(kStart + 10);
    stNone.Del(5);
    EXPECT_EQ(stNone.Init(0, kStart), -1);
    EXPECT_EQ(m_stWheel.Add(kStart, 1, 0, nullptr, &ullId), -1);
}

TEST_F(TimerWheelTest, InitAgainDropsPendingTimers) {
    Add(kStart, 5, 1);
    // Re-Init replaces the pool with 10 nodes; the timer added before it never fires.
    ASSERT_EQ(m_stWheel.Init(10, kStart + 100), 0);
    EXPECT_EQ(m_stWheel.Capacity(), 10u);
    EXPECT_EQ(m_stWheel.PendingCnt(), 0u);
    m_stWheel.Run(kStart + 1000);
    EXPECT_TRUE(g_vFired.empty());
}

// The globals run on g_ullSysTime64: AddTimer counts delays from it and RunTimers runs up to it.
// Cancelled timer 9 never fires; timer 8 fires at 5000000 + 4.
TEST(TimerWheelGlobal, RunsOnTheAgentMillisecondClock) {
    g_vFired.clear();
    g_pWheel = &GetTimerWheel();
    g_ullSysTime64 = 5000000;
    ASSERT_EQ(InitTimerWheel(1000), 0);
    uint64_t ullId = 0;
    ASSERT_EQ(AddTimer(3, 9, Record, &ullId), 0);
    ASSERT_EQ(AddTimer(4, 8, Record, nullptr), 0);
    DelTimer(ullId);
    g_ullSysTime64 += 4;
    RunTimers();
    ASSERT_EQ(g_vFired.size(), 1u);
    EXPECT_EQ(g_vFired[0].ulArg, 8u);
    EXPECT_EQ(g_vFired[0].ullAt, 5000004u);
}

}  // namespace
