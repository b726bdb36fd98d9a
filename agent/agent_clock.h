// The agent clock. UpdateSysTime of the agent main object keeps both values;
// every periodic check and the timer wheel read them. Before the heartbeat
// gives a server time base they follow the system clock.
#pragma once

#include <cstdint>

extern uint32_t g_ulSysTime;     // seconds
extern uint64_t g_ullSysTime64;  // milliseconds
