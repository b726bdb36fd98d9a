/*
 * Reads host facts from text files under configurable proc and boot directories and turns them
 * into decisions for the control-group manager. Container detection tries process 1's sched line
 * and falls back to its cgroup file. The kernel-memory decision combines the build option from
 * GetKernelMacro, the nokmem switch from IsNokmemSwitchSetup and the release in
 * IsKmemAccountingEnabled. ExtraMemForKmem turns that decision and PhysMemBytes into extra limit
 * bytes. Each function reads its files on every call, except IsInOtherMntNs, which keeps the
 * agent's own link in a static.
 */
#include "cgroup_host.h"

#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "agent_framework/appframe/agent_log.h"
#include "cgroup_fs.h"
#include "cgroup_layout.h"

namespace {

constexpr uint64_t k32GiB = 34359738368ULL;
constexpr uint64_t kExtraStep = 536870912ULL;
constexpr uint64_t kExtraMax = 2147483648ULL;

bool ReadLink(const std::string& sPath, std::string* psOut) {
    char acBuf[256];
    // readlink writes no terminator, so the returned count is used as the length. Longer links are
    // cut at 255 bytes, and an empty result or an error gives false.
    const ssize_t n = readlink(sPath.c_str(), acBuf, sizeof(acBuf) - 1);
    if (n <= 0)
        return false;
    psOut->assign(acBuf, static_cast<size_t>(n));
    return true;
}

// The number right after the first '(' of the first line: -1 unreadable, 0
// without one.
long SchedPid(const std::string& sPath) {
    std::ifstream oIn(sPath);
    std::string sLine;
    if (!oIn || !std::getline(oIn, sLine))
        return -1;
    const size_t ul = sLine.find('(');
    // For example, "init (1, #threads: 1)" gives 1. When '(' is the last character, the string's
    // terminating '\0' fails isdigit and the result is 0.
    if (ul == std::string::npos || !isdigit(static_cast<unsigned char>(sLine[ul + 1])))
        return 0;
    return strtol(sLine.c_str() + ul + 1, nullptr, 10);
}

}  // namespace

bool DetectInContainer(const tCgroupHostPaths& stPaths) {
    const long lPid = SchedPid(stPaths.sProcDir + "/1/sched");
    // An unreadable file (-1) and a line without a number (0) both fall through to the cgroup
    // file.
    if (lPid == 1)
        return false;
    if (lPid > 1)
        return true;
    std::ifstream oIn(stPaths.sProcDir + "/1/cgroup");
    std::string sLine;
    bool bAny = false;
    while (std::getline(oIn, sLine)) {
        bAny = true;
        const size_t ul1 = sLine.find(':');
        const size_t ul2 = ul1 == std::string::npos ? ul1 : sLine.find(':', ul1 + 1);
        if (ul2 == std::string::npos)
            continue;
        const size_t ul3 = sLine.find(':', ul2 + 1);
        // Compares the third field only up to a third ':'. For example, "0::/" has "/" and means
        // the host.
        if (sLine.substr(ul2 + 1, ul3 == std::string::npos ? std::string::npos : ul3 - ul2 - 1) ==
            "/")
            return false;
    }
    // Lines too short to parse still count as read, so a readable file without any "/" line means
    // a container.
    return bAny;
}

bool IsInOtherMntNs(const tCgroupHostPaths& stPaths, uint32_t ulPid) {
    static std::string s_sSelf;
    // The link is cached from the first successful read and reused by later calls, whatever
    // stPaths they pass. A failed read leaves the cache empty, so the next call tries again.
    if (s_sSelf.empty() && !ReadLink(stPaths.sProcDir + "/self/ns/mnt", &s_sSelf))
        return false;
    std::string sOther;
    if (!ReadLink(stPaths.sProcDir + "/" + std::to_string(ulPid) + "/ns/mnt", &sOther))
        return false;
    return sOther != s_sSelf;
}

uint64_t PhysMemBytes(const tCgroupHostPaths& stPaths) {
    std::ifstream oIn(stPaths.sProcDir + "/meminfo");
    std::string sLine;
    while (std::getline(oIn, sLine)) {
        unsigned long long ullKb = 0;
        // "MemTotal:   16384 kB" gives 16384 * 1024 = 16777216 bytes; non-matching lines are
        // skipped.
        if (sscanf(sLine.c_str(), "MemTotal: %llu", &ullKb) == 1)
            return static_cast<uint64_t>(ullKb) * 1024;
    }
    return 0;
}

uint32_t ProcessorCount(const tCgroupHostPaths& stPaths) {
    std::ifstream oIn(stPaths.sProcDir + "/cpuinfo");
    std::string sLine;
    uint32_t ulCnt = 0;
    while (std::getline(oIn, sLine))
        if (sLine.compare(0, 11, "processor\t:") == 0)
            ++ulCnt;
    return ulCnt;
}

std::string GetKernelMacro(const tCgroupHostPaths& stPaths, const std::string& sRelease,
                           const char* pszName) {
    const std::string sPath = stPaths.sBootDir + "/config-" + sRelease;
    // Paths over 127 characters are logged with ENAMETOOLONG and never opened.
    if (sPath.size() > 127) {
        AGENT_LOG(ERR, "fail to open file %s, errno=%d", sPath.c_str(), ENAMETOOLONG);
        return std::string();
    }
    std::ifstream oIn(sPath);
    if (!oIn) {
        AGENT_LOG(ERR, "fail to open file %s, errno=%d", sPath.c_str(), errno);
        return std::string();
    }
    std::string sLine;
    while (std::getline(oIn, sLine)) {
        const size_t ulHash = sLine.find('#');
        const std::string s = TrimText(sLine.substr(0, ulHash));
        // Text after '#' is dropped, so "# ... is not set" lines match nothing. The match is a
        // substring search, and the first line that contains pszName anywhere is taken. For
        // example, "CONFIG_MEMCG_KMEM=y" gives "y", and a matching line without '=' gives "".
        const size_t ulName = s.find(pszName);
        if (ulName == std::string::npos)
            continue;
        const size_t ulEq = s.find('=', ulName + strlen(pszName));
        const std::string sVal =
            ulEq == std::string::npos ? std::string() : TrimText(s.substr(ulEq + 1));
        AGENT_LOG(WARN, "match and get kernel macro %s, final val=%s", s.c_str(), sVal.c_str());
        return sVal;
    }
    return std::string();
}

bool IsNokmemSwitchSetup(const tCgroupHostPaths& stPaths) {
    std::string sText;
    const std::string sPath = stPaths.sProcDir + "/cmdline";
    if (!CgroupReadFile(sPath, &sText)) {
        AGENT_LOG(ERR, "fail to get config cgroup.memory in %s", sPath.c_str());
        return false;
    }
    // Up to 64 KiB is read through CgroupReadFile, then searched for the switch as plain text.
    return sText.find("cgroup.memory=nokmem") != std::string::npos;
}

bool IsKmemAccountingEnabled(const std::string& sRelease, const std::string& sKmemOption,
                             bool bNokmem) {
    const bool bConfigured = sKmemOption == "y" || sKmemOption == "Y";
    AGENT_LOG(WARN,
              "check weather support kmem accouting, CONFIG_MEMCG_KMEM=%s, hasNokmemSwitch=%d, "
              "release=%s",
              sKmemOption.c_str(), bNokmem ? 1 : 0, sRelease.c_str());
    if (!bConfigured)
        return false;
    // Releases other than 4.14 follow the nokmem switch alone. On 4.14 the switch is not
    // consulted.
    if (sRelease.compare(0, 5, "4.14.") != 0)
        return !bNokmem;
    std::istringstream oIn(sRelease);
    std::string sPart;
    int iPart = 0;
    long lN = -1;
    while (std::getline(oIn, sPart, '-'))
        if (++iPart == 4)
            lN = strtol(sPart.c_str(), nullptr, 10);
    // The fourth '-' piece decides. "4.14.105-1-x-0013" gives 13, which is on, while "0021" is
    // off. Fewer than four pieces, or a piece that reads 0 or is not a number, gives off.
    if (iPart < 4)
        return false;
    const bool bOn = lN <= 20 && lN != 0;
    AGENT_LOG(WARN, "system release: %s, match kernel 4.14, version=%d, kmem accounting enable=%d",
              sRelease.c_str(), static_cast<int>(lN), lN <= 20 ? 1 : 0);
    return bOn;
}

uint64_t ExtraMemForKmem(bool bEnabled, uint64_t ullPhysBytes) {
    if (!bEnabled) {
        AGENT_LOG(INFO, "kmem accounting is not available, extra limit mem = 0bytes");
        return 0;
    }
    // Rounds up to whole 32 GiB steps. 40 GiB gives 2 steps, which is 1 GiB. 200 GiB gives 7
    // steps, 3.5 GiB, capped at 2 GiB. 0 bytes gives 0.
    const uint64_t ullSteps = (ullPhysBytes + k32GiB - 1) / k32GiB;
    const uint64_t ullExtra = ullSteps * kExtraStep;
    return ullExtra > kExtraMax ? kExtraMax : ullExtra;
}

bool CgroupKeyedValue(const std::string& sText, const char* pszKey, uint32_t* pulValue) {
    std::istringstream oIn(sText);
    std::string sKey, sNum;
    while (oIn >> sKey >> sNum) {
        char* pEnd = nullptr;
        errno = 0;
        const unsigned long long ull = strtoull(sNum.c_str(), &pEnd, 10);
        // Each value is checked before its key is compared, so a bad value earlier in the text
        // ends the search with false even when the wanted key comes later. For example,
        // "nr_periods 10 nr_throttled 3" with "nr_throttled" gives 3.
        if (pEnd == sNum.c_str() || *pEnd != '\0' || sNum[0] == '-')
            return false;
        if (sKey == pszKey) {
            *pulValue = static_cast<uint32_t>(ull);
            return true;
        }
    }
    return false;
}
