/*
 * Keeps the agent and its plugins in control groups and reports what it did. Init reads the mount
 * layout and the agent's own groups once, which fixes the default parent and the extra memory
 * added for kernel-memory accounting. SetTulipCgroup, the periodic pass, is limited by the
 * interval setting: it reloads settings, reports status, finds the agent's processes and puts them
 * in one shared group or in one group per process. AddPluginIntoCgroup does the same for a single
 * plugin pid. For both, PrepareGroup creates each group and writes its limits, and AttachToGroup
 * moves pids only where MayMove allows. Init must run first, because until then the layout has no
 * mounts, so Version is none and GroupDir returns "".
 */
#include "cgroup_mgr.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "agent/agent_clock.h"
#include "agent/conf/conf_mgr.h"
#include "agent/plugin/plugin_proc.h"
#include "agent/report/report_send.h"
#include "agent_framework/appframe/agent_log.h"
#include "base/tulip_ids.h"
#include "cgroup_fs.h"
#include "cgroup_probe.h"
#include "util/tulip_records.h"

// The single manager instance that the rest of the agent calls.
CCgroupMgr g_CgroupMgr;

namespace {

// Every processor quota is a share of this 100 ms period.
constexpr uint32_t kCpuPeriodUs = 100000;
// The lowest quota ever written, so that a percent of 0 still leaves the group 1 ms per period.
constexpr uint32_t kMinQuotaUs = 1000;
constexpr const char* kSharedGroup = "tulip_all";
constexpr const char* kPerProcGroup = "tulip";
constexpr const char* kAgentName = "brisca-agent";
constexpr const char* kSelf = "self";

// Returns "" when the file can't be read, so callers treat a missing file as empty text.
std::string ReadText(const std::string& sPath) {
    std::string s;
    CgroupReadFile(sPath, &s);
    return s;
}

// "sap<id>" of a plugin id, 0 when the name is none.
uint32_t PlugInIdOfName(const std::string& sName) {
    // Only a seven-character name is accepted: "sap" followed by four characters.
    if (sName.size() != 7 || sName.compare(0, 3, "sap") != 0)
        return 0;
    // The digits are parsed, and anything outside the agent's plugin id range gives 0. A non-digit
    // stops strtoul, and the range check then decides.
    const uint32_t ul = static_cast<uint32_t>(strtoul(sName.c_str() + 3, nullptr, 10));
    return ul >= PLUGIN_ID_1000_AGENT_BASE + 1 && ul < PLUGIN_ID_1000_AGENT_BASE + MAX_PLUGIN_NUM
               ? ul
               : 0;
}

// Splits on whitespace, matching the space-separated lists in cgroup.controllers and
// cgroup.subtree_control.
bool HasController(const std::string& sList, const std::string& sCtl) {
    std::istringstream oIn(sList);
    std::string s;
    while (oIn >> s) {
        // A leading '+' is dropped, so "+cpu" counts as "cpu".
        if (!s.empty() && s[0] == '+')
            s.erase(0, 1);
        if (s == sCtl)
            return true;
    }
    return false;
}

// The hierarchy path of a group seen through a mount whose root is sRoot.
std::string BelowMountRoot(const std::string& sGroup, const std::string& sRoot) {
    // A root of "/" or "", or a group outside the root, returns the group unchanged.
    if (sRoot.empty() || sRoot == "/" || !IsGroupWithin(sGroup, sRoot))
        return sGroup;
    // Strips the mount's root prefix. With root "/docker/abc", the group "/docker/abc/x" becomes
    // "/x", and the root itself becomes "/".
    const std::string s = sGroup.substr(sRoot.size());
    return s.empty() ? std::string("/") : s;
}

}  // namespace

// Overwrites the whole object with a default-built one, so cached flags such as m_iInContainer and
// m_bUpdated start fresh.
void CCgroupMgr::Reset(const tCgroupEnv& stEnv) {
    *this = CCgroupMgr();
    m_stEnv = stEnv;
}

bool CCgroupMgr::Init() {
    // If the library can't start, the layout is left at mode none, so every later confinement step
    // does nothing.
    if (m_stEnv.bStartLibrary && !CgroupLibraryStarts()) {
        m_stLayout = tCgroupLayout();
        AGENT_LOG(ERR, "cgroup init fail");
        return false;
    }
    const std::string sMountInfo = ReadText(m_stEnv.sMountInfo);
    const std::string sUnified = FindUnifiedMount(sMountInfo);
    std::string sUnifiedCtls;
    // The v2 controller list is read only when a v2 mount exists. Otherwise null is passed, so no
    // controller is counted on the v2 mount.
    const bool bCtls =
        !sUnified.empty() && CgroupReadFile(sUnified + "/cgroup.controllers", &sUnifiedCtls);
    m_stLayout = ParseCgroupMountInfo(sMountInfo, bCtls ? sUnifiedCtls.c_str() : nullptr);
    AGENT_LOG(TRACE, "cgroup setup mode: %d", m_stLayout.ucVer);
    AGENT_LOG(INFO, "cgroup init succ. version(%d)", m_stLayout.ucVer);
    for (const char* pszCtl : {"cpu", "memory"}) {
        auto it = m_stLayout.mapMounts.find(pszCtl);
        if (it == m_stLayout.mapMounts.end())
            AGENT_LOG(ERR, "fail to get mount path for (%s)", pszCtl);
        else
            AGENT_LOG(INFO, "cgroup mount path for (%s) is (%s)", pszCtl, it->second.sPath.c_str());
    }
    m_mapSelfGroups = ParseProcCgroup(ReadText(m_stEnv.sSelfCgroup));
    // The agent's own unit comes from the v2 line when there is one, and otherwise from the v1
    // "name=systemd" hierarchy.
    const std::string sUnit = GroupOf(m_mapSelfGroups, "", true).empty()
                                  ? GroupOf(m_mapSelfGroups, "name=systemd", false)
                                  : GroupOf(m_mapSelfGroups, "", true);
    // In a service or scope unit, groups are made below the agent's own group, "self". Otherwise
    // they are made below the hierarchy root.
    m_sDefaultParent = IsServiceUnitGroup(sUnit) ? kSelf : "/";
    AGENT_LOG(INFO, "cgroup parent by default: %s (own group %s)", m_sDefaultParent.c_str(),
              sUnit.c_str());
    m_stSettings.sParent = m_sDefaultParent;

    struct utsname stUts;
    // If uname fails, the release is "" and the kmem checks get no version.
    const std::string sRelease = uname(&stUts) == 0 ? stUts.release : "";
    const std::string sKmem = GetKernelMacro(m_stEnv.stHost, sRelease, "CONFIG_MEMCG_KMEM");
    const bool bNokmem = IsNokmemSwitchSetup(m_stEnv.stHost);
    // UINT64_MAX marks "no extra"; GetFinalMemLimitSize treats it as 0.
    m_ulExtraMemForKemAccouting = ExtraMemForKmem(IsKmemAccountingEnabled(sRelease, sKmem, bNokmem),
                                                  PhysMemBytes(m_stEnv.stHost));
    AGENT_LOG(WARN, "get m_ulExtraMemForKemAccouting=%llu",
              static_cast<unsigned long long>(m_ulExtraMemForKemAccouting));
    return true;
}

bool CCgroupMgr::IsInContainer() {
    // The container probe runs once, and its result is cached: -1 means not yet probed.
    if (m_iInContainer < 0)
        m_iInContainer = DetectInContainer(m_stEnv.stHost) ? 1 : 0;
    return m_iInContainer == 1;
}

void CCgroupMgr::LoadSettings() {
    const std::string sPath =
        m_stEnv.sSettingsFile.empty()
            ? std::string(g_ConfMgr.Paths().szBaseDir) + "/zuzazevu/cgroup_ctl_setting.cfg"
            : m_stEnv.sSettingsFile;
    // A failed load is only logged, and the update goes on with whatever m_stSettings then holds.
    if (!LoadCgroupSettings(sPath.c_str(), m_sDefaultParent, &m_stSettings))
        AGENT_LOG(DBG, "load cgroup settting failed, use default");
}

uint64_t CCgroupMgr::GetFinalMemLimitSize() const {
    const tCgroupSettings& s = m_stSettings;
    uint64_t d;
    // In shared mode the limit is a percent of physical memory. In per-process mode it is the
    // configured bytes plus the kmem extra.
    if ((s.ulSwitch & CGROUP_SWITCH_SHARED) != 0) {
        const uint64_t ullKb = PhysMemBytes(m_stEnv.stHost) / 1024;
        // ratio% of memory in bytes, written as kb*1024*ratio/100. For example, ratio 10 with
        // 8388608 kB gives 858993459 bytes.
        d = static_cast<uint64_t>(s.ulMemRatio) * 1024 * ullKb / 4 / 25;
        d = std::min(s.ullMaxMemory, std::max(s.ullMinMemory, d));
    } else {
        const uint64_t ullExtra =
            m_ulExtraMemForKemAccouting == UINT64_MAX ? 0 : m_ulExtraMemForKemAccouting;
        // If the addition would wrap, the result is held at UINT64_MAX, and the clamp below then
        // brings it down to the maximum setting.
        d = ullExtra + s.ullMemory < s.ullMemory ? UINT64_MAX : ullExtra + s.ullMemory;
    }
    return std::min(s.ullMaxMemory, std::max(s.ullMinMemory, d));
}

uint32_t CCgroupMgr::SharedCpuPercent() const {
    // The shared percent scales with processor count and is then clamped. For example, cpu 10 on 8
    // processors gives 80, which becomes 50 when the maximum is 50.
    const uint64_t ull = static_cast<uint64_t>(m_stSettings.ulCpu) * ProcessorCount(m_stEnv.stHost);
    return static_cast<uint32_t>(
        std::min<uint64_t>(m_stSettings.ulMaxCpu, std::max<uint64_t>(m_stSettings.ulMinCpu, ull)));
}

std::string CCgroupMgr::ParentGroup(const std::string& sController) const {
    const std::string& sParent = m_stSettings.sParent;
    // Only "self" or "self/..." counts as relative to the agent's group. "selfish" fails the
    // fifth-character test and is treated as a plain path. A plain path that isn't clean falls
    // back to "/".
    if (sParent.compare(0, 4, kSelf) != 0 || (sParent.size() > 4 && sParent[4] != '/'))
        return IsCleanGroupPath(sParent) ? sParent : std::string("/");
    auto itMount = m_stLayout.mapMounts.find(sController);
    const bool bV2 = itMount != m_stLayout.mapMounts.end() && itMount->second.bV2;
    // The agent's group as recorded at Init, made relative to the mount's root so that it can be
    // joined under the mount point.
    std::string sOwn = GroupOf(m_mapSelfGroups, sController, bV2);
    if (itMount != m_stLayout.mapMounts.end())
        sOwn = BelowMountRoot(sOwn, itMount->second.sRoot);
    const std::string sRest = sParent.substr(4);
    // "self/x" gives "<own group>/x". An unclean rest is dropped, which leaves the own group.
    return IsCleanGroupPath(sRest) ? CgroupJoin(sOwn.empty() ? "/" : sOwn, sRest) : sOwn;
}

std::string CCgroupMgr::GroupDir(const std::string& sController, const std::string& sGroup) const {
    auto it = m_stLayout.mapMounts.find(sController);
    if (it == m_stLayout.mapMounts.end())
        return std::string();
    // mount point / parent group / group.
    return CgroupJoin(CgroupJoin(it->second.sPath, ParentGroup(sController)), sGroup);
}

void CCgroupMgr::SetTulipCgroup() {
    if (IsInContainer())
        return;
    const uint32_t ulNow = g_ulSysTime;
    // The absolute difference is used, so a clock that moved backwards also counts as elapsed
    // time.
    const uint32_t ulAge = ulNow > m_ulLastUpdate ? ulNow - m_ulLastUpdate : m_ulLastUpdate - ulNow;
    // The first call always runs, because m_bUpdated starts false.
    if (m_bUpdated && ulAge < m_stSettings.ulInterval)
        return;
    m_bUpdated = true;
    m_ulLastUpdate = ulNow;
    // Without any hierarchy, status is still reported on each pass, but nothing is confined.
    if (Version() == CGROUP_VER_NONE) {
        ReportCgroupStatusData();
        return;
    }
    LoadSettings();
    const tCgroupSettings& s = m_stSettings;
    AGENT_LOG(DBG,
              "set cgroup for tulip proc, cgroup_ver(%d), switch(%u), cpu(%u), mem(%llu), "
              "mem_ratio(%u), max_mem(%llu), min_mem(%llu), max_cpu(%u), min_cpu(%u), "
              "GetFinalMemLimitSize: %llu",
              Version(), s.ulSwitch, s.ulCpu, static_cast<unsigned long long>(s.ullMemory),
              s.ulMemRatio, static_cast<unsigned long long>(s.ullMaxMemory),
              static_cast<unsigned long long>(s.ullMinMemory), s.ulMaxCpu, s.ulMinCpu,
              static_cast<unsigned long long>(GetFinalMemLimitSize()));
    // The report goes out before confinement, so its pid lists show group members as they are at
    // that moment.
    ReportCgroupStatusData();
    // A switch of 0 turns confinement off, but reporting still happens.
    if (s.ulSwitch == 0)
        return;
    const std::map<std::string, uint32_t> mapProcs = FindOwnProcs();
    // Cleared so that this pass lists only the pids it attached. Pids cleared here are attached
    // again by later heartbeats.
    m_mapAttached.clear();
    if ((s.ulSwitch & CGROUP_SWITCH_SHARED) != 0)
        ConfineShared(mapProcs);
    else
        ConfinePerProcess(mapProcs);
}

std::map<std::string, uint32_t> CCgroupMgr::FindOwnProcs() {
    std::map<std::string, uint32_t> mapFound;
    std::vector<tPidQuery> vQuery;
    for (const std::string& sName : m_stSettings.setProcNames) {
        // The agent is found by its configured name and stands for its own pid. Every other name
        // must be a plugin id of this agent.
        if (sName == kAgentName) {
            mapFound.emplace(sName, static_cast<uint32_t>(getpid()));
            continue;
        }
        const uint32_t ulId = PlugInIdOfName(sName);
        if (ulId != 0)
            vQuery.push_back(tPidQuery{ulId, 0, false});
        else
            AGENT_LOG(TRACE, "skip proc name(%s): no plugin of this agent", sName.c_str());
    }
    if (!vQuery.empty())
        FindPidByExe(vQuery.data(), vQuery.size());
    for (const tPidQuery& q : vQuery) {
        // Processes in another mount namespace are skipped.
        if (q.ulPid == 0 || IsInOtherMntNs(m_stEnv.stHost, q.ulPid))
            continue;
        // The key is rebuilt from the id, so it matches the "sap<id>" form used for group names.
        // emplace keeps the first entry when a key repeats.
        mapFound.emplace("sap" + std::to_string(q.ulPluginId), q.ulPid);
    }
    for (const auto& it : mapFound)
        AGENT_LOG(TRACE, "find tulip_proc(%s), pid(%d)", it.first.c_str(),
                  static_cast<int>(it.second));
    return mapFound;
}

void CCgroupMgr::AddPluginIntoCgroup(uint32_t ulPluginId, uint32_t ulPid) {
    if (Version() == CGROUP_VER_NONE) {
        AGENT_LOG(DBG, "system not support cgroup");
        return;
    }
    if (m_stSettings.ulSwitch == 0)
        return;
    const std::string sName = "sap" + std::to_string(ulPluginId);
    AGENT_LOG(DBG, "add plugin(%s)[%d] into cgroup", sName.c_str(), static_cast<int>(ulPid));
    auto it = m_mapAttached.find(sName);
    // A heartbeat for a pid that is already attached costs only this lookup.
    if (it != m_mapAttached.end() && it->second == ulPid) {
        AGENT_LOG(DBG, "plugin(%s)[%d] already in cgroup, ignore", sName.c_str(),
                  static_cast<int>(ulPid));
        return;
    }
    // The pid is checked against the plugin before any move, so a caller can't confine an
    // arbitrary process.
    if (!IsOwnPlugInPid(ulPluginId, ulPid)) {
        AGENT_LOG(WARN, "pid[%u] is no process of plugin[%u], not confined", ulPid, ulPluginId);
        return;
    }
    const std::map<std::string, uint32_t> mapOne = {{sName, ulPid}};
    if ((m_stSettings.ulSwitch & CGROUP_SWITCH_SHARED) != 0)
        ConfineShared(mapOne);
    else
        ConfinePerProcess(mapOne);
}

void CCgroupMgr::ConfineShared(const std::map<std::string, uint32_t>& mapProcs) {
    m_sGroupName = kSharedGroup;
    // If the shared group can't be created in some hierarchy, no process is attached.
    if (!PrepareGroup(kSharedGroup, SharedCpuPercent(), GetFinalMemLimitSize())) {
        AGENT_LOG(ERR, "fail to create tulip cgroup");
        return;
    }
    for (const auto& it : mapProcs) {
        if (AttachToGroup(it.first, it.second, kSharedGroup))
            m_mapAttached.emplace(it.first, it.second);
        else
            AGENT_LOG(DBG, "fail to attach proc(%s) pid(%d) to tulip_all cgroup", it.first.c_str(),
                      static_cast<int>(it.second));
    }
    // After the agent has left the parent, a second PrepareGroup can enable the v2 controllers and
    // write the limits that the first call skipped.
    if (m_bV2Pending)
        PrepareGroup(kSharedGroup, SharedCpuPercent(), GetFinalMemLimitSize());
    AGENT_LOG(DBG, "finish to set cgroup(tulip_all)");
}

void CCgroupMgr::ConfinePerProcess(const std::map<std::string, uint32_t>& mapProcs) {
    m_sGroupName = kPerProcGroup;
    for (const auto& it : mapProcs) {
        // One group per process, "tulip/<name>", each given the unscaled cpu setting.
        const std::string sChild = std::string(kPerProcGroup) + "/" + it.first;
        if (!PrepareGroup(sChild, m_stSettings.ulCpu, GetFinalMemLimitSize()))
            continue;
        if (!AttachToGroup(it.first, it.second, sChild)) {
            AGENT_LOG(DBG, "fail to attach proc(%s) pid(%d) to tulip cgroup", sChild.c_str(),
                      static_cast<int>(it.second));
            continue;
        }
        m_mapAttached.emplace(it.first, it.second);
        // Same second pass as in shared mode, done after each attach, since that attach may have
        // emptied the parent.
        if (m_bV2Pending)
            PrepareGroup(sChild, m_stSettings.ulCpu, GetFinalMemLimitSize());
        AGENT_LOG(DBG, "finish to set cgroup(%s)", sChild.c_str());
    }
}

// Creates the group in every hierarchy and writes its limits. On v2 a
// group's controller files appear only once its parent enables the
// controller for its children, so that comes first; v2 refuses that while
// the parent still holds processes (the agent itself, in a delegated unit
// group), so m_bV2Pending asks the caller to come again once it has moved
// them.
bool CCgroupMgr::PrepareGroup(const std::string& sGroup, uint32_t ulCpuPercent, uint64_t ullMem) {
    // Each call starts from false, so the flag reflects only this group.
    m_bV2Pending = false;
    bool bOk = true;
    bool bV2Ready = true;
    bool bV2Done = false;
    // The map is ordered by name ("cpu" before "memory"). Each mounted controller gets the group
    // created in its own hierarchy.
    for (const auto& it : m_stLayout.mapMounts) {
        const std::string& sCtl = it.first;
        const std::string sRel = CgroupJoin(ParentGroup(sCtl), sGroup);
        if (!CgroupMakeDirs(it.second.sPath, sRel)) {
            AGENT_LOG(ERR, "fail to create cgroup(%s), ret=%d", GroupDir(sCtl, sGroup).c_str(),
                      errno);
            // Only a failed directory makes the result false. A failed limit write is only logged.
            bOk = false;
            continue;
        }
        // Controllers are enabled once per call, for the first v2 controller, since all v2
        // controllers share one tree.
        if (it.second.bV2 && !bV2Done) {
            bV2Done = true;
            bV2Ready = EnableV2Controllers(sGroup);
        }
        // While enabling fails, no v2 limit is written: the files don't exist yet.
        if (it.second.bV2 && !bV2Ready) {
            m_bV2Pending = true;
            continue;
        }
        if (!WriteLimits(sCtl, GroupDir(sCtl, sGroup), ulCpuPercent, ullMem))
            AGENT_LOG(ERR, "fail to set controllers(%s)", sCtl.c_str());
    }
    return bOk;
}

// The v2 controllers, missing ones as "+cpu +memory", into
// cgroup.subtree_control of the parent and of every group of the agent above
// sGroup. All v2 controllers share one hierarchy.
bool CCgroupMgr::EnableV2Controllers(const std::string& sGroup) {
    std::vector<std::string> vCtls;
    for (const auto& it : m_stLayout.mapMounts)
        if (it.second.bV2)
            vCtls.push_back(it.first);
    if (vCtls.empty())
        return true;
    // The parent directory, plus each prefix of sGroup that ends before a '/'. For "tulip/sap1001"
    // that is the parent and parent/tulip, but not the leaf itself.
    std::vector<std::string> vDirs = {GroupDir(vCtls[0], "")};
    size_t ulPos = 0;
    while ((ulPos = sGroup.find('/', ulPos)) != std::string::npos)
        vDirs.push_back(GroupDir(vCtls[0], sGroup.substr(0, ulPos++)));
    for (const std::string& sDir : vDirs) {
        std::string sCur, sAdd;
        // An unreadable file leaves sCur empty, so every controller is then requested.
        CgroupReadFile(sDir + "/cgroup.subtree_control", &sCur);
        for (const std::string& sCtl : vCtls)
            if (!HasController(sCur, sCtl))
                sAdd += (sAdd.empty() ? "+" : " +") + sCtl;
        if (sAdd.empty())
            continue;
        // Stops at the first refused write, because a lower level can't get controllers its parent
        // lacks.
        if (!CgroupWriteFile(sDir, "cgroup.subtree_control", sAdd)) {
            AGENT_LOG(ERR, "fail to enable (%s) controller, mount path:%s, errno=%d", sAdd.c_str(),
                      sDir.c_str(), errno);
            return false;
        }
    }
    return true;
}

bool CCgroupMgr::WriteLimits(const std::string& sController, const std::string& sDir,
                             uint32_t ulCpuPercent, uint64_t ullMem) {
    const bool bV2 = m_stLayout.mapMounts.at(sController).bV2;
    if (sController == "cpu") {
        // The percent of one period. 50 gives 50000, and 250 gives 250000, i.e. two and a half
        // processors.
        uint32_t ulQuota = ulCpuPercent * kCpuPeriodUs / 100;
        if (ulQuota < kMinQuotaUs)
            ulQuota = kMinQuotaUs;
        AGENT_LOG(DBG, "period(%d), quota(%d);", static_cast<int>(kCpuPeriodUs),
                  static_cast<int>(ulQuota));
        if (bV2) {
            // v2 takes quota and period together as "50000 100000".
            if (!CgroupWriteFile(sDir, "cpu.max",
                                 std::to_string(ulQuota) + " " + std::to_string(kCpuPeriodUs))) {
                AGENT_LOG(DBG, "write cpu.max error.");
                return false;
            }
        } else {
            // The period is written before the quota, so the quota is applied against the 100 ms
            // period.
            if (!CgroupWriteFile(sDir, "cpu.cfs_period_us", std::to_string(kCpuPeriodUs))) {
                AGENT_LOG(DBG, "write cpu.cfs_period_us error.");
                return false;
            }
            if (!CgroupWriteFile(sDir, "cpu.cfs_quota_us", std::to_string(ulQuota))) {
                AGENT_LOG(DBG, "write cpu.cfs_quota_us error.");
                return false;
            }
        }
        AGENT_LOG(DBG, "write cpu controller succ");
        return true;
    }
    // Any controller other than "cpu" is handled as memory.
    AGENT_LOG(DBG, "hard_limit(%llu) setup ", static_cast<unsigned long long>(ullMem));
    const char* pszLimit = bV2 ? "memory.max" : "memory.limit_in_bytes";
    if (!CgroupWriteFile(sDir, pszLimit, std::to_string(ullMem))) {
        AGENT_LOG(DBG, "write %s error", pszLimit);
        return false;
    }
    // The soft limit is lifted ("max", or "-1" on v1), so only the hard limit throttles the group.
    const bool bSoft = bV2 ? CgroupWriteFile(sDir, "memory.high", "max")
                           : CgroupWriteFile(sDir, "memory.soft_limit_in_bytes", "-1");
    if (!bSoft) {
        AGENT_LOG(DBG, "write %s error", bV2 ? "memory.high" : "memory.soft_limit_in_bytes");
        return false;
    }
    AGENT_LOG(DBG, "write memory controller succ");
    return true;
}

// A process may go below the group it is in, or leave a group of the agent's
// own subtree; any other move would take it from a group someone else made.
bool CCgroupMgr::MayMove(uint32_t ulPid, const std::string& sController,
                         const std::string& sDest) const {
    const tCgroupMount& stMount = m_stLayout.mapMounts.at(sController);
    // The pid's group is read fresh each time, so the check uses where it sits now, not where it
    // sat at Init.
    const std::string sText =
        ReadText(m_stEnv.stHost.sProcDir + "/" + std::to_string(ulPid) + "/cgroup");
    const std::string sCur =
        BelowMountRoot(GroupOf(ParseProcCgroup(sText), sController, stMount.bV2), stMount.sRoot);
    // A pid with no line for this controller, or one that has gone, is never moved.
    if (sCur.empty())
        return false;
    const std::string sParent = ParentGroup(sController);
    // Allowed when the destination lies at or below the pid's current group, or when the pid
    // already sits in the agent's "tulip" or "tulip_all" subtree.
    return IsGroupWithin(sDest, sCur) || IsGroupWithin(sCur, CgroupJoin(sParent, kPerProcGroup)) ||
           IsGroupWithin(sCur, CgroupJoin(sParent, kSharedGroup));
}

bool CCgroupMgr::AttachToGroup(const std::string& sName, uint32_t ulPid,
                               const std::string& sGroup) {
    bool bOk = true;
    std::set<std::string> setDone;  // v2 controllers share one directory
    for (const auto& it : m_stLayout.mapMounts) {
        const std::string sDir = GroupDir(it.first, sGroup);
        // On v2, cpu and memory share one directory, so the pid is written there once.
        if (!setDone.insert(sDir).second)
            continue;
        const std::string sDest = CgroupJoin(ParentGroup(it.first), sGroup);
        // A refusal in one hierarchy does not stop the others. The result is then false.
        if (!MayMove(ulPid, it.first, sDest)) {
            AGENT_LOG(WARN, "proc(%s) pid(%u) sits in a group outside %s: not moved (%s)",
                      sName.c_str(), ulPid, ParentGroup(it.first).c_str(), it.first.c_str());
            bOk = false;
            continue;
        }
        if (!CgroupAttachPid(sDir, ulPid)) {
            AGENT_LOG(DBG, "attach pid(%u) to %s failed, errno=%d", ulPid, sDir.c_str(), errno);
            bOk = false;
        }
    }
    return bOk;
}

std::string CCgroupMgr::ProcList(const std::string& sDir) const {
    // Gives the pids as "12,34,", with a comma after each. A missing file gives "".
    std::istringstream oIn(ReadText(sDir + "/cgroup.procs"));
    std::string sOut;
    long long ll = 0;
    while (oIn >> ll) sOut += std::to_string(ll) + ",";
    return sOut;
}

void CCgroupMgr::BuildStatusInfo(uint8_t* pucRec) {
    std::string sInfo;
    for (const auto& it : m_stLayout.mapMounts) {
        // A group directory that doesn't exist is reported with an empty path and no pids.
        std::string sPath = GroupDir(it.first, m_sGroupName);
        if (!CgroupDirExists(sPath))
            sPath.clear();
        std::string sPids;
        if (!sPath.empty() && (m_stSettings.ulSwitch & CGROUP_SWITCH_SHARED) != 0) {
            sPids = ProcList(sPath);
        } else if (!sPath.empty()) {
            // In per-process mode, the pids of each configured name's child group are joined
            // together.
            for (const std::string& sName : m_stSettings.setProcNames)
                sPids += ProcList(sPath + "/" + sName);
        }
        // Each hierarchy adds "cpu:<dir>#pid:<pids>;".
        sInfo += it.first + ":" + sPath + "#pid:" + sPids + ";";
    }
    AGENT_LOG(DBG, "cgroup info: %s", sInfo.c_str());
    // Zeroed first, so unused bytes and the end of the text are zero.
    memset(pucRec, 0, CGROUP_STATUS_INFO_LEN);
    const tCgroupSettings& s = m_stSettings;
    PutBe32(pucRec + CGS_AGENT_ID, ReportAgentId());
    PutBe32(pucRec + CGS_TIME, g_ulSysTime);
    PutBe32(pucRec + CGS_SWITCH, s.ulSwitch);
    PutBe32(pucRec + CGS_CPU, s.ulCpu);
    PutBe32(pucRec + CGS_INTERVAL, s.ulInterval);
    PutBe32(pucRec + CGS_LOCAL_IP, ReportLocalIp());
    // Holds the ratio only when the switch is exactly the shared flag. Otherwise it holds the
    // bytes setting.
    PutBe64(pucRec + CGS_MEMORY, s.ulSwitch == CGROUP_SWITCH_SHARED ? s.ulMemRatio : s.ullMemory);
    pucRec[CGS_IN_CONTAINER] = IsInContainer() ? 1 : 0;
    // At most 510 bytes of text fit at offset 33, which leaves room before the version byte at
    // 545.
    memcpy(pucRec + CGS_INFO, sInfo.data(), std::min<size_t>(sInfo.size(), CGROUP_INFO_TEXT_MAX));
    pucRec[CGS_VER] = Version();
}

void CCgroupMgr::ReportCgroupStatusData() {
    // One static request is reused on every call and rebuilt in place each time.
    static tDPRpOpLogReq s_stReq;
    InitOwnOpLogReq(&s_stReq, m_stSettings.ulReportTable, 1, CGROUP_STATUS_INFO_LEN);
    BuildStatusInfo(reinterpret_cast<uint8_t*>(s_stReq.stData.acContent));
    if (SendReport(CMD_DP_DPT_OP_LOG, &s_stReq, 0))
        AGENT_LOG(DBG, "Report cgroup status succ");
    else
        AGENT_LOG(ERR, "Report cgroup status fail");
}

uint32_t CCgroupMgr::GetMemoryCgroupValues(uint32_t ulPluginId,
                                           const std::set<std::string>& setFiles,
                                           std::map<std::string, std::string>& mapOut) {
    // The agent's base id stands for the agent itself. Every other id maps to "sap<id>".
    const std::string sProc = ulPluginId == PLUGIN_ID_1000_AGENT_BASE
                                  ? std::string(kAgentName)
                                  : "sap" + std::to_string(ulPluginId);
    // When the switch is exactly shared, all processes read the shared group. Otherwise each reads
    // its own child of the current group name.
    const std::string sGroup =
        m_stSettings.ulSwitch == CGROUP_SWITCH_SHARED ? m_sGroupName : m_sGroupName + "/" + sProc;
    const std::string sDir = GroupDir("memory", sGroup);
    if (sDir.empty())
        return 0;
    for (const std::string& sFile : setFiles) {
        const std::string sPath = sDir + "/" + sFile;
        // Files that don't exist in this group are skipped silently, and read failures are logged.
        // Neither one changes the result.
        if (access(sPath.c_str(), F_OK) != 0)
            continue;
        std::string sText;
        if (!CgroupReadFile(sPath, &sText)) {
            AGENT_LOG(ERR, "cgroup file path:%s, read file failed", sPath.c_str());
            continue;
        }
        sText = TrimText(sText);
        // emplace leaves any value already in mapOut for that file unchanged.
        mapOut.emplace(sFile, sText);
        AGENT_LOG(TRACE, "cgroup %s file: %s, get value: %s", sGroup.c_str(), sFile.c_str(),
                  sText.c_str());
    }
    // Always returns 0, whatever was read.
    return 0;
}
