/*
 * Collects the host facts reported in the heartbeat. LoadSlow reads the release file, builds the
 * uname text and arch, and reads the processor count and page size into a local record. It then
 * replaces the cache g_stSlow with that record. SlowHostFacts reloads the cache on the first call,
 * or when the agent clock has moved more than HOST_FACTS_RELOAD_SECS either way since the last
 * load. FastHostFacts reads uptime, memory and process count from one sysinfo call each time.
 * SetReleaseFileForTest changes the release path and clears the loaded flag.
 */
#include "host_facts.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent_framework/appframe/agent_log.h"
#include "agent/file_util.h"
#include "agent/sys_paths.h"

namespace {

tSlowHostFacts g_stSlow = {};
bool g_bLoaded = false;
uint32_t g_ulLoadTime = 0;
std::string g_sReleaseFile = SA_OS_RELEASE_FILE;

// At most 4096 bytes of the release file are read.
constexpr size_t RELEASE_READ_MAX = 4096;

void CopyCut(char* pszDst, size_t ulCap, const std::string& s) {
    // ulCap must be at least 1; the copy keeps ulCap - 1 bytes and always terminates, so a
    // 20-character string into 16 bytes keeps 15 characters.
    const size_t n = s.size() < ulCap - 1 ? s.size() : ulCap - 1;
    memcpy(pszDst, s.data(), n);
    pszDst[n] = '\0';
}

std::string Trim(const std::string& s) {
    const char* pszWs = "\r\n\t ";
    const size_t b = s.find_first_not_of(pszWs);
    if (b == std::string::npos)
        return std::string();
    // Both ends are cut; "  abc\n" becomes "abc".
    return s.substr(b, s.find_last_not_of(pszWs) - b + 1);
}

void LoadSlow() {
    AGENT_LOG(INFO, "now reload sysinfo for heartbeat");
    // Building into a zeroed local means any piece that fails stays empty or zero, and the cache
    // still gets replaced, dropping earlier good values.
    tSlowHostFacts st = {};
    std::string sRelease;
    // When the read fails, szRelease stays empty.
    if (ReadWholeFile(g_sReleaseFile.c_str(), sRelease, RELEASE_READ_MAX))
        CopyCut(st.szRelease, sizeof(st.szRelease), Trim(sRelease));
    struct utsname stUts = {};
    // On failure, uname and arch stay empty; stUts was zeroed, so the log below prints empty
    // strings.
    if (uname(&stUts) != 0) {
        AGENT_LOG(ERR, "get uname -a fail, errno=%d", errno);
    } else {
        const std::string sUname = std::string(stUts.sysname) + " " + stUts.nodename + " " +
                                   stUts.release + " " + stUts.version + " " + stUts.machine;
        CopyCut(st.szUname, sizeof(st.szUname), sUname);
        CopyCut(st.szArch, sizeof(st.szArch), stUts.machine);
    }
    const long lCpu = sysconf(_SC_NPROCESSORS_ONLN);
    if (lCpu == -1)
        AGENT_LOG(ERR, "sysconf(_SC_NPROCESSORS_ONLN) call fail, result=%ld, errno:%d", lCpu,
                  errno);
    // Counts above 65535 are clamped to 65535, and a failure (-1) or 0 gives 0.
    st.usCpuCnt = lCpu > 0 ? static_cast<uint16_t>(lCpu > 0xFFFF ? 0xFFFF : lCpu) : 0;
    const long lPage = sysconf(_SC_PAGESIZE);
    if (lPage == -1)
        AGENT_LOG(ERR, "sysconf(_SC_PAGESIZE) call fail, result=%llu, errno:%d",
                  static_cast<unsigned long long>(lPage), errno);
    st.ullPageSize = lPage > 0 ? static_cast<uint64_t>(lPage) : 0;
    AGENT_LOG(INFO,
              "get system info, sysname:%s, nodename:%s, release:%s, version:%s, machine:%s, "
              "cpuCnt:%d, pagesize:%llu",
              stUts.sysname, stUts.nodename, stUts.release, stUts.version, stUts.machine,
              st.usCpuCnt, static_cast<unsigned long long>(st.ullPageSize));
    AGENT_LOG(DBG,
              "%s content: %s, len:%d. get uname -a result: %s, len:%d.  arch:%s, archlen:%d, "
              "cpu:%d, pagesize:%llu",
              g_sReleaseFile.c_str(), st.szRelease, static_cast<int>(strlen(st.szRelease)),
              st.szUname, static_cast<int>(strlen(st.szUname)), st.szArch,
              static_cast<int>(strlen(st.szArch)), st.usCpuCnt,
              static_cast<unsigned long long>(st.ullPageSize));
    g_stSlow = st;
}

}  // namespace

const tSlowHostFacts& SlowHostFacts(uint32_t ulNow) {
    // The absolute difference makes a clock moved backwards also force a reload. Loaded at 1000, a
    // time of 44200 gives 43200 > 43199 and reloads, while 44199 gives 43199 and keeps the cache.
    const uint32_t ulSince = ulNow > g_ulLoadTime ? ulNow - g_ulLoadTime : g_ulLoadTime - ulNow;
    if (!g_bLoaded || ulSince > HOST_FACTS_RELOAD_SECS) {
        LoadSlow();
        g_bLoaded = true;
        g_ulLoadTime = ulNow;
    }
    return g_stSlow;
}

tFastHostFacts FastHostFacts() {
    tFastHostFacts st = {};
    struct sysinfo stInfo = {};
    if (sysinfo(&stInfo) != 0) {
        AGENT_LOG(ERR, "sysinfo call fail, errno=%d", errno);
        return st;
    }
    // A mem_unit of 0 is treated as 1; totalram 2000000 with mem_unit 4096 gives 8192000000 bytes.
    const uint64_t ullUnit = stInfo.mem_unit ? stInfo.mem_unit : 1;
    // Uptime is cut to 32 bits.
    st.ulUptime = static_cast<uint32_t>(stInfo.uptime);
    st.ullTotalRam = static_cast<uint64_t>(stInfo.totalram) * ullUnit;
    st.ullFreeRam = static_cast<uint64_t>(stInfo.freeram) * ullUnit;
    st.ulProcCnt = stInfo.procs;
    AGENT_LOG(DBG, "Uptime: %ld seconds", static_cast<long>(stInfo.uptime));
    AGENT_LOG(DBG, "Total RAM: %llu bytes", static_cast<unsigned long long>(st.ullTotalRam));
    AGENT_LOG(DBG, "Free RAM: %llu bytes", static_cast<unsigned long long>(st.ullFreeRam));
    AGENT_LOG(DBG,
              "Shared RAM: %llu bytes, Buffer RAM: %llu bytes, Total Swap: %llu bytes, Free Swap: "
              "%llu bytes",
              static_cast<unsigned long long>(stInfo.sharedram) * ullUnit,
              static_cast<unsigned long long>(stInfo.bufferram) * ullUnit,
              static_cast<unsigned long long>(stInfo.totalswap) * ullUnit,
              static_cast<unsigned long long>(stInfo.freeswap) * ullUnit);
    AGENT_LOG(DBG, "info.mem_unit: %lu bytes", static_cast<unsigned long>(stInfo.mem_unit));
    AGENT_LOG(DBG, "Processes count: %lu", static_cast<unsigned long>(stInfo.procs));
    return st;
}

void SetReleaseFileForTest(const char* pszPath) {
    // A null path restores the default, and clearing the flag makes the next SlowHostFacts call
    // reload.
    g_sReleaseFile = pszPath ? pszPath : SA_OS_RELEASE_FILE;
    g_bLoaded = false;
}
