#include "agent_clock.h"

#include <ctime>

uint32_t g_ulSysTime = 0;
uint64_t g_ullSysTime64 = 0;

namespace {

uint64_t ReadClockMs(clockid_t iClock) {
    struct timespec stNow;
    clock_gettime(iClock, &stNow);
    return static_cast<uint64_t>(stNow.tv_sec) * 1000u +
           static_cast<uint64_t>(stNow.tv_nsec) / 1000000u;
}

uint64_t SystemWallMs() {
    return ReadClockMs(CLOCK_REALTIME);
}
uint64_t SystemMonoMs() {
    return ReadClockMs(CLOCK_MONOTONIC);
}

ClockMsFn s_pfnWallMs = SystemWallMs;
ClockMsFn s_pfnMonoMs = SystemMonoMs;

}  // namespace

void SetAgentClockSource(ClockMsFn pfnWallMs, ClockMsFn pfnMonoMs) {
    s_pfnWallMs = pfnWallMs != nullptr ? pfnWallMs : SystemWallMs;
    s_pfnMonoMs = pfnMonoMs != nullptr ? pfnMonoMs : SystemMonoMs;
}

uint64_t AgentWallMs() {
    return s_pfnWallMs();
}
uint64_t AgentMonoMs() {
    return s_pfnMonoMs();
}
