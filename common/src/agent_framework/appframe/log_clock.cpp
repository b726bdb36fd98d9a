/*
 * Provides the clock that all log code reads through LogNow, which SetLogClock can replace, and
 * the bracketed local-time stamp that starts file and network log lines.
 */
#include "agent_framework/appframe/log_clock.h"

#include <cstdio>
#include <ctime>

namespace SEC {

namespace {
void WallClock(struct timeval* pstNow) {
    gettimeofday(pstNow, nullptr);
}
LogClockFn s_pfnClock = WallClock;
}  // namespace

void SetLogClock(LogClockFn pfnClock) {
    // Null restores the wall clock, so s_pfnClock is never null.
    s_pfnClock = pfnClock ? pfnClock : WallClock;
}

void LogNow(struct timeval* pstNow) {
    s_pfnClock(pstNow);
}

int FormatLogTime(char* pszBuf, size_t uiSize, const struct timeval& stNow, bool bUsec,
                  bool bTrailingSpace) {
    struct tm stTm;
    time_t tNow = stNow.tv_sec;
    localtime_r(&tNow, &stTm);
    char szDate[64];
    snprintf(szDate, sizeof(szDate), "%04d-%02d-%02d %02d:%02d:%02d", stTm.tm_year + 1900,
             stTm.tm_mon + 1, stTm.tm_mday, stTm.tm_hour, stTm.tm_min, stTm.tm_sec);
    const char* pszBlank = bTrailingSpace ? " " : "";
    // Gives "[YYYY-MM-DD HH:MM:SS]" or, with bUsec, the same with ".uuuuuu" zero-padded to six
    // digits before the bracket, plus an optional trailing space.
    int iLen = bUsec ? snprintf(pszBuf, uiSize, "[%s.%.6d]%s", szDate, (int)stNow.tv_usec, pszBlank)
                     : snprintf(pszBuf, uiSize, "[%s]%s", szDate, pszBlank);
    if (iLen < 0)
        iLen = 0;
    // snprintf reports the untruncated length, so the result is capped at the bytes actually
    // stored; with uiSize 0 the full length is returned.
    if (uiSize > 0 && (size_t)iLen >= uiSize)
        iLen = (int)uiSize - 1;
    return iLen;
}

}  // namespace SEC
