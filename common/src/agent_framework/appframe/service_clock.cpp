/*
 * Reads time from the shared loop clock: SvcNow gives a timeval of its monotonic milliseconds,
 * SvcNowSec gives host seconds, and CSteadySec turns host seconds into a count that never goes
 * back.
 */
#include "agent_framework/appframe/service_clock.h"

#include "base/loop_clock.h"

namespace SEC {

void SvcNow(struct timeval* pstNow) {
    const uint64_t ullMs = g_stLoopClock.ullMonoMs;
    pstNow->tv_sec = static_cast<time_t>(ullMs / 1000u);
    pstNow->tv_usec = static_cast<suseconds_t>(ullMs % 1000u * 1000u);
}

uint32_t SvcNowSec() {
    return static_cast<uint32_t>(g_stLoopClock.ullHostMs / 1000u);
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
    // Returns the absolute difference; for example, 1.900 s to 2.100 s gives 1000 - 800 = 200 ms.
    return iMs < 0 ? -iMs : iMs;
}

}  // namespace SEC
