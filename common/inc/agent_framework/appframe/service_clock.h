// Time sources of the service framework. Session times (how long a service
// has waited in its state) come from a monotonic clock with microseconds; the
// request API's server statistics use whole seconds of the wall clock unless
// the agent hands in its own clock. Tests replace either source.
#pragma once

#include <sys/time.h>

#include <cstdint>

namespace SEC {

using SvcTimeFn = void (*)(struct timeval* pstNow);
using SvcSecFn = uint32_t (*)();

// Null restores CLOCK_MONOTONIC.
void SetSvcTimeSource(SvcTimeFn pfnNow);
void SvcNow(struct timeval* pstNow);

// Null restores time(nullptr).
void SetSvcSecSource(SvcSecFn pfnNowSec);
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
