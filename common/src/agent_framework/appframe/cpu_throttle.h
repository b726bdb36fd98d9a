// The shell's adaptive CPU throttle: sampled from the SIGALRM handler, it
// sleeps the whole process for as long as keeps the process's own CPU use
// near its threshold. One process-wide instance.
#pragma once

#include <cstdint>

struct tCpuThrottle {
    bool bInit = false;
    uint32_t uiPeriodMs = 0;
    uint32_t uiThreshold = 0;  // percent of one CPU
    uint64_t ullUsage = 0;     // percent of one CPU over the current window
    long lRssKb = 0;
    uint64_t ullElapsedUs = 0;
    uint64_t ullBaseTicks = 0;
    uint64_t ullCurTicks = 0;
    uint32_t uiMaxOver = 0;  // over-limit samples tolerated before the window restarts
    uint32_t uiOverCount = 0;
    uint64_t ullLastUs = 0;
};

tCpuThrottle& ProcessCpuThrottle();

// A period outside 10..100000 ms becomes 50; a percent of 0 or above 100
// becomes 20, one below 4 becomes 4; the threshold is percent - 3; a maxOver
// of 0 becomes 20.
void CpuThrottleInit(tCpuThrottle& stT, uint32_t uiPeriodMs, uint32_t uiPercent,
                     uint32_t uiMaxOver);

// One step: sample the own process and sleep when over the threshold.
// Returns the microseconds slept (0 when none).
uint64_t CpuThrottleStep(tCpuThrottle& stT);

// Sleeps with select on no descriptors (safe inside a signal handler).
void ThrottleSleepUs(uint64_t ullUs);
