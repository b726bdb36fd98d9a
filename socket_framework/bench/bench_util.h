// Helpers shared by the framework's benchmark programs.
#pragma once

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace srvfw_bench {

// Reads CLOCK_MONOTONIC, so differences between two calls are unaffected by changes to the system
// time.
inline double NowSecs() {
    struct timespec stTs;
    clock_gettime(CLOCK_MONOTONIC, &stTs);
    return static_cast<double>(stTs.tv_sec) + static_cast<double>(stTs.tv_nsec) / 1e9;
}

// User + system CPU seconds of this process (not its children).
inline double CpuSecs() {
    struct rusage stRu;
    getrusage(RUSAGE_SELF, &stRu);
    return static_cast<double>(stRu.ru_utime.tv_sec + stRu.ru_stime.tv_sec) +
           static_cast<double>(stRu.ru_utime.tv_usec + stRu.ru_stime.tv_usec) / 1e6;
}

// Returns the resident set size in KiB from the VmRSS line of /proc/self/status, or -1 when the
// file cannot be opened or has no such line. atol skips the blanks after the colon and stops at
// the unit, so "VmRSS:     5120 kB" gives 5120.
inline long RssKb() {
    FILE* pstFile = fopen("/proc/self/status", "r");
    char szLine[256];
    long lKb = -1;
    while (pstFile != nullptr && fgets(szLine, sizeof(szLine), pstFile) != nullptr) {
        if (strncmp(szLine, "VmRSS:", 6) == 0)
            lKb = atol(szLine + 6);
    }
    if (pstFile != nullptr)
        fclose(pstFile);
    return lKb;
}

inline int UnixConnect(const std::string& sPath) {
    sockaddr_un stAddr{};
    int iFd = socket(AF_UNIX, SOCK_STREAM, 0);
    stAddr.sun_family = AF_UNIX;
    snprintf(stAddr.sun_path, sizeof(stAddr.sun_path), "%s", sPath.c_str());
    // 200 tries 10 ms apart wait about two seconds in all, reusing the one descriptor. After the
    // last failure it is closed and -1 is returned.
    for (int i = 0; i < 200; i++) {  // the listener may not be up yet
        if (connect(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) == 0)
            return iFd;
        usleep(10000);
    }
    close(iFd);
    return -1;
}

// mkdtemp fills in the six X characters inside sTmpl's own buffer, which data() makes writable.
// The resulting path is copied into the returned string.
inline std::string TempDir(const char* pszPrefix) {
    std::string sTmpl = std::string("/tmp/") + pszPrefix + ".XXXXXX";
    return mkdtemp(sTmpl.data());
}

}  // namespace srvfw_bench
