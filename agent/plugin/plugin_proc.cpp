/*
 * Finds, identifies, measures and kills plugin processes through /proc. Every identity check reads
 * the "exe" link (ReadExe), bounds the pid by pid_max, matches the keyword and confirms the file
 * lies in the agent's own plugins folder, so lookups, scans and kills all share one rule.
 * ForEachPid walks the numeric /proc entries for the scans. The pid_max and page size are read
 * once and cached in function statics. The signal call is a replaceable global so tests can stub
 * it.
 */
#include "plugin_proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "agent_framework/appframe/agent_log.h"
#include "agent/conf/conf_mgr.h"
#include "agent/plugin_status.h"
#include "base/result_codes.h"
#include "agent/sys_paths.h"

namespace {

constexpr size_t kExeLen = 512;
// Used when pid_max cannot be read or holds 0 or 1.
constexpr uint32_t kDefaultPidMax = 4194304;  // the kernel's upper bound
// Number of 1 ms sleeps KillPlugInPid allows for the process to vanish.
constexpr int kKillWaitMs = 200;

PlugInKillFn g_pfnKill = ::kill;

// Reads "/proc/<pid>/exe"; false when the process is gone or hidden.
bool ReadExe(uint32_t ulPid, char (&szPath)[kExeLen + 1]) {
    char szLink[64];
    snprintf(szLink, sizeof(szLink), SA_PROC_DIR "/%u/exe", ulPid);
    // readlink neither terminates nor reports truncation; the extra byte of the buffer takes the
    // terminator. A result of -1 (error) or 0 is treated as gone.
    const ssize_t n = readlink(szLink, szPath, kExeLen);
    if (n <= 0)
        return false;
    szPath[n] = '\0';
    return true;
}

uint32_t PidMax() {
    static uint32_t s_ulPidMax = 0;
    // Zero marks "not read yet"; values of 0 or 1 from the file are rejected, so the cache never
    // stays 0.
    if (s_ulPidMax == 0) {
        s_ulPidMax = kDefaultPidMax;
        if (FILE* pFile = fopen(SA_PROC_DIR "/sys/kernel/pid_max", "r")) {
            unsigned int u = 0;
            if (fscanf(pFile, "%u", &u) == 1 && u > 1)
                s_ulPidMax = u;
            fclose(pFile);
        }
    }
    return s_ulPidMax;
}

// "<base>/plugins/" with the base directory resolved, as /proc shows paths.
std::string PlugInDirPrefix() {
    char szReal[PATH_MAX];
    const char* pszBase = g_ConfMgr.Paths().szBaseDir;
    // Symbolic links are resolved so the prefix compares equal to the resolved paths /proc
    // reports; failure yields an empty prefix, which matches nothing.
    if (realpath(pszBase, szReal) == nullptr)
        return std::string();
    std::string s(szReal);
    // Guarantees one separator, e.g. "/x/base" becomes "/x/base/plugins/".
    if (s.empty() || s.back() != '/')
        s += '/';
    return s + "plugins/";
}

// The path of an executable without the " (deleted)" mark of a replaced file.
std::string LivePath(const char* pszExe) {
    std::string s(pszExe);
    static const char kDeleted[] = " (deleted)";
    const size_t n = sizeof(kDeleted) - 1;
    // The kernel appends this mark to the exe link of a file removed or replaced after exec, so an
    // upgraded plugin still matches, e.g. ".../plugins/sap1001 (deleted)" becomes
    // ".../plugins/sap1001". A string that is only the mark is left as is.
    if (s.size() > n && s.compare(s.size() - n, n, kDeleted) == 0)
        s.resize(s.size() - n);
    return s;
}

// Inside <base>/plugins/, or the target of <base>/plugins/sap<id>.
bool IsInOwnPlugInDir(const char* pszExe, uint32_t ulPluginId) {
    const std::string sPrefix = PlugInDirPrefix();
    if (sPrefix.empty())
        return false;
    const std::string sExe = LivePath(pszExe);
    // Besides the prefix, any "/.." is rejected so a path cannot climb out of the folder
    // textually.
    if (sExe.compare(0, sPrefix.size(), sPrefix) == 0 && sExe.find("/..", 0) == std::string::npos)
        return true;
    char szReal[PATH_MAX];
    // Fallback for a plugin file that is a link elsewhere: the running executable must equal its
    // resolved target.
    const std::string sFile = sPrefix + "sap" + std::to_string(ulPluginId);
    return realpath(sFile.c_str(), szReal) != nullptr && sExe == szReal;
}

bool IsOwnPlugInExe(uint32_t ulPluginId, const char* pszExe) {
    // The cheap substring test runs first; the folder test costs realpath calls.
    return IsPathMatch(pszExe, PlugInKeyword(ulPluginId).c_str()) &&
           IsInOwnPlugInDir(pszExe, ulPluginId);
}

bool IsPidInRange(uint32_t ulPid) {
    // Excludes 0, 1 (init) and anything above the kernel's pid_max.
    return ulPid > 1 && ulPid <= PidMax();
}

// Calls fn(pid) for every numeric entry of /proc; false when /proc cannot be
// opened.
template <class Fn>
bool ForEachPid(Fn fn) {
    DIR* pDir = opendir(SA_PROC_DIR);
    if (pDir == nullptr) {
        AGENT_LOG(ERR, "fail to open dir /proc, errno=%d", errno);
        return false;
    }
    while (const dirent* pEnt = readdir(pDir)) {
        char* pEnd = nullptr;
        const unsigned long ul = strtoul(pEnt->d_name, &pEnd, 10);
        // The digit test rejects entries such as "self" and a leading sign or space that strtoul
        // would accept; the end test rejects "12abc"; the bound makes the cast lossless.
        if (!isdigit(static_cast<unsigned char>(pEnt->d_name[0])) || *pEnd != '\0' ||
            ul > UINT32_MAX)
            continue;
        // A callback returning false ends the walk early; the result stays true because /proc was
        // opened.
        if (!fn(static_cast<uint32_t>(ul)))
            break;
    }
    closedir(pDir);
    return true;
}

// The first parent id above 1 of "/proc/<pid>/status", 0 when none.
uint32_t ParentPid(uint32_t ulPid) {
    char szPath[64];
    snprintf(szPath, sizeof(szPath), SA_PROC_DIR "/%u/status", ulPid);
    FILE* pFile = fopen(szPath, "r");
    if (pFile == nullptr)
        return 0;
    char szLine[256];
    uint32_t ulPPid = 0;
    while (fgets(szLine, sizeof(szLine), pFile) != nullptr) {
        unsigned int u = 0;
        if (sscanf(szLine, "PPid: %u", &u) == 1) {
            // A parent of 0 or 1 (kernel, or init after reparenting) counts as none, and reading
            // goes on.
            if (u > 1) {
                ulPPid = u;
                break;
            }
        }
    }
    fclose(pFile);
    return ulPPid;
}

}  // namespace

std::string PlugInKeyword(uint32_t ulPluginId) {
    // E.g. 1001 gives "plugins/sap1001".
    return "plugins/sap" + std::to_string(ulPluginId);
}

bool IsPathMatch(const char* pszPath, const char* pszKeyword) {
    // For "plugins/sap1001", "plugins" may appear anywhere in the path, while "sap1001" must
    // appear from the last slash on; a keyword without a slash has an empty second part, which
    // always matches.
    const char* pszSlash = strchr(pszKeyword, '/');
    const std::string sPart1 =
        pszSlash != nullptr ? std::string(pszKeyword, pszSlash) : std::string(pszKeyword);
    const char* pszPart2 = pszSlash != nullptr ? pszSlash + 1 : "";
    if (strstr(pszPath, sPart1.c_str()) == nullptr)
        return false;
    const char* pszLast = strrchr(pszPath, '/');
    return strstr(pszLast != nullptr ? pszLast : pszPath, pszPart2) != nullptr;
}

bool IsExeMatch(uint32_t ulPid, const char* pszKeyword) {
    char szExe[kExeLen + 1];
    return ReadExe(ulPid, szExe) && IsPathMatch(szExe, pszKeyword);
}

bool IsOwnPlugInPid(uint32_t ulPluginId, uint32_t ulPid) {
    char szExe[kExeLen + 1];
    // The range check runs before any /proc read.
    return IsPidInRange(ulPid) && ReadExe(ulPid, szExe) && IsOwnPlugInExe(ulPluginId, szExe);
}

void FindPidByExe(tPidQuery* pstQueries, size_t ulCnt) {
    for (size_t i = 0; i < ulCnt; ++i) {
        // Results start at 0 so queries with no match report 0.
        pstQueries[i].ulPid = 0;
        pstQueries[i].bResolved = false;
    }
    // Unresolved queries; the walk stops once every query is resolved.
    size_t ulOpen = ulCnt;
    ForEachPid([&](uint32_t ulPid) {
        if (ulOpen == 0)
            return false;
        char szExe[kExeLen + 1];
        if (!IsPidInRange(ulPid) || !ReadExe(ulPid, szExe))
            return true;
        for (size_t i = 0; i < ulCnt; ++i) {
            tPidQuery& q = pstQueries[i];
            if (q.bResolved || !IsOwnPlugInExe(q.ulPluginId, szExe))
                continue;
            // Kept as a candidate that later matches overwrite; when the parent runs the same
            // plugin, the parent is taken instead and the query is closed, so a forked child of a
            // plugin reports its parent.
            q.ulPid = ulPid;
            const uint32_t ulPPid = ParentPid(ulPid);
            if (ulPPid != 0 && IsOwnPlugInPid(q.ulPluginId, ulPPid)) {
                q.ulPid = ulPPid;
                q.bResolved = true;
                --ulOpen;
            }
        }
        return true;
    });
}

uint32_t FindPidByExe(uint32_t ulPluginId) {
    tPidQuery stQuery = {ulPluginId, 0, false};
    FindPidByExe(&stQuery, 1);
    return stQuery.ulPid;
}

bool ScanPlugInProcs(std::map<uint32_t, std::string>& mapOut) {
    mapOut.clear();
    return ForEachPid([&](uint32_t ulPid) {
        char szExe[kExeLen + 1];
        // Keyed by pid with the raw link text, " (deleted)" mark included.
        if (IsPidInRange(ulPid) && ReadExe(ulPid, szExe) && strstr(szExe, "plugins/sap") != nullptr)
            mapOut.emplace(ulPid, szExe);
        return true;
    });
}

void SetPlugInKillFn(PlugInKillFn pfn) {
    // A null argument falls back to the real kill().
    g_pfnKill = pfn != nullptr ? pfn : ::kill;
}

bool KillPlugInPid(uint32_t ulPluginId, uint32_t ulPid) {
    // Rechecked right before signalling so a pid since reused by another process is not killed.
    if (!IsOwnPlugInPid(ulPluginId, ulPid)) {
        AGENT_LOG(ERR, "kill plugin[%u], but pid[%u] not match", ulPluginId, ulPid);
        return false;
    }
    if (g_pfnKill(static_cast<pid_t>(ulPid), SIGKILL) != 0) {
        AGENT_LOG(ERR, "kill plugin[%u], pid[%u] fail, err[%s]", ulPluginId, ulPid,
                  strerror(errno));
        return false;
    }
    AGENT_LOG(WARN, "kill plugin[%u], pid[%u]", ulPluginId, ulPid);
    // A restart follows most kills at once and must not find the dying
    // process still running its plugin file: wait until its executable is
    // gone, at most kKillWaitMs (a killed process takes a few ms).
    for (int i = 0; i < kKillWaitMs && IsOwnPlugInPid(ulPluginId, ulPid); ++i) {
        const timespec st = {0, 1000000};
        nanosleep(&st, nullptr);
    }
    return true;
}

uint32_t GetProcCpuAndRSS(uint32_t ulPluginId, uint32_t ulPid, uint64_t* pullTicks,
                          uint32_t* pulRssKb) {
    static long s_lPageSize = 0;
    if (s_lPageSize == 0) {
        s_lPageSize = sysconf(_SC_PAGESIZE);
        if (s_lPageSize <= 0)
            s_lPageSize = 4096;
    }
    // Pid 0 is rejected before touching /proc.
    if (ulPid == 0)
        return AG_RT_INTERNAL_ERR;
    char szPath[64];
    snprintf(szPath, sizeof(szPath), SA_PROC_DIR "/%u/stat", ulPid);
    // O_CLOEXEC keeps the descriptor out of any program exec'd meanwhile.
    const int iFd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (iFd < 0) {
        AGENT_LOG(ERR, "open file fail: %s", szPath);
        return AG_RT_FILE_OPEN_ERR;
    }
    char szBuf[513];
    const ssize_t n = read(iFd, szBuf, 512);
    close(iFd);
    // A full 512-byte read may be a cut-off line, so it is refused along with reads under 10
    // bytes.
    if (n < 10 || n > 511) {
        AGENT_LOG(ERR, "read file abnormal: %s", szPath);
        return AG_RT_ERR_FILE_OP;
    }
    szBuf[n] = '\0';
    // The name sits in parentheses and may itself hold spaces or ')'.
    const char* pszOpen = strchr(szBuf, '(');
    // The last ')' ends the name, so a name holding ')' or spaces does not shift the fields.
    const char* pszClose = strrchr(szBuf, ')');
    unsigned long long ullU = 0, ullS = 0, ullCu = 0, ullCs = 0;
    long lRss = 0;
    // After ')' the format skips fields 3 to 13, reads utime, stime, cutime and cstime (14 to 17),
    // skips 18 to 23 and reads rss (24); adding 2 counts pid and name, so a full parse gives 7,
    // while a missing pair of parentheses gives 0 and EOF gives 1.
    const int iMatch =
        pszOpen != nullptr && pszClose != nullptr && pszClose > pszOpen
            ? sscanf(pszClose + 1,
                     " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu %*d %*d "
                     "%*d %*d %*u %*u %ld",
                     &ullU, &ullS, &ullCu, &ullCs, &lRss) +
                  2
            : 0;
    if (iMatch != 7) {
        AGENT_LOG(ERR, "iMatchNum[%d] err", iMatch);
        return AG_RT_INTERNAL_ERR;
    }
    // The name with its parentheses.
    const std::string sComm(pszOpen, static_cast<size_t>(pszClose - pszOpen + 1));
    const std::string sWant = ulPluginId == PLUGIN_ID_1000_AGENT_BASE
                                  ? std::string("brisca-agent")
                                  : "sap" + std::to_string(ulPluginId);
    // A plugin started from its checked descriptor is named "3" (after
    // /dev/fd/3) by kernels older than 6.12: its executable then tells.
    if (sComm.find(sWant) == std::string::npos &&
        (ulPluginId == PLUGIN_ID_1000_AGENT_BASE || !IsOwnPlugInPid(ulPluginId, ulPid))) {
        // The agent itself has no executable fallback; its name must contain the expected text.
        AGENT_LOG(ERR, "comm[%s] not contain plugin_id[%u]", sComm.c_str(), ulPluginId);
        *pullTicks = 0;
        *pulRssKb = 0;
        // Outputs are zeroed only on a name mismatch; earlier failures leave them untouched.
        return AG_RT_INTERNAL_ERR;
    }
    *pullTicks = ullU + ullS + ullCu + ullCs;
    *pulRssKb = static_cast<uint32_t>(static_cast<uint64_t>(lRss < 0 ? 0 : lRss) *
                                      static_cast<uint64_t>(s_lPageSize) / 1024);
    // Resident KB is rss pages times page size over 1024, computed in 64 bits with negative rss
    // taken as 0, e.g. 2560 pages of 4096 bytes give 10240 KB.
    return AG_RT_OK;
}
