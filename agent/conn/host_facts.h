// Host facts reported in the heartbeat. The slow ones (release text, system
// name, architecture, processors, page size) are read on the first heartbeat
// and again only when more than 43199 seconds have passed; the fast ones
// (uptime, memory, process count) on every heartbeat from one sysinfo call.
#pragma once

#include <cstdint>

struct tSlowHostFacts {
    char szRelease[128];  // trimmed of "\r\n\t ", at most 127 characters
    char szUname[128];    // "sysname nodename release version machine", cut to 127
    char szArch[16];      // machine, cut to 15
    uint16_t usCpuCnt;
    uint64_t ullPageSize;
};

struct tFastHostFacts {
    uint32_t ulUptime;
    uint64_t ullTotalRam;
    uint64_t ullFreeRam;
    uint32_t ulProcCnt;
};

constexpr uint32_t HOST_FACTS_RELOAD_SECS = 43199;

// ulNow: agent clock. The cached facts, reloaded when due.
const tSlowHostFacts& SlowHostFacts(uint32_t ulNow);
// Zero values when sysinfo fails.
tFastHostFacts FastHostFacts();
// Tests point the release file elsewhere and force the next reload.
void SetReleaseFileForTest(const char* pszPath);
