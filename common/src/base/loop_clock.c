#include "base/loop_clock.h"

#include <time.h>

tLoopClock g_stLoopClock;

static uint64_t ReadClockMs(clockid_t iClock) {
    struct timespec stNow;

    clock_gettime(iClock, &stNow);
    return (uint64_t)stNow.tv_sec * 1000u + (uint64_t)stNow.tv_nsec / 1000000u;
}

static uint64_t SystemHostMs(void) {
    return ReadClockMs(CLOCK_REALTIME);
}

static uint64_t SystemMonoMs(void) {
    return ReadClockMs(CLOCK_MONOTONIC);
}

static LoopClockMsFn s_pfnHostMs = SystemHostMs;
static LoopClockMsFn s_pfnMonoMs = SystemMonoMs;

static struct {
    int bSet;
    uint32_t ulServerSec;
    uint32_t ulMonoSec;
    uint64_t ullMonoMs;
} s_stBase;

static uint32_t AbsDiffSec(uint32_t ulA, uint32_t ulB) {
    return ulA > ulB ? ulA - ulB : ulB - ulA;
}

/* The agent clock on the server base. It does not run back by less than
 * 10 s (the base of a later heartbeat may sit a little behind the one
 * before); a larger step back is a new server's time and is taken. */
static void FollowServer(tLoopClock* pstClock) {
    const uint64_t ullMono = pstClock->ullMonoMs;
    const uint32_t ulSec = (uint32_t)(s_stBase.ulServerSec + ullMono / 1000u - s_stBase.ulMonoSec);
    const uint64_t ullMs = (uint64_t)s_stBase.ulServerSec * 1000u + ullMono - s_stBase.ullMonoMs;

    if (ulSec >= pstClock->ulAgentSec || AbsDiffSec(ulSec, pstClock->ulAgentSec) > 9) {
        pstClock->ulAgentSec = ulSec;
    }
    if (ullMs >= pstClock->ullAgentMs || pstClock->ullAgentMs - ullMs > 9999) {
        pstClock->ullAgentMs = ullMs;
    }
}

void LoopClockUpdateAgent(void) {
    tLoopClock* pstClock = &g_stLoopClock;

    if (s_stBase.bSet) {
        FollowServer(pstClock);
    } else {
        pstClock->ulAgentSec = (uint32_t)(pstClock->ullHostMs / 1000u);
        pstClock->ullAgentMs = pstClock->ullHostMs;
    }
}

void LoopClockTick(void) {
    g_stLoopClock.ullMonoMs = s_pfnMonoMs();
    g_stLoopClock.ullHostMs = s_pfnHostMs();
}

/* Valid before the loop's first turn too: start-up reads it. */
__attribute__((constructor)) static void FirstTick(void) {
    LoopClockTick();
    LoopClockUpdateAgent();
}

void LoopClockSetSource(LoopClockMsFn pfnHostMs, LoopClockMsFn pfnMonoMs) {
    s_pfnHostMs = pfnHostMs != 0 ? pfnHostMs : SystemHostMs;
    s_pfnMonoMs = pfnMonoMs != 0 ? pfnMonoMs : SystemMonoMs;
    LoopClockTick();
    LoopClockUpdateAgent();
}

uint64_t LoopClockMonoMsNow(void) {
    return s_pfnMonoMs();
}

void LoopClockSetServerBase(uint32_t ulServerSec, uint32_t ulMonoSec, uint64_t ullMonoMs) {
    s_stBase.bSet = 1;
    s_stBase.ulServerSec = ulServerSec;
    s_stBase.ulMonoSec = ulMonoSec;
    s_stBase.ullMonoMs = ullMonoMs;
    LoopClockUpdateAgent();
}

void LoopClockClearServerBase(void) {
    s_stBase.bSet = 0;
    LoopClockUpdateAgent();
}
