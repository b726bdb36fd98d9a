// Times of the service framework, read from the loop clock's snapshot
// (base/loop_clock.h; tests set its source). Session times (how long a
// service has waited in its state) are monotonic milliseconds; the request
// API's server statistics use whole seconds of the host's clock.
#pragma once

#include <sys/time.h>

#include <cstdint>

namespace SEC {

void SvcNow(struct timeval* pstNow);
uint32_t SvcNowSec();

// SvcNowSec as a clock that never runs backwards, for intervals: a step of
// the source back (an NTP correction, a restored VM, a new server time base)
// is absorbed, and the view goes on from where it stood. It starts at the
// source's value; a step forward passes through. One per owner of intervals.
class CSteadySec {
public:
    uint32_t Now();

private:
    uint32_t m_dwLastSrc = 0;
    uint32_t m_dwNow = 0;
    bool m_bStarted = false;
};

// |to - from| in milliseconds.
int64_t SvcDiffMs(const struct timeval& stFrom, const struct timeval& stTo);

}  // namespace SEC
