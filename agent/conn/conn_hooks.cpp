/*
 * Holds the one hook table the server conversations call through, plus the default clock and
 * cache-package check functions; SetConnHooks swaps the whole table at once.
 */
#include "conn_hooks.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "conn_deps.h"
#include "agent/route/conn_route.h"

namespace {

tConnHooks g_stHooks;  // constant-initialised: defaults before any code runs

// Function-local static: the private route is built on the first ConnRoute call that finds no
// installed route, never before.
CConnRoute& DefaultRoute() {
    static CConnRoute s_route;
    return s_route;
}

}  // namespace

// Seconds are scaled to microseconds and the microsecond part added: 2 s and 500 µs give 2000500.
bool SystemNowUs(uint64_t* pullNowUs) {
    struct timeval stTv;
    if (gettimeofday(&stTv, nullptr) != 0) {
        AGENT_LOG(ERR, "gettimeofday call failed. errmsg:[%s]", strerror(errno));
        return false;
    }
    *pullNowUs =
        static_cast<uint64_t>(stTv.tv_sec) * 1000000u + static_cast<uint64_t>(stTv.tv_usec);
    return true;
}

void SystemMonoNow(uint32_t* pulSec, uint64_t* pullMs) {
    struct timespec stTs = {};
    clock_gettime(CLOCK_MONOTONIC, &stTs);
    *pulSec = static_cast<uint32_t>(stTs.tv_sec);
    *pullMs =
        static_cast<uint64_t>(stTs.tv_sec) * 1000u + static_cast<uint64_t>(stTs.tv_nsec) / 1000000u;
}

bool IsWellFormedCachePkg(const char* pPkg, int iPkgLen) {
    if (pPkg == nullptr || iPkgLen < static_cast<int>(sizeof(tTulipHead)) ||
        static_cast<uint8_t>(pPkg[0]) != TULIP_STX)
        return false;
    uint32_t ulLength;
    // memcpy reads the length field at its offset without assuming alignment, and takes it in host
    // byte order.
    memcpy(&ulLength, pPkg + offsetof(tTulipHead, ulLength), sizeof(ulLength));
    return ulLength >= sizeof(tTulipHead) && ulLength < MAX_PKG_LEN;
}

void SetConnHooks(const tConnHooks* pstHooks) {
    g_stHooks = pstHooks ? *pstHooks : tConnHooks{};
}

const tConnHooks& ConnHooks() {
    return g_stHooks;
}

CConnRoute& ConnRoute() {
    return g_stHooks.pRoute ? *g_stHooks.pRoute : DefaultRoute();
}
