// The agent clock. UpdateSysTime of the agent main object keeps both values;
// every periodic check and the timer wheel read them. Before the heartbeat
// gives a server time base they follow the system clock.
//
// The two system clocks the agent clock is built from are read through a
// replaceable source, so that tests step time without waiting.
#pragma once

#include <cstdint>

extern uint32_t g_ulSysTime;     // seconds
extern uint64_t g_ullSysTime64;  // milliseconds

using ClockMsFn = uint64_t (*)();

// Wall-clock and monotonic milliseconds; null restores the system clock.
void SetAgentClockSource(ClockMsFn pfnWallMs, ClockMsFn pfnMonoMs);
uint64_t AgentWallMs();
uint64_t AgentMonoMs();
