// Plugin processes as /proc shows them. A process is taken for plugin N only
// when its pid is above 1 and within the kernel's pid_max, and its executable
// (the link "/proc/<pid>/exe") lies in this agent's own "<base>/plugins/"
// folder (or is the file the link "<base>/plugins/sapN" points to) and
// matches the keyword "plugins/sapN". Nothing else is ever signalled, so
// agents in separate base directories leave each other's plugins alone.
//
// Costs: a lookup reads one or two links; a scan reads one link per process
// of the host. Processes that exit during a scan are skipped without a word.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// "plugins/sap<id>".
std::string PlugInKeyword(uint32_t ulPluginId);

// Whether pszPath contains the keyword's first part (before "/") and, from
// its last "/" on, the second part.
bool IsPathMatch(const char* pszPath, const char* pszKeyword);
// The same for the executable of a process; false when the link cannot be
// read.
bool IsExeMatch(uint32_t ulPid, const char* pszKeyword);

// The checks above: true when ulPid is a process of this agent's plugin.
bool IsOwnPlugInPid(uint32_t ulPluginId, uint32_t ulPid);

// One query of FindPidByExe.
struct tPidQuery {
    uint32_t ulPluginId;
    uint32_t ulPid;  // result, 0 when none
    bool bResolved;
};
// Looks up this agent's processes of the queried plugins: the parent of the
// first matching process whose parent matches too, else the last matching
// process in directory order, else 0.
void FindPidByExe(tPidQuery* pstQueries, size_t ulCnt);
uint32_t FindPidByExe(uint32_t ulPluginId);

// Every process of this agent's plugins folder whose executable contains
// "plugins/sap", by pid. Returns false when /proc cannot be opened.
bool ScanPlugInProcs(std::map<uint32_t, std::string>& mapOut);

// SIGKILL to a process of this agent's plugin. Logs what happened: WARN
// when the signal was sent (true), ERR when the pid is not such a process
// or kill() failed (false).
bool KillPlugInPid(uint32_t ulPluginId, uint32_t ulPid);
// The kill() KillPlugInPid uses; null restores kill() (tests).
using PlugInKillFn = int (*)(pid_t iPid, int iSig);
void SetPlugInKillFn(PlugInKillFn pfn);

// Processor ticks (user + system, with waited-for children) and resident KB
// of a process from "/proc/<pid>/stat". ulPluginId 1000 is the agent itself.
// 0, 15005 (pid 0, unparsable, or the name does not fit the id), 15015
// (cannot open) or 15003 (abnormal size).
uint32_t GetProcCpuAndRSS(uint32_t ulPluginId, uint32_t ulPid, uint64_t* pullTicks,
                          uint32_t* pulRssKb);
