// CCgroupMgr: confines the agent and its plugins in control groups for
// processor time and memory, on v1 (legacy and hybrid) and v2 (unified)
// hierarchies. The groups live below a parent group per hierarchy ("parent"
// setting: the hierarchy root, or the group the agent started in when it
// runs as a unit of the service manager, which delegates that subtree): one
// shared group "tulip_all", or "tulip/<name>" per process.
//
// Only processes of this agent are confined: the agent itself and the
// processes of its own plugins (pid above 1 and within pid_max, executable
// in this agent's plugins/ folder), never a process picked by the name it
// gives itself. A process is moved only into a group below the one it sits
// in, or out of a group of the agent's own subtree; values are written only
// into the agent's own groups (and, on v2, "+cpu +memory" into the parent's
// cgroup.subtree_control when they are missing, which delegation allows).
// Nothing is confined from the periodic update inside a container.
//
// Costs: an update reads the settings file, scans /proc once for the plugin
// executables and writes a few values per group; a plugin heartbeat costs a
// map lookup unless the plugin's pid changed.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "cgroup_host.h"
#include "cgroup_layout.h"
#include "cgroup_settings.h"

// Operation-log record of the manager's state (data type "report_table").
constexpr uint32_t CGROUP_STATUS_INFO_LEN = 546;
constexpr uint32_t CGROUP_INFO_TEXT_LEN = 512;
constexpr uint32_t CGROUP_INFO_TEXT_MAX = 510;
enum : uint32_t {
    CGS_AGENT_ID = 0,
    CGS_TIME = 4,
    CGS_SWITCH = 8,
    CGS_CPU = 12,
    CGS_INTERVAL = 16,
    CGS_LOCAL_IP = 20,
    CGS_MEMORY = 24,
    CGS_IN_CONTAINER = 32,
    CGS_INFO = 33,
    CGS_VER = 545,
};

// What the manager reads of the system; tests point it at a fixture tree.
struct tCgroupEnv {
    std::string sMountInfo = "/proc/self/mountinfo";
    std::string sSelfCgroup = "/proc/self/cgroup";
    tCgroupHostPaths stHost;
    std::string sSettingsFile;  // "" → "<base>/zuzazevu/cgroup_ctl_setting.cfg"
    bool bStartLibrary = true;  // start the control-group library (real hosts)
};

class CCgroupMgr {
public:
    // Replaces what the manager reads and forgets all state (tests).
    void Reset(const tCgroupEnv& stEnv);

    bool Init();
    void SetTulipCgroup();
    void AddPluginIntoCgroup(uint32_t ulPluginId, uint32_t ulPid);
    uint32_t GetMemoryCgroupValues(uint32_t ulPluginId, const std::set<std::string>& setFiles,
                                   std::map<std::string, std::string>& mapOut);
    uint64_t GetFinalMemLimitSize() const;
    uint32_t SharedCpuPercent() const;
    void ReportCgroupStatusData();
    // Builds the record ReportCgroupStatusData sends (546 bytes, wire form).
    void BuildStatusInfo(uint8_t* pucRec);
    bool IsInContainer();

    uint8_t Version() const { return m_stLayout.ucVer; }
    const tCgroupSettings& Settings() const { return m_stSettings; }
    const std::string& GroupName() const { return m_sGroupName; }
    const std::map<std::string, uint32_t>& Attached() const { return m_mapAttached; }
    // The directory of a group of the agent ("tulip/sap1001", "tulip_all") in
    // a controller's hierarchy, "" when the controller has no mount.
    std::string GroupDir(const std::string& sController, const std::string& sGroup) const;

private:
    void LoadSettings();
    std::string ParentGroup(const std::string& sController) const;
    std::map<std::string, uint32_t> FindOwnProcs();
    void ConfineShared(const std::map<std::string, uint32_t>& mapProcs);
    void ConfinePerProcess(const std::map<std::string, uint32_t>& mapProcs);
    bool PrepareGroup(const std::string& sGroup, uint32_t ulCpuPercent, uint64_t ullMem);
    bool AttachToGroup(const std::string& sName, uint32_t ulPid, const std::string& sGroup);
    bool MayMove(uint32_t ulPid, const std::string& sController, const std::string& sDest) const;
    bool EnableV2Controllers(const std::string& sGroup);
    bool WriteLimits(const std::string& sController, const std::string& sDir, uint32_t ulCpuPercent,
                     uint64_t ullMem);
    std::string ProcList(const std::string& sDir) const;

    tCgroupEnv m_stEnv;
    uint64_t m_ulExtraMemForKemAccouting = UINT64_MAX;
    tCgroupLayout m_stLayout;
    std::map<std::string, std::string> m_mapSelfGroups;  // the agent's groups at Init
    std::string m_sDefaultParent = "/";
    tCgroupSettings m_stSettings;
    uint32_t m_ulLastUpdate = 0;
    bool m_bUpdated = false;
    std::string m_sGroupName = "tulip";
    std::map<std::string, uint32_t> m_mapAttached;
    int m_iInContainer = -1;
    bool m_bV2Pending = false;
};

extern CCgroupMgr g_CgroupMgr;
