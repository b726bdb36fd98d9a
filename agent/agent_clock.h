// The agent clock, as the agent's modules name it: the agent fields of the
// loop clock's snapshot (base/loop_clock.h). Every periodic check and the
// timer wheel read them; ages read the snapshot's monotonic clock instead.
#pragma once

#include <cstdint>

#include "base/loop_clock.h"

extern uint32_t& g_ulSysTime;     // seconds
extern uint64_t& g_ullSysTime64;  // milliseconds
