// The agent's own processor budget. Every pass of the main loop calls
// Check: at most every 3 s it measures the agent's processor ticks per second
// since the last measure; at or above the limit (20 ticks per second, 20 % of
// one processor, by default) the loop is slowed for (use / 5 + 1) windows of
// 3 s by sleeping 15 ms at most every 20 ms. One sleep is 15 ms, so timers,
// heartbeats and service time-outs still run on every pass, at most 15 ms
// late.
//
// Times are the monotonic loop clock (milliseconds), so a server clock step
// neither starts nor ends a throttle.
#pragma once

#include <cstdint>

class CSelfThrottle {
public:
    using TicksFn = bool (*)(uint64_t* pullTicks);
    using SleepFn = void (*)(uint32_t ulMs);

    static CSelfThrottle& Instance();

    // Null restores the defaults: the agent's own /proc ticks, nanosleep.
    void SetSources(TicksFn pfnTicks, SleepFn pfnSleep);
    // 0 turns the throttle off. The agent sets it from "self_cpu_limit" on
    // every pass, so a changed setting takes effect at the next pass.
    void SetLimit(uint32_t ulTicksPerSec) { m_ulLimit = ulTicksPerSec; }
    uint32_t Limit() const { return m_ulLimit; }
    // Forgets the state (tests).
    void Reset();

    void Check(uint64_t ullNowMs);

    bool Throttled() const { return m_bThrottled; }
    uint32_t Cycles() const { return m_ulCycles; }

private:
    TicksFn m_pfnTicks = nullptr;
    SleepFn m_pfnSleep = nullptr;
    uint32_t m_ulLimit = 20;
    bool m_bStarted = false;
    bool m_bThrottled = false;
    bool m_bHasPrev = false;
    uint64_t m_ullLastCheck = 0;
    uint64_t m_ullPrevTicks = 0;
    uint64_t m_ullThrottleStart = 0;
    uint64_t m_ullLastSleep = 0;
    uint32_t m_ulCycles = 0;
};
