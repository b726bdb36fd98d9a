// Core binding (bind_core.cfg, plain "key=value" lines): type=bind with
// bind_core=the cores to use (none listed: all), or type=exclude with
// exclude_core=the cores not to use. Cores are decimal, comma-separated;
// cores of 1024 and above are ignored. The mask covers 1024 cores and is
// applied with sched_setaffinity.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

class CBindCore {
public:
    static CBindCore& Instance();

    // Reads and parses the file; false (nothing changes) when it cannot be
    // read or does not parse.
    bool LoadConfig(const char* pszPath);
    // The same from the file's text.
    bool ParseConfig(const std::string& sText);
    bool Loaded() const { return m_bLoaded; }
    const cpu_set_t& Mask() const { return m_stMask; }

    // Sets the affinity of each listed process (0: the calling process).
    // The caller decides which processes are its own. False when nothing is
    // loaded or any call failed (each failure logged).
    bool Apply(const pid_t* pPids, size_t ulCount) const;

private:
    cpu_set_t m_stMask{};
    bool m_bLoaded = false;
};
