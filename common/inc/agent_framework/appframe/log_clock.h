// The logger's time source and time-stamp text. Tests replace the clock to
// move the logger across a day or hour boundary.
#pragma once

#include <sys/time.h>

#include <cstddef>

namespace SEC {

using LogClockFn = void (*)(struct timeval* pstNow);

// Replaces the clock used for time stamps, file names and rotation times;
// null restores the wall clock (gettimeofday).
void SetLogClock(LogClockFn pfnClock);
void LogNow(struct timeval* pstNow);

// Writes "[YYYY-MM-DD hh:mm:ss] " (bUsec false) or
// "[YYYY-MM-DD hh:mm:ss.uuuuuu] " (bUsec true) in local time; without
// bTrailingSpace the final blank is left out. Returns the text length.
int FormatLogTime(char* pszBuf, size_t uiSize, const struct timeval& stNow, bool bUsec,
                  bool bTrailingSpace = true);

}  // namespace SEC
