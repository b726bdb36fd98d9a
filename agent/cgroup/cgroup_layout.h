// Where the control-group hierarchies are and where a process sits in them,
// read from the texts of "/proc/self/mountinfo" and "/proc/<pid>/cgroup".
// The hierarchy mode is decided here, not by the control-group library.
//
// Modes: 0 none (no hierarchy carries "cpu" or "memory"), 1 legacy (only v1
// hierarchies), 2 unified (only the v2 hierarchy), 3 hybrid (v1 hierarchies
// beside a v2 mount; the controllers sit on v1, so v1 file names are used).
// Each controller records whether it sits on v2, since that decides its file
// names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr uint8_t CGROUP_VER_NONE = 0;
constexpr uint8_t CGROUP_VER_LEGACY = 1;
constexpr uint8_t CGROUP_VER_UNIFIED = 2;
constexpr uint8_t CGROUP_VER_HYBRID = 3;

struct tCgroupMount {
    std::string sPath;  // mount point
    std::string sRoot;  // the hierarchy path the mount shows (mountinfo field 4)
    bool bV2 = false;
};

struct tCgroupLayout {
    uint8_t ucVer = CGROUP_VER_NONE;
    std::map<std::string, tCgroupMount> mapMounts;  // "cpu", "memory" when found
};

// Parses a mountinfo text. pszUnifiedControllers is the text of the v2
// root's "cgroup.controllers" (null when unreadable): a controller on the v2
// mount counts only when it is listed there and on no v1 mount.
tCgroupLayout ParseCgroupMountInfo(const std::string& sMountInfo,
                                   const char* pszUnifiedControllers);

// The path of the v2 mount in a mountinfo text, "" when none.
std::string FindUnifiedMount(const std::string& sMountInfo);

// The groups of a process by controller from a "/proc/<pid>/cgroup" text:
// every v1 controller of a line under its own name, "name=..." hierarchies
// under that name, and the v2 line under "" (empty key).
std::map<std::string, std::string> ParseProcCgroup(const std::string& sText);

// The group of a controller for a process: its v1 line, or the v2 line when
// bV2. "" when absent.
std::string GroupOf(const std::map<std::string, std::string>& mapGroups,
                    const std::string& sController, bool bV2);

// Whether a group path is a unit of the service manager (ends in ".service"
// or ".scope"): the agent then works in its delegated subtree.
bool IsServiceUnitGroup(const std::string& sGroup);

// Splits at every cSep (empty fields kept); trims blanks and line ends.
std::vector<std::string> SplitText(const std::string& s, char cSep);
std::string TrimText(const std::string& s);

// Whether sPath equals sTop or lies below it ("/" holds every path).
bool IsGroupWithin(const std::string& sPath, const std::string& sTop);

// A group path made of plain components ("a/b"): no empty, "." or ".."
// component. Leading and trailing "/" are allowed.
bool IsCleanGroupPath(const std::string& sPath);
