/*
 * Holds the own process near a CPU share by reading its tick counts from /proc and sleeping while
 * usage is above a threshold. CpuThrottleInit sets the period, the threshold and how many samples
 * in a row may stay over it; each CpuThrottleStep takes one sample and, when usage is over the
 * threshold, works out a sleep and blocks in select. Sample keeps a base tick count and the time
 * elapsed since that base, so usage is measured over a window that grows while the process stays
 * over and restarts otherwise. ProcessCpuThrottle gives one shared state for the process.
 */
#include "cpu_throttle.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint64_t NowUs() {
    struct timeval stTv;
    gettimeofday(&stTv, nullptr);
    return static_cast<uint64_t>(stTv.tv_sec) * 1000000u + static_cast<uint64_t>(stTv.tv_usec);
}

// User, system, children's user and system ticks, and resident pages, of
// the own process. It runs inside SIGALRM: no allocation, no stdio stream.
bool ReadOwnStat(uint64_t& ullTicks, long& lRssPages) {
    char szPath[64];
    char szBuf[512];
    unsigned long long aullT[4];

    snprintf(szPath, sizeof(szPath), "/proc/%u/stat", static_cast<unsigned>(getpid()));
    int iFd = open(szPath, O_RDONLY);
    if (iFd < 0)
        return false;
    ssize_t lLen = read(iFd, szBuf, sizeof(szBuf) - 1);
    close(iFd);
    if (lLen < 10)
        return false;
    szBuf[lLen] = '\0';
    // Fields 14 to 17 are the user, system and children's tick counts, field 24 the resident set
    // in pages.
    if (sscanf(
            szBuf,
            "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu %*d %*d %*d "
            "%*d %*u %*u %ld ",
            &aullT[0], &aullT[1], &aullT[2], &aullT[3], &lRssPages) != 5) {
        return false;
    }
    ullTicks = aullT[0] + aullT[1] + aullT[2] + aullT[3];
    return true;
}

bool Sample(tCpuThrottle& stT) {
    uint64_t ullNow = NowUs();
    long lRssPages = 0;

    if (stT.ullLastUs == 0)
        stT.ullLastUs = ullNow;
    if (!ReadOwnStat(stT.ullCurTicks, lRssPages))
        return false;
    stT.ullElapsedUs += ullNow > stT.ullLastUs ? ullNow - stT.ullLastUs : stT.ullLastUs - ullNow;
    stT.ullLastUs = ullNow;
    // Ticks per second: percent of one CPU at 100 ticks per second.
    stT.ullUsage = (stT.ullBaseTicks == 0 || stT.ullElapsedUs == 0)
                       ? 0
                       : (stT.ullCurTicks - stT.ullBaseTicks) * 1000000u / stT.ullElapsedUs;
    // While usage stays over the threshold, up to uiMaxOver samples keep the same base and widen
    // the window; any other sample restarts the window from here.
    if (stT.ullUsage > stT.uiThreshold && stT.uiOverCount < stT.uiMaxOver) {
        stT.uiOverCount++;
    } else {
        stT.uiOverCount = 0;
        stT.ullElapsedUs = 0;
        stT.ullBaseTicks = stT.ullCurTicks;
    }
    // Four kilobytes per page is assumed.
    stT.lRssKb = lRssPages * 4;
    return true;
}

// How long to sleep so the average over the window plus one period comes
// back to the threshold.
uint64_t SleepFor(const tCpuThrottle& stT) {
    uint64_t ullPeriodUs = static_cast<uint64_t>(stT.uiPeriodMs) * 1000u;
    uint64_t ullA = stT.ullUsage * stT.ullElapsedUs;
    uint64_t ullB = stT.ullElapsedUs + ullPeriodUs;

    // With a 50 ms period, usage 40, threshold 17 and a 100 ms window, 40 times 100000 over 150000
    // is 26, at least 17, so it sleeps 49900 us, almost a whole period.
    if (ullA / ullB >= stT.uiThreshold || stT.ullElapsedUs > ullPeriodUs * 3 / 2) {
        return ullPeriodUs - 100;
    }
    uint64_t ullSpare = (stT.uiThreshold * ullB - ullA) / 100;
    uint64_t ullSleep = ullSpare < ullPeriodUs ? ullPeriodUs - ullSpare : 0;
    return ullSleep < 1000 ? 100 : ullSleep;
}

}  // namespace

tCpuThrottle& ProcessCpuThrottle() {
    static tCpuThrottle s_stThrottle;
    return s_stThrottle;
}

void CpuThrottleInit(tCpuThrottle& stT, uint32_t uiPeriodMs, uint32_t uiPercent,
                     uint32_t uiMaxOver) {
    stT = tCpuThrottle();
    // Input out of range falls back to a 50 ms period, 20 percent and 20 tolerated samples; 3
    // points below the percent becomes the threshold, so 20 gives 17 and the floor of 4 gives at
    // least 1.
    stT.uiPeriodMs = (uiPeriodMs < 10 || uiPeriodMs > 100000) ? 50 : uiPeriodMs;
    if (uiPercent == 0 || uiPercent > 100)
        uiPercent = 20;
    if (uiPercent < 4)
        uiPercent = 4;
    stT.uiThreshold = uiPercent - 3;
    stT.uiMaxOver = uiMaxOver == 0 ? 20 : uiMaxOver;
    stT.bInit = true;
}

uint64_t CpuThrottleStep(tCpuThrottle& stT) {
    if (!stT.bInit || !Sample(stT) || stT.ullUsage <= stT.uiThreshold)
        return 0;
    uint64_t ullUs = SleepFor(stT);
    ThrottleSleepUs(ullUs);
    return ullUs;
}

void ThrottleSleepUs(uint64_t ullUs) {
    struct timeval stTv;
    stTv.tv_sec = static_cast<time_t>(ullUs / 1000000u);
    stTv.tv_usec = static_cast<suseconds_t>(ullUs % 1000000u);
    select(0, nullptr, nullptr, nullptr, &stTv);
}
