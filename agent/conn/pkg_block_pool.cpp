#include "pkg_block_pool.h"

#include <time.h>

#include <cstring>
#include <new>

#include "tulip_head.h"

namespace PkgBlockPool {

namespace {

// Plain static storage with no destructor: a service released late in exit
// may still give its block back. Blocks kept here stay reachable. The stack
// grows upwards: its bottom holds the blocks used longest ago.
uint8_t* s_apucKept[KEEP_MAX];
size_t s_uKept = 0;
size_t s_uLowWater = 0;  // fewest blocks kept since the last trim
time_t s_tLastTrim = 0;

time_t CoarseNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return ts.tv_sec;
}

}  // namespace

uint8_t* Take() {
    if (s_uKept == 0)
        return new (std::nothrow) uint8_t[MAX_PKG_LEN];
    uint8_t* pucBlock = s_apucKept[--s_uKept];
    if (s_uKept < s_uLowWater)
        s_uLowWater = s_uKept;
    return pucBlock;
}

void Give(uint8_t* pucBlock) {
    if (pucBlock == nullptr)
        return;
    if (s_uKept < KEEP_MAX)
        s_apucKept[s_uKept++] = pucBlock;
    else
        delete[] pucBlock;
    if (CoarseNow() - s_tLastTrim >= static_cast<time_t>(TRIM_SECS))
        TrimIdle();
}

void TrimIdle() {
    // The bottom s_uLowWater blocks were not taken since the last trim.
    const size_t uIdle = s_uLowWater;
    for (size_t i = 0; i < uIdle; ++i) delete[] s_apucKept[i];
    memmove(s_apucKept, s_apucKept + uIdle, (s_uKept - uIdle) * sizeof(s_apucKept[0]));
    s_uKept -= uIdle;
    s_uLowWater = s_uKept;
    s_tLastTrim = CoarseNow();
}

size_t KeptCount() {
    return s_uKept;
}

}  // namespace PkgBlockPool
