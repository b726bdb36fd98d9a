/*
 * Check runs a small state machine. It stays idle until a 3 s window passes, then compares tick
 * growth against the limit. Over the limit, it enters a throttled span with periodic sleeps, and
 * on leaving the span it drops the tick baseline. SetSources and Reset let tests drive it with
 * fake ticks and sleeps.
 */
#include "self_throttle.h"

#include <unistd.h>

#include <ctime>

#include "agent/plugin/plugin_proc.h"
#include "agent/status_mgr.h"
#include "agent_framework/appframe/agent_log.h"
#include "base/tulip_ids.h"

namespace {

constexpr uint64_t kWindowMs = 3000;
constexpr uint64_t kSleepEveryMs = 20;
constexpr uint32_t kSleepMs = 15;

// The resident memory the helper also returns is discarded; only a return of 0 counts as a
// reading.
bool OwnTicks(uint64_t* pullTicks) {
    uint32_t ulRss = 0;
    return GetProcCpuAndRSS(PLUGIN_ID_1000_AGENT_BASE, static_cast<uint32_t>(getpid()), pullTicks,
                            &ulRss) == 0;
}

void SleepMs(uint32_t ulMs) {
    timespec st = {0, static_cast<long>(ulMs) * 1000000L};
    // nanosleep writes the unslept time back into st, so an interrupted sleep resumes for the
    // rest.
    while (nanosleep(&st, &st) != 0) {
    }
}

// An absolute difference, so a time lower than the stored one still gives an age instead of
// wrapping.
uint64_t Age(uint64_t ullNow, uint64_t ullThen) {
    return ullNow > ullThen ? ullNow - ullThen : ullThen - ullNow;
}

}  // namespace

CSelfThrottle& CSelfThrottle::Instance() {
    static CSelfThrottle s_o;
    return s_o;
}

void CSelfThrottle::SetSources(TicksFn pfnTicks, SleepFn pfnSleep) {
    m_pfnTicks = pfnTicks;
    m_pfnSleep = pfnSleep;
}

void CSelfThrottle::Reset() {
    // The sources and the limit survive the reset, so a test's fakes and budget stay in place.
    const TicksFn pfnTicks = m_pfnTicks;
    const SleepFn pfnSleep = m_pfnSleep;
    const uint32_t ulLimit = m_ulLimit;
    *this = CSelfThrottle();
    m_pfnTicks = pfnTicks;
    m_pfnSleep = pfnSleep;
    m_ulLimit = ulLimit;
}

void CSelfThrottle::Check(uint64_t ullNowMs) {
    if (m_ulLimit == 0) {  // no budget set: never slowed, and a running throttle ends
        m_bThrottled = false;
        m_bStarted = false;
        return;
    }
    if (m_bThrottled) {
        if (Age(ullNowMs, m_ullLastSleep) >= kSleepEveryMs) {
            AGENT_LOG(TRACE, "agent cpu over, sleep, time:%llu",
                      static_cast<unsigned long long>(ullNowMs));
            m_ullLastSleep = ullNowMs;
            (m_pfnSleep != nullptr ? m_pfnSleep : SleepMs)(kSleepMs);
        }
        const uint64_t ullSpan = Age(ullNowMs, m_ullThrottleStart);
        // Example: a use of 20 gives 5 cycles, so the span ends at the first pass more than 15000
        // ms after it began.
        if (ullSpan > m_ulCycles * kWindowMs) {
            m_bThrottled = false;
            // The window restarts here: the ticks before it belong to the
            // throttled span.
            m_ullLastCheck = ullNowMs;
            m_bHasPrev = false;
            AGENT_LOG(DBG, "agent cpu over, after %u msec. begin normal",
                      static_cast<uint32_t>(ullSpan));
        }
        return;
    }
    if (!m_bStarted) {
        m_bStarted = true;
        m_ullLastCheck = ullNowMs;
    }
    if (Age(ullNowMs, m_ullLastCheck) < kWindowMs)
        return;
    uint64_t ullTicks = 0;
    // A failed reading restarts the window and drops the baseline, so no rate is computed across
    // the gap.
    if (!(m_pfnTicks != nullptr ? m_pfnTicks : OwnTicks)(&ullTicks)) {
        m_ullLastCheck = ullNowMs;
        m_bHasPrev = false;
        return;
    }
    // With no baseline the diff is 0, so the first measured window only records ticks.
    if (!m_bHasPrev) {
        m_bHasPrev = true;
        m_ullPrevTicks = ullTicks;
    }
    const uint64_t ullSpan = Age(ullNowMs, m_ullLastCheck);
    const uint64_t ullDiff = ullTicks >= m_ullPrevTicks ? ullTicks - m_ullPrevTicks : 0;
    // Here the span is at least 3000, never 0. Example: 60 ticks over 3000 ms give 60 * 1000 /
    // 3000 = 20 per second.
    const auto ulUse = static_cast<uint32_t>(ullDiff * 1000 / ullSpan);
    if (ulUse >= m_ulLimit) {
        m_bThrottled = true;
        m_ullThrottleStart = ullNowMs;
        // Zero makes the next throttled pass sleep at once whenever the loop time is 20 ms or
        // more.
        m_ullLastSleep = 0;
        ++g_StatusMgr.stMonitor.ulCpuOverTimes;
        m_ulCycles = (ulUse / 5 + 1) % 256;
        AGENT_LOG(DBG, "agent cpu over, cur cpu using: %u, sleep cycle: %u", ulUse, m_ulCycles);
    }
    m_ullLastCheck = ullNowMs;
    m_ullPrevTicks = ullTicks;
}
