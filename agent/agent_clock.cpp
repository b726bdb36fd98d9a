/*
 * Binds both agent clock names to the loop clock's agent fields.
 */
#include "agent_clock.h"

uint32_t& g_ulSysTime = g_stLoopClock.ulAgentSec;
uint64_t& g_ullSysTime64 = g_stLoopClock.ullAgentMs;
