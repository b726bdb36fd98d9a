#include "service_clock.h"

#include <time.h>

namespace SEC {
namespace {

void MonotonicNow(struct timeval* pstNow) {
    struct timespec stTs;
    clock_gettime(CLOCK_MONOTONIC, &stTs);
    pstNow->tv_sec = stTs.tv_sec;
    pstNow->tv_usec = stTs.tv_nsec / 1000;
}

uint32_t WallSec() {
    return static_cast<uint32_t>(time(nullptr));
}

SvcTimeFn g_pfnSvcNow = MonotonicNow;
SvcSecFn g_pfnSvcNowSec = WallSec;

}  // namespace

void SetSvcTimeSource(SvcTimeFn pfnNow) {
    g_pfnSvcNow = pfnNow ? pfnNow : MonotonicNow;
}

void SvcNow(struct timeval* pstNow) {
    g_pfnSvcNow(pstNow);
}

void SetSvcSecSource(SvcSecFn pfnNowSec) {
    g_pfnSvcNowSec = pfnNowSec ? pfnNowSec : WallSec;
}

uint32_t SvcNowSec() {
    return g_pfnSvcNowSec();
}

uint32_t CSteadySec::Now() {
    const uint32_t dwSrc = SvcNowSec();
    if (!m_bStarted) {
        m_bStarted = true;
        m_dwNow = dwSrc;
    } else if (dwSrc > m_dwLastSrc) {
        m_dwNow += dwSrc - m_dwLastSrc;
    }
    m_dwLastSrc = dwSrc;
    return m_dwNow;
}

int64_t SvcDiffMs(const struct timeval& stFrom, const struct timeval& stTo) {
    const int64_t iMs = (static_cast<int64_t>(stTo.tv_sec) - stFrom.tv_sec) * 1000 +
                        (static_cast<int64_t>(stTo.tv_usec) - stFrom.tv_usec) / 1000;
    return iMs < 0 ? -iMs : iMs;
}

}  // namespace SEC
