/* The loop clock: one snapshot of time per turn of the event loop, read by
 * every layer instead of its own clock calls.
 *
 * It holds two kinds of time. The monotonic clock measures ages, time-outs
 * and cadences: nothing outside the process moves it. The host's wall clock
 * dates files the way the file system does. The agent clock (seconds and
 * milliseconds) is the time of the connection servers once a heartbeat gave
 * a base, and the host's wall clock before: it stamps reports and drives the
 * schedule, and it jumps when a server with another time is reached, so it
 * is never used for an age.
 *
 * The loop takes the snapshot of the two system clocks when a turn starts
 * and when its wait ends; the agent's loop handler derives the agent clock
 * from it once per turn. Readers see the same time during a whole callback.
 * Both system clocks are read through one replaceable source, so that tests
 * step time (including a server that is years ahead) without touching the
 * machine's clock. */
#ifndef SA_BASE_LOOP_CLOCK_H
#define SA_BASE_LOOP_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tLoopClock {
    uint64_t ullMonoMs;  /* monotonic milliseconds */
    uint64_t ullHostMs;  /* the host's wall clock, milliseconds since 1970 */
    uint32_t ulAgentSec; /* agent clock, seconds since 1970 */
    uint64_t ullAgentMs; /* agent clock, milliseconds since 1970 */
} tLoopClock;

/* The snapshot. Writable so that unit tests of one module may pose a time;
 * the next tick overwrites the system clocks, the next update of the agent
 * clock its fields. */
extern tLoopClock g_stLoopClock;

typedef uint64_t (*LoopClockMsFn)(void);

/* The one test seam: host wall-clock and monotonic milliseconds. Null
 * restores the system clocks. Takes a new snapshot, agent clock included,
 * at once. */
void LoopClockSetSource(LoopClockMsFn pfnHostMs, LoopClockMsFn pfnMonoMs);

/* Takes a new snapshot of the system clocks (two clock reads, no system
 * call on Linux's vDSO). */
void LoopClockTick(void);

/* Derives the agent clock from the snapshot: the host's clock, or the
 * server base run on by the monotonic clock. It does not run back by less
 * than 10 s; a larger step back is a new server's time and is taken. */
void LoopClockUpdateAgent(void);

/* The source's monotonic milliseconds now, past the snapshot: only for
 * measuring a span inside one callback. */
uint64_t LoopClockMonoMsNow(void);

/* From now on the agent clock is ulServerSec at the monotonic time ulMonoSec
 * (seconds) and ullMonoMs (milliseconds), and runs on with the monotonic
 * clock. The snapshot's agent fields follow at once. */
void LoopClockSetServerBase(uint32_t ulServerSec, uint32_t ulMonoSec, uint64_t ullMonoMs);

/* Forgets the server base: the agent clock is the host's clock again, from
 * the snapshot on. */
void LoopClockClearServerBase(void);

/* Monotonic seconds of the snapshot. */
static inline uint32_t LoopClockMonoSec(void) {
    return (uint32_t)(g_stLoopClock.ullMonoMs / 1000u);
}

#ifdef __cplusplus
}
#endif

#endif
