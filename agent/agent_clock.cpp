#include "agent_clock.h"

uint32_t g_ulSysTime = 0;
uint64_t g_ullSysTime64 = 0;
