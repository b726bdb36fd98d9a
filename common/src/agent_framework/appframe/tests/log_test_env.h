// Helpers shared by the logging tests: a private monitor segment key and a
// settable clock (temporary directories and file reads: sa_test/).
#pragma once

#include <sys/time.h>

#include <ctime>
#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace logtest {

// Installs a clock fixed at the given local time (TZ is UTC in these tests).
void SetFakeClock(int iYear, int iMon, int iDay, int iHour, int iMin, int iSec, long lUsec = 0);
// Back to the wall clock.
void ResetClock();

}  // namespace logtest
