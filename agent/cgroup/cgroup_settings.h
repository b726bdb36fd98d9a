// The control-group settings file "zuzazevu/cgroup_ctl_setting.cfg": one
// "key=value" per line, reset to the defaults and read again at every
// periodic update, so a key removed from the file falls back to its default.
// Keys and values are used as written (no trimming). Unknown keys, and the
// keys "plugin_cpu_ratio", "plugin_cpu_bind" and "plugin_io_limit", have no
// effect.
#pragma once

#include <cstdint>
#include <set>
#include <string>

// Bit of "switch" that selects one shared group for every process.
constexpr uint32_t CGROUP_SWITCH_SHARED = 0x8;

struct tCgroupSettings {
    uint32_t ulSwitch = 3;  // 0: confine nothing
    std::set<std::string> setProcNames;
    uint32_t ulInterval = 180;  // seconds, at least 10
    uint32_t ulCpu = 20;        // percent of one processor
    uint64_t ullMemory = 524288000;
    uint32_t ulReportTable = 1561;
    uint32_t ulMemRatio = 5;  // shared group: percent of physical memory
    uint64_t ullMinMemory = 104857600;
    uint64_t ullMaxMemory = 3221225472ULL;
    uint32_t ulMinCpu = 5;
    uint32_t ulMaxCpu = 200;
    // Where the groups live in each hierarchy: "/" (the hierarchy root),
    // "self" (below the group the agent started in, per controller), or
    // "self/<path>". Default: "/", or "self" when the agent runs as a service
    // unit of the service manager (its delegated subtree).
    std::string sParent;

    tCgroupSettings();
};

// "decimal": leading digits as strtol reads them, 0 without any.
uint32_t ParseCgroupDecimal(const char* pszValue);
// "size": digits with an optional last K, M or G (either case); anything else
// is 0; a valid result of 10 MiB or less becomes 10 MiB.
uint64_t ParseCgroupSize(const char* pszValue);

// Applies one line of the file (without its line end).
void ApplyCgroupSettingLine(const std::string& sLine, tCgroupSettings* pstSettings);
// Resets pstSettings to the defaults (sDefaultParent as the parent) and reads
// the file; false when it cannot be opened (the defaults stay).
bool LoadCgroupSettings(const char* pszPath, const std::string& sDefaultParent,
                        tCgroupSettings* pstSettings);
