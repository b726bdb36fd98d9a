/*
 * Measures the agent's processor time from the proc stat file and throttles the agent by sleeping
 * when its recent share of one processor exceeds a limit. CCpuLimiter keeps a ring of time and
 * tick samples; each Limit call may add one sample and compares the processor time with the wall
 * time between the oldest and newest samples. DoCpuLimit owns one limiter built on the monotonic
 * clock, the process's own ticks and select(), kept across calls.
 */
#include "cpu_limit.h"

#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "file_util.h"

bool GetJiffies(int iPid, uint64_t& ullOut, const char* pszProcDir) {
    char szPath[256];
    snprintf(szPath, sizeof(szPath), "%s/%d/stat", pszProcDir, iPid);
    CFileHandle stFile(fopen(szPath, "r"));
    if (!stFile) {
        AGENT_LOG(ERR, "Get jiffies failed, open file error. file_path:[%s]", szPath);
        return false;
    }
    CLineReader stReader(stFile.get(), 511);
    const char* pszLine = stReader.Next();
    if (pszLine == nullptr) {
        AGENT_LOG(ERR, "Get jiffies failed, read file error. file_path:[%s]", szPath);
        return false;
    }
    // The command name in parentheses may hold blanks; the numbered fields
    // start after its last ')'.
    const char* pszRest = strrchr(pszLine, ')');
    unsigned long long aullTime[4] = {};
    int iCnt = pszRest == nullptr
                   ? 0
                   : sscanf(pszRest + 1,
                            " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu",
                            &aullTime[0], &aullTime[1], &aullTime[2], &aullTime[3]);
    if (iCnt != 4) {
        AGENT_LOG(ERR, "Get jiffies failed, sscanf error. data:[%s]", pszLine);
        return false;
    }
    ullOut = aullTime[0] + aullTime[1] + aullTime[2] + aullTime[3];
    return true;
}

CCpuLimiter::CCpuLimiter(const tCpuLimitEnv& stEnv) : m_stEnv(stEnv) {}

void CCpuLimiter::Limit(float fRatio) {
    if (!(fRatio > 0.0f))
        return;  // no share allowed would mean sleeping forever
    const uint64_t ullNow = m_stEnv.pfnNowUs();
    // Samples come at least 100 ms apart; calls in between do nothing. On the first call m_iNewest
    // is -1 and this check is skipped.
    if (m_iNewest >= 0 && ullNow - m_astRing[m_iNewest].ullTimeUs < MIN_SAMPLE_GAP_US)
        return;
    uint64_t ullTicks = 0;
    // A failed read adds no sample.
    if (!m_stEnv.pfnReadTicks(ullTicks))
        return;

    m_iNewest = (m_iNewest + 1) % RING_SIZE;
    m_astRing[m_iNewest] = {ullNow, ullTicks};
    // iCnt counts the intervals between the oldest and newest samples; after the first sample it
    // is 0, so there is nothing to compare.
    const int iCnt = (m_iNewest - m_iOldest + RING_SIZE) % RING_SIZE;
    if (iCnt == 0)
        return;

    const tSample& stNew = m_astRing[m_iNewest];
    const tSample& stOld = m_astRing[m_iOldest];
    const uint64_t ullCpuUs = (stNew.ullTicks - stOld.ullTicks) * US_PER_TICK;
    const uint64_t ullWallUs = stNew.ullTimeUs - stOld.ullTimeUs;
    // For example, 10 ticks over 500 ms is 100000 us of processor time, a share of 0.2; at fRatio
    // 0.05 the target is 2000000 us, so it sleeps 1500000 us.
    if (static_cast<float>(ullCpuUs) / static_cast<float>(ullWallUs) > fRatio) {
        const uint64_t ullTarget = static_cast<uint64_t>(static_cast<float>(ullCpuUs) / fRatio);
        const uint64_t ullSleepUs = ullTarget - ullWallUs;
        AGENT_LOG(DBG, "Go to sleep. sleep_span:[%llu]",
                  static_cast<unsigned long long>(ullSleepUs));
        m_stEnv.pfnSleepUs(ullSleepUs);
    }
    // With nine intervals held, the oldest moves on so the next sample does not overwrite it and
    // the window stays at nine intervals.
    if (iCnt == RING_SIZE - 1)
        m_iOldest = (m_iOldest + 1) % RING_SIZE;
}

namespace {

// Monotonic, so a step of the wall clock neither stalls nor skews the window.
uint64_t MonotonicUs() {
    struct timespec stTs = {};
    clock_gettime(CLOCK_MONOTONIC, &stTs);
    return static_cast<uint64_t>(stTs.tv_sec) * 1000000u +
           static_cast<uint64_t>(stTs.tv_nsec) / 1000u;
}

bool OwnTicks(uint64_t& ullTicks) {
    return GetJiffies(getpid(), ullTicks);
}

void SelectSleep(uint64_t ullUs) {
    struct timeval stTv = {};
    stTv.tv_sec = static_cast<time_t>(ullUs / 1000000u);
    stTv.tv_usec = static_cast<suseconds_t>(ullUs % 1000000u);
    // select with no descriptors is only a timed wait; a signal ends it early and the rest is not
    // slept.
    select(0, nullptr, nullptr, nullptr, &stTv);
}

}  // namespace

void DoCpuLimit(float fRatio) {
    // Built on the first call; the ring lasts for the process.
    static CCpuLimiter s_stLimiter({MonotonicUs, OwnTicks, SelectSleep});
    s_stLimiter.Limit(fRatio);
}
