// Processor time of a process and the agent's CPU limiter.
#pragma once

#include <cstdint>

#include "sys_paths.h"

// User, system, children's user and children's system time of a process in
// clock ticks, from "<proc dir>/<pid>/stat". False (logged) when the file
// cannot be read or parsed.
bool GetJiffies(int iPid, uint64_t& ullOut, const char* pszProcDir = SA_PROC_DIR);

// What the limiter needs from the system; tests replace it.
struct tCpuLimitEnv {
    uint64_t (*pfnNowUs)();               // a clock in microseconds
    bool (*pfnReadTicks)(uint64_t& ull);  // the agent's own processor ticks
    void (*pfnSleepUs)(uint64_t ullUs);   // blocks the calling thread
};

// Keeps the agent's recent processor use at or below a share of one
// processor by sleeping. It samples at most every 100 ms into a ring of 10,
// so its window spans at most nine sample intervals.
class CCpuLimiter {
public:
    static constexpr int RING_SIZE = 10;
    static constexpr uint64_t MIN_SAMPLE_GAP_US = 100000;
    static constexpr uint64_t US_PER_TICK = 10000;  // 100 ticks a second

    explicit CCpuLimiter(const tCpuLimitEnv& stEnv);
    // fRatio: the share of one processor allowed (0.05 = 5 %).
    void Limit(float fRatio);

private:
    struct tSample {
        uint64_t ullTimeUs;
        uint64_t ullTicks;
    };
    tCpuLimitEnv m_stEnv;
    tSample m_astRing[RING_SIZE] = {};
    int m_iNewest = -1;
    int m_iOldest = 0;
};

// The process-wide limiter on the real clock, ticks and select().
void DoCpuLimit(float fRatio);
