/*
 * Builds a CPU affinity mask from bind_core.cfg text and applies it to processes. LoadConfig reads
 * the file and hands its text to ParseConfig, which keeps the type, bind_core and exclude_core
 * values and turns them into a mask with ApplyList and SetAll. The mask is stored in the singleton
 * only when the type is recognised; otherwise the previous mask and loaded flag stay as they were.
 * Apply uses the stored mask for every pid it is given, and refuses until a parse has succeeded.
 */
#include "bind_core.h"

#include <cerrno>
#include <cstdlib>

#include "agent/file_util.h"
#include "agent/protect/kv_lines.h"
#include "agent_framework/appframe/agent_log.h"

namespace {

constexpr size_t kMaxFileLen = 64 * 1024;
constexpr unsigned long kMaxCores = CPU_SETSIZE;  // 1024

// Sets or clears the listed cores; the number of entries taken. Entries
// that are not numbers, and cores of kMaxCores and above, are ignored.
int ApplyList(const std::string& sList, bool bSet, cpu_set_t* pstMask) {
    int iTaken = 0;
    ForEachListItem(sList, [&](const std::string& sItem) {
        // The nine-digit cap keeps strtoul far from overflow, so the range check below sees the
        // real value. A ten-digit entry such as 1234567890 is dropped here, and so are "-1" and "
        // 3".
        if (sItem.size() > 9 || sItem.find_first_not_of("0123456789") != std::string::npos)
            return;
        const unsigned long ulCore = strtoul(sItem.c_str(), nullptr, 10);
        // Keeps every core inside the fixed-size cpu_set_t: "1023" is set, while "1024" is skipped
        // and not counted.
        if (ulCore >= kMaxCores)
            return;
        if (bSet)
            CPU_SET(ulCore, pstMask);
        else
            CPU_CLR(ulCore, pstMask);
        // Counts every applied entry, even a repeated core, so "2,2" counts 2.
        ++iTaken;
    });
    return iTaken;
}

// Zeroes first so the mask holds exactly cores 0 to kMaxCores - 1. It serves as the bind fallback
// and as the starting point that exclude lists clear from.
void SetAll(cpu_set_t* pstMask) {
    CPU_ZERO(pstMask);
    for (unsigned long ul = 0; ul < kMaxCores; ++ul) CPU_SET(ul, pstMask);
}

}  // namespace

CBindCore& CBindCore::Instance() {
    static CBindCore s_oBind;
    return s_oBind;
}

bool CBindCore::LoadConfig(const char* pszPath) {
    std::string sText;
    if (!ReadWholeFile(pszPath, sText, kMaxFileLen)) {
        AGENT_LOG(INFO, "invalid stream for bind core setting");
        return false;
    }
    return ParseConfig(sText);
}

bool CBindCore::ParseConfig(const std::string& sText) {
    std::string sType, sBind, sExclude;
    // Returns true for every line, unknown keys included, and a repeated key keeps the last value
    // it saw.
    ForEachKeyValue(sText, [&](const std::string& sKey, const std::string& sValue, int) {
        if (sKey == "type")
            sType = sValue;
        else if (sKey == "bind_core")
            sBind = sValue;
        else if (sKey == "exclude_core")
            sExclude = sValue;
        return true;
    });
    // Built in a local so that a rejected type leaves m_stMask untouched.
    cpu_set_t stMask;
    if (sType == "bind") {
        AGENT_LOG(TRACE, "loaded bind core: %s", sBind.c_str());
        CPU_ZERO(&stMask);
        const int iTaken = ApplyList(sBind, true, &stMask);
        // A list that yields no usable entry binds to every core rather than to none:
        // bind_core=abc,2000 takes 0 entries, so all 1024 cores are set.
        if (iTaken == 0)
            SetAll(&stMask);
        AGENT_LOG(TRACE, "loaded bind core size: %d", iTaken);
    } else if (sType == "exclude") {
        AGENT_LOG(TRACE, "loaded exclude core: %s", sExclude.c_str());
        // Exclusion starts from all cores, so exclude_core=0,1 leaves cores 2 to 1023.
        SetAll(&stMask);
        const int iTaken = ApplyList(sExclude, false, &stMask);
        AGENT_LOG(TRACE, "loaded exclude core size: %d, ret:%d", iTaken, 0);
    } else {
        // A missing type counts as an error too, because sType then stays empty.
        AGENT_LOG(ERR, "bind type error:%s", sType.c_str());
        return false;
    }
    // Only this success path changes the stored mask and marks it loaded.
    m_stMask = stMask;
    m_bLoaded = true;
    return true;
}

bool CBindCore::Apply(const pid_t* pPids, size_t ulCount) const {
    if (!m_bLoaded)
        return false;
    bool bAll = true;
    // Every pid is tried even after a failure, and the result is false if any call failed. With
    // ulCount 0 the result is true once a mask is loaded.
    for (size_t i = 0; i < ulCount; ++i) {
        if (sched_setaffinity(pPids[i], sizeof(m_stMask), &m_stMask) != 0) {
            AGENT_LOG(ERR, "bind core of pid %d fail: %d", static_cast<int>(pPids[i]), errno);
            bAll = false;
        }
    }
    return bAll;
}
