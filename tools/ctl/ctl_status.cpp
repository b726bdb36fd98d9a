/*
 * Builds the report of `brisca-ctl status` without writing anything. The pid file's lock decides
 * whether the agent runs. /proc supplies the figures for the agent and for each plugin pid. The
 * agent's status file is used only when it is well formed and names the running pid. The monitor
 * segment is attached read-only, and only the tail of the log is scanned. GatherStatus fills one
 * JSON object; StatusExitCode and StatusText only read it, so they rely on the keys it sets.
 * "normal" is true only for a fresh status file whose proc_status equals kProcNormal.
 */
#include "ctl_status.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "agent/agent_files.h"
#include "agent_framework/appframe/mnt_attr.h"

namespace ctl {

namespace {

constexpr uint32_t kProcNormal = 1;          // PROC_STU_NORMAL
constexpr size_t kLogTailBytes = 64 * 1024;  // the last errors are sought here
constexpr const char* kPidFile = "/brisca-agent.pid";
// The monitor counters that count data packages lost (since the last agent
// status report, which zeroes them).
constexpr const char* kLossCounters[] = {"ulDiscardUserData",     "ulPlyDiscardUserData",
                                         "ulDropUserDataCnt",     "ulCacheAddFailCnt",
                                         "ulDataCacheCorruptCnt", "ulRefuseDataMsgCnt"};

// A missing or unreadable file yields an empty string. Callers then find no ')' or fail to parse,
// and return null or "missing".
std::string ReadSmall(const std::string& sPath) {
    std::ifstream stIn(sPath);
    std::stringstream ss;
    ss << stIn.rdbuf();
    return ss.str();
}

// /proc/<pid>/stat: the state letter, processor seconds and age. The command
// name may hold blanks and parentheses, so fields are counted after the last
// ')'.
Json ProcFigures(pid_t iPid) {
    const std::string sStat = ReadSmall("/proc/" + std::to_string(iPid) + "/stat");
    const size_t ulEnd = sStat.rfind(')');
    if (ulEnd == std::string::npos)
        return nullptr;
    std::istringstream ss(sStat.substr(ulEnd + 2));
    std::vector<std::string> vecF;
    for (std::string s; ss >> s;) vecF.push_back(s);
    // vecF[0] is field 3 (state); utime 14, stime 15, starttime 22.
    if (vecF.size() < 20)
        return nullptr;
    const double dTick = static_cast<double>(sysconf(_SC_CLK_TCK));
    // Ticks become seconds: with 100 ticks per second, utime 250 plus stime 50 gives 3.0 s.
    const double dCpu =
        (strtod(vecF[11].c_str(), nullptr) + strtod(vecF[12].c_str(), nullptr)) / dTick;
    const double dStart = strtod(vecF[19].c_str(), nullptr) / dTick;
    double dUptime = 0;
    // The first number of /proc/uptime is seconds since boot; if it cannot be read, dUptime stays
    // 0.
    std::istringstream(ReadSmall("/proc/uptime")) >> dUptime;
    Json j;
    j["state"] = vecF[0];
    // An uptime not past the start time gives 0 instead of wrapping the unsigned subtraction.
    j["running_seconds"] = dUptime > dStart ? static_cast<uint64_t>(dUptime - dStart) : 0;
    // Truncates to two decimals: 3.14159 becomes 314, then 3.14.
    j["cpu_seconds"] = static_cast<uint64_t>(dCpu * 100) / 100.0;
    j["rss_kb"] = 0;
    std::istringstream stStatus(ReadSmall("/proc/" + std::to_string(iPid) + "/status"));
    for (std::string sLine; std::getline(stStatus, sLine);) {
        // rfind at position 0 is a prefix test. strtoull skips the blanks after "VmRSS:" and stops
        // at " kB".
        if (sLine.rfind("VmRSS:", 0) == 0)
            j["rss_kb"] = strtoull(sLine.c_str() + 6, nullptr, 10);
    }
    return j;
}

// The monitor attributes, read through a read-only attachment of an existing
// segment; null when there is none (the agent creates it on first use).
Json MonitorAttrs(key_t iKey) {
    // Size 0 and no flags look up an existing segment and never create one.
    const int iId = shmget(iKey, 0, 0);
    if (iId < 0)
        return nullptr;
    const void* pAddr = shmat(iId, nullptr, SHM_RDONLY);
    // shmat reports failure as (void*)−1, not null.
    if (pAddr == reinterpret_cast<void*>(-1))
        return nullptr;
    Json j = Json::object();
    const auto* pst = static_cast<const SEC::tMntAttrEntry*>(pAddr);
    // Stops at the first unused entry or the table's end. Attribute ids become strings because
    // JSON object keys are strings.
    for (int i = 0; i < SEC::MNT_ATTR_MAX_ENTRIES && pst[i].iUsed != 0; ++i)
        j[std::to_string(pst[i].iAttrId)] = pst[i].iValue;
    shmdt(pAddr);
    return j;
}

// The last error and assertion lines of the log ("...|ERR|file|line|...").
Json LastErrors(const std::string& sLog, unsigned uCount) {
    Json j = Json::array();
    std::ifstream stIn(sLog, std::ios::binary);
    // A missing log or a count of 0 gives an empty array, not null.
    if (!stIn || uCount == 0)
        return j;
    stIn.seekg(0, std::ios::end);
    const std::streamoff llSize = stIn.tellg();
    // Only the last 64 KiB are read: a 100000-byte log is read from offset 34464.
    const std::streamoff llFrom =
        llSize > static_cast<std::streamoff>(kLogTailBytes) ? llSize - kLogTailBytes : 0;
    stIn.seekg(llFrom);
    std::vector<std::string> vecHits;
    bool bFirst = llFrom > 0;  // a cut first line is not read
    // The loop increment clears bFirst after the first line, so at most one line is skipped.
    for (std::string sLine; std::getline(stIn, sLine); bFirst = false) {
        if (bFirst)
            continue;
        if (sLine.find("|ERR|") != std::string::npos || sLine.find("|ASSERT|") != std::string::npos)
            vecHits.push_back(sLine);
    }
    // Keeps the last uCount hits in file order: 8 hits with uCount 5 gives indexes 3 to 7.
    const size_t ulStart = vecHits.size() > uCount ? vecHits.size() - uCount : 0;
    for (size_t i = ulStart; i < vecHits.size(); ++i) j.push_back(vecHits[i]);
    return j;
}

void AddPlugInFigures(Json& jPlugIns) {
    for (Json& jP : jPlugIns) {
        const pid_t iPid = static_cast<pid_t>(jP["pid"].get<uint64_t>());
        // Pid 0 means no process, so /proc is not read and the plugin shows alive false with null
        // figures.
        const Json jFig = iPid > 0 ? ProcFigures(iPid) : Json(nullptr);
        jP["alive"] = !jFig.is_null();
        jP["rss_kb"] = jFig.is_null() ? Json(nullptr) : jFig["rss_kb"];
        jP["cpu_seconds"] = jFig.is_null() ? Json(nullptr) : jFig["cpu_seconds"];
    }
}

// Whether the status file has the fields this command shows, each of its
// kind; anything else (a part written by hand, another format) is not read.
bool IsWellFormed(const Json& jFile) {
    // Every key checked here is later read with get<> or indexed by MergeStatusFile and
    // StatusText. Passing this check keeps those reads from meeting the wrong kind.
    if (!jFile.is_object())
        return false;
    for (const char* psz : {"pid", "written", "state_since", "proc_status", "agent_id"})
        if (!jFile.contains(psz) || !jFile[psz].is_number_unsigned())
            return false;
    if (!jFile.contains("proc_status_name") || !jFile["proc_status_name"].is_string())
        return false;
    for (const char* psz : {"link", "session_key", "data_cache", "counters"})
        if (!jFile.contains(psz) || !jFile[psz].is_object())
            return false;
    if (!jFile["link"].contains("server") || !jFile["link"]["server"].is_string())
        return false;
    if (!jFile.contains("plugins") || !jFile["plugins"].is_array())
        return false;
    for (const Json& jP : jFile["plugins"])
        if (!jP.is_object() || !jP.contains("pid") || !jP["pid"].is_number_unsigned() ||
            !jP.contains("status_name") || !jP["status_name"].is_string())
            return false;
    return true;
}

// Copies the agent's own record when it belongs to the running pid and is
// fresh; the state is unknown otherwise.
void MergeStatusFile(Json& j, const tStatusOptions& stOpt, pid_t iPid) {
    const std::string sPath = stOpt.sBaseDir + SA_DIR_LOG "/" SA_FILE_STATUS;
    // Exceptions are off, so bad or empty text gives a discarded value instead of throwing.
    Json jFile = Json::parse(ReadSmall(sPath), nullptr, false);
    const uint64_t ullNow = static_cast<uint64_t>(time(nullptr));
    if (jFile.is_discarded() || !IsWellFormed(jFile) ||
        jFile["pid"].get<uint64_t>() != static_cast<uint64_t>(iPid)) {
        j["status_file"] = "missing";
        return;
    }
    const uint64_t ullWritten = jFile["written"].get<uint64_t>();
    // A clock set back makes the age 0 rather than huge.
    const uint64_t ullAge = ullNow > ullWritten ? ullNow - ullWritten : 0;
    // With uStaleSec 60, a file written 61 s ago is stale, while one written exactly 60 s ago is
    // still fresh.
    j["status_file"] = ullAge > stOpt.uStaleSec ? "stale" : "fresh";
    j["status_file_age"] = ullAge;
    // Only these keys are copied; pid, written and state_since stay out of the report.
    for (const char* psz : {"proc_status", "proc_status_name", "agent_id", "config_received",
                            "link", "session_key", "plugins", "data_cache", "counters"})
        j[psz] = jFile[psz];
    const uint64_t ullSince = jFile["state_since"].get<uint64_t>();
    j["state_seconds"] = ullNow > ullSince ? ullNow - ullSince : 0;
    AddPlugInFigures(j["plugins"]);
    // operator[] creates "lost" inside data_cache.
    Json& jLost = j["data_cache"]["lost"];
    for (const char* psz : kLossCounters)
        jLost[psz] = j["counters"].contains(psz) ? j["counters"][psz] : Json(nullptr);
}

}  // namespace

pid_t LockHolder(const std::string& sPidFile) {
    // Read-only, and O_NOFOLLOW makes the open fail when the pid file is a symlink.
    const int iFd = open(sPidFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (iFd < 0)
        return 0;
    struct flock stLock = {};
    stLock.l_type = F_WRLCK;
    stLock.l_whence = SEEK_SET;
    // F_GETLK asks whether a write lock could be placed. When another process holds a conflicting
    // lock, fcntl fills in its pid; otherwise l_type comes back as F_UNLCK.
    const int iRet = fcntl(iFd, F_GETLK, &stLock);
    close(iFd);
    return iRet == 0 && stLock.l_type != F_UNLCK ? stLock.l_pid : 0;
}

Json GatherStatus(const tStatusOptions& stOpt) {
    Json j;
    j["base_dir"] = stOpt.sBaseDir;
    const pid_t iPid = LockHolder(stOpt.sBaseDir + kPidFile);
    j["running"] = iPid > 0;
    j["pid"] = iPid > 0 ? Json(iPid) : Json(nullptr);
    j["normal"] = false;
    // Process figures and the status file are read only for a lock holder.
    if (iPid > 0) {
        j["process"] = ProcFigures(iPid);
        MergeStatusFile(j, stOpt, iPid);
        // The && order matters: when status_file is "missing", j["proc_status"] is never
        // evaluated. It therefore is not inserted as null, which would make StatusText treat the
        // state as present.
        j["normal"] = j["status_file"] == "fresh" && j["proc_status"] == kProcNormal;
    }
    // The segment is read even when the agent is not running.
    j["monitor_attrs"] = MonitorAttrs(stOpt.iShmKey);
    j["last_errors"] =
        LastErrors(stOpt.sBaseDir + SA_DIR_LOG "/" SA_FILE_LOG ".log", stOpt.uLastErrors);
    return j;
}

int StatusExitCode(const Json& j) {
    // value() with a default covers a report without the key.
    if (!j.value("running", false))
        return EXIT_NOT_RUNNING;
    return j.value("normal", false) ? EXIT_NORMAL : EXIT_NOT_NORMAL;
}

std::string StatusText(const Json& j) {
    std::ostringstream ss;
    if (!j.value("running", false)) {
        ss << "brisca-agent: not running (" << j["base_dir"].get<std::string>() << ")\n";
    } else {
        const Json& jP = j["process"];
        ss << "brisca-agent: running, pid " << j["pid"] << "\n";
        if (jP.is_object())
            ss << "process: state " << jP["state"].get<std::string>() << ", up "
               << jP["running_seconds"] << " s, rss " << jP["rss_kb"] << " kB, cpu "
               << jP["cpu_seconds"] << " s\n";
        ss << "status file: " << j["status_file"].get<std::string>() << "\n";
        // proc_status exists only when MergeStatusFile copied it, so a missing status file prints
        // no state lines.
        if (j.contains("proc_status")) {
            ss << "state: " << j["proc_status_name"].get<std::string>() << " for "
               << j["state_seconds"] << " s" << (j["normal"] == true ? "" : " (not normal)")
               << "\n";
            ss << "agent id: " << j["agent_id"] << "\n";
            ss << "server: " << j["link"]["server"].get<std::string>()
               << (j["link"]["connected"] == true ? " (connected)" : " (not connected)") << "\n";
            ss << "session key: " << (j["session_key"]["ok"] == true ? "ok" : "not ok") << "\n";
            for (const Json& jPi : j["plugins"])
                ss << "plugin " << jPi["id"] << ": " << jPi["status_name"].get<std::string>()
                   << ", pid " << jPi["pid"] << ", restarts " << jPi["restarts"] << ", rss "
                   << jPi["rss_kb"] << " kB, cpu " << jPi["cpu_seconds"] << " s\n";
            const Json& jC = j["data_cache"];
            ss << "data cache: " << jC["packages"] << " packages, " << jC["fill_percent"]
               << "% full; lost since the last report:";
            // nlohmann::json keeps object keys sorted by default, so the counters print
            // alphabetically.
            for (const auto& [sName, jV] : jC["lost"].items()) ss << " " << sName << " " << jV;
            ss << "\n";
        }
    }
    // Error lines are printed whether or not the agent runs.
    for (const Json& jE : j["last_errors"]) ss << "error: " << jE.get<std::string>() << "\n";
    return ss.str();
}

}  // namespace ctl
