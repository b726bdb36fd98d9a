/*
 * Formats addresses and times into static buffers, reads the processor count and total memory from
 * the proc text files, and turns them into clamped limits. The Calc*Limit functions read the host
 * figure and pass it to their *For twins, which hold the arithmetic and can be given any figure.
 * Both twins share one clamp that raises to the lower bound first and cuts to the upper bound
 * last.
 */
#include "common_helpers.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "file_util.h"

const char* IpToStr(uint32_t ulIp) {
    static char s_szIp[16];
    snprintf(s_szIp, sizeof(s_szIp), "%u.%u.%u.%u", (ulIp >> 24) & 0xFFu, (ulIp >> 16) & 0xFFu,
             (ulIp >> 8) & 0xFFu, ulIp & 0xFFu);
    return s_szIp;
}

const char* TimeToStr(uint32_t ulSeconds) {
    static char s_szTime[64];
    // localtime_r fills the local stTm, but the text still goes to the shared static buffer, so
    // two threads calling this at once can mix their results.
    time_t tSec = static_cast<time_t>(ulSeconds);
    struct tm stTm = {};
    localtime_r(&tSec, &stTm);
    snprintf(s_szTime, sizeof(s_szTime), "%04d-%02d-%02d %02d:%02d:%02d", stTm.tm_year + 1900,
             stTm.tm_mon + 1, stTm.tm_mday, stTm.tm_hour, stTm.tm_min, stTm.tm_sec);
    return s_szTime;
}

uint32_t GetCpuNum(const char* pszCpuInfo) {
    CFileHandle stFile(fopen(pszCpuInfo, "r"));
    if (!stFile)
        return 0;
    static const char kPrefix[] = "processor\t:";
    uint32_t ulCnt = 0;
    CLineReader stReader(stFile.get(), 512);
    const char* pszLine = nullptr;
    while ((pszLine = stReader.Next()) != nullptr) {
        // The tab is part of the prefix, so a line written "processor : 2" is not counted.
        if (strncmp(pszLine, kPrefix, sizeof(kPrefix) - 1) == 0)
            ++ulCnt;
    }
    return ulCnt;
}

uint64_t GetMemTotalKB(const char* pszMemInfo) {
    CFileHandle stFile(fopen(pszMemInfo, "r"));
    if (!stFile)
        return 0;
    CLineReader stReader(stFile.get(), 512);
    const char* pszLine = nullptr;
    while ((pszLine = stReader.Next()) != nullptr) {
        if (strncmp(pszLine, "MemTotal:", 9) != 0)
            continue;
        unsigned long long ullKB = 0;
        // The first MemTotal line decides: if it has no number, the result is 0 and later lines
        // are not searched.
        if (sscanf(pszLine, "%*s %llu %*s", &ullKB) < 1)
            return 0;
        return ullKB;
    }
    return 0;
}

namespace {

template <typename T>
T ClampLimit(T v, T upper, T lower) {
    if (v < lower)
        v = lower;
    if (v > upper)
        v = upper;
    return v;
}

}  // namespace

uint32_t CalcCpuLimitFor(uint32_t ulCpuNum, uint32_t ulPerCpu, uint32_t ulUpper, uint32_t ulLower) {
    // Example: 8 processors at 25 each give 200; with an upper bound of 100 and a lower bound of
    // 10, the result is 100.
    return ClampLimit<uint32_t>(ulPerCpu * ulCpuNum, ulUpper, ulLower);
}

uint32_t CalcCpuLimit(uint32_t ulPerCpu, uint32_t ulUpper, uint32_t ulLower) {
    return CalcCpuLimitFor(GetCpuNum(), ulPerCpu, ulUpper, ulLower);
}

uint64_t CalcMemLimitFor(uint64_t ullMemTotalKB, uint64_t ullPercent, uint64_t ullUpper,
                         uint64_t ullLower) {
    // The multiplication comes before the division so no fraction is lost early. Example: 16777216
    // kB at 10 percent gives 10 x 1024 x 16777216 / 100 = 1717986918 bytes, which the bounds then
    // clamp.
    return ClampLimit<uint64_t>(ullPercent * 1024u * ullMemTotalKB / 100u, ullUpper, ullLower);
}

uint64_t CalcMemLimit(uint64_t ullPercent, uint64_t ullUpper, uint64_t ullLower) {
    return CalcMemLimitFor(GetMemTotalKB(), ullPercent, ullUpper, ullLower);
}
