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

// |to - from| in milliseconds.
int64_t SvcDiffMs(const struct timeval& stFrom, const struct timeval& stTo);

}  // namespace SEC
