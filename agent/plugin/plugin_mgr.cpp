// The plugin table operations: start, stop, upgrade, removal, heartbeats and
// the start report. The supervision pass is in plugin_supervise.cpp.
#include "plugin_mgr.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "agent/agent_clock.h"
#include "agent/checked_exe.h"
#include "agent/conn/conn_api.h"
#include "agent/conn/conn_deps.h"
#include "agent/conn/conn_state.h"
#include "file_digest.h"
#include "plugin_hooks.h"
#include "plugin_proc.h"

namespace {

// Wall-clock seconds from the agent's loop, used for every status timestamp in this file.
uint32_t Now() {
    return g_ulSysTime;
}

// Logs the bad id and gives the result code every slot-checked entry point returns for it.
uint32_t RefuseId(uint32_t ulPluginId) {
    AGENT_LOG(ERR, "unvalid plugin id[%u]", ulPluginId);
    return AG_RT_UNVALID_PLUGIN_ID;
}

// A digest mismatch found at start or at a heartbeat.
void MarkInvalid(uint32_t ulPluginId, const char* pszDevLog) {
    // Sets the plugin to PLUGIN_STU_INVALID, bumps the monitor counter and sends a developer log
    // line. It does not kill anything: killing, if any, is the caller's job.
    AGENT_LOG(ERR, "plugIn[%u], ValidCheck fail. should be md5 not match", ulPluginId);
    PlugInStatus(ulPluginId).ulStatus = PLUGIN_STU_INVALID;
    ++g_StatusMgr.stMonitor.ulPlugInNotValid;
    SendPlugInDevLog(pszDevLog, ulPluginId);
}

// Goes through the hook, which by default does nothing.
void AddToCgroup(uint32_t ulPluginId, uint32_t ulPid) {
    PlugInHooks().pfnAddToCgroup(ulPluginId, ulPid);
}

// The child between fork and exec: priority, default signal dispositions
// (the agent ignores several, and ignored signals survive exec), then the
// checked file itself with descriptors 3 and up closed.
[[noreturn]] void RunChild(const CCheckedExe& oExe, const std::string& sPath, int iNice) {
    // A failed priority change ends the child with status 1 before anything is run.
    if (setpriority(PRIO_PROCESS, 0, iNice) != 0) {
        AGENT_LOG(ERR, "setpriority fail, err[%s].", strerror(errno));
        _exit(1);
    }
    // Signals the agent ignores would stay ignored across exec, so every disposition is reset.
    for (int iSig = 1; iSig < NSIG; ++iSig) signal(iSig, SIG_DFL);
    // An inherited blocked mask also survives exec, so it is cleared as well.
    sigset_t stMask;
    sigemptyset(&stMask);
    sigprocmask(SIG_SETMASK, &stMask, nullptr);
    // argv[0] is the plugin's path. The file itself is run from the descriptor opened and checked
    // in the parent.
    char* apszArgv[] = {const_cast<char*>(sPath.c_str()), nullptr};
    // Returns only on failure, which leads to the log and _exit(1) below.
    oExe.ExecInChild(apszArgv);
    AGENT_LOG(ERR, "fexecve fail, err[%s].", strerror(errno));
    _exit(1);
}

// The configured digest as text (the record's field need not be terminated).
void CnfMd5(const tPlugInCnf& stCnf, char (&szMd5)[sizeof(tPlugInCnf::sMd5)]) {
    // Copies the full field and forces a terminator into its last byte, so a field with no
    // terminator still yields a bounded string.
    memcpy(szMd5, stCnf.sMd5, sizeof(szMd5));
    szMd5[sizeof(szMd5) - 1] = '\0';
}

// Opens the plugin's file and checks it against the configured digest.
bool OpenChecked(uint32_t ulPluginId, const tPlugInCnf& stCnf, CCheckedExe* pExe) {
    char szMd5[sizeof(stCnf.sMd5)];
    CnfMd5(stCnf, szMd5);
    // Open and digest check use the same CCheckedExe, so the digest is of the file held open, not
    // of a path looked up again.
    if (pExe->Open(PlugInExePath(ulPluginId).c_str()) && pExe->DigestIs(szMd5))
        return true;
    AGENT_LOG(ERR, "ulPlugInId[%lu], IsFileOk fail, md5: %s",
              static_cast<unsigned long>(ulPluginId), szMd5);
    return false;
}

// Writes big-endian through memcpy, so the destination needs no alignment.
void StoreBe32(uint8_t* puc, uint32_t ul) {
    const uint32_t ulBe = htonl(ul);
    memcpy(puc, &ulBe, 4);
}

}  // namespace

// Subtracts only after the lower bound holds, so an id below the base cannot wrap around and pass
// the upper bound.
bool IsPlugInSlot(uint32_t ulPluginId) {
    return ulPluginId >= PLUGIN_ID_1000_AGENT_BASE &&
           ulPluginId - PLUGIN_ID_1000_AGENT_BASE < MAX_PLUGIN_NUM;
}
// Indexes the status table by offset from the base id. Callers must have checked the id with
// IsPlugInSlot first; PlugInMono and PlugInCnf have the same rule.
tPlugInRunStatus& PlugInStatus(uint32_t ulPluginId) {
    return g_StatusMgr.astPlugInStatus[ulPluginId - PLUGIN_ID_1000_AGENT_BASE];
}
tPlugInMono& PlugInMono(uint32_t ulPluginId) {
    // Monotonic timestamps per slot, kept beside the status table rather than in it.
    static tPlugInMono s_astMono[MAX_PLUGIN_NUM];
    return s_astMono[ulPluginId - PLUGIN_ID_1000_AGENT_BASE];
}
tPlugInCnf& PlugInCnf(uint32_t ulPluginId) {
    return RemoteCnf().astPlugInCnf[ulPluginId - PLUGIN_ID_1000_AGENT_BASE];
}
// Bit n of this configuration word marks the plugin at offset n as configured.
uint32_t& PlugInMask() {
    return RemoteCnf().stCommon.ulValue2;
}
// For example, the plugin at offset 5 from PLUGIN_ID_1000_AGENT_BASE is configured when bit 5
// (0x20) is set.
bool IsPlugInConfigured(uint32_t ulPluginId) {
    return IsPlugInSlot(ulPluginId) &&
           (PlugInMask() & (1u << (ulPluginId - PLUGIN_ID_1000_AGENT_BASE))) != 0;
}
// The executable is sap followed by the decimal id, under the plugins directory of the base
// directory.
std::string PlugInExePath(uint32_t ulPluginId) {
    return std::string(g_ConfMgr.Paths().szBaseDir) + "/plugins/sap" + std::to_string(ulPluginId);
}

// Clears the CPU and memory sampling state so the next supervision sample starts again for a new
// process.
void ResetSamples(tPlugInRunStatus& stStatus) {
    stStatus.ulLastSampleTime = 0;
    stStatus.ullLastCpuTicks = 0;
    stStatus.ulCpuOverCnt = stStatus.ulMemOverCnt = 0;
    stStatus.ulCpuLimitAtKill = stStatus.ulMemLimitAtKill = 0;
}

// A fresh open and digest check of the file on disk, used when a heartbeat arrives.
bool CPlugInMgr::ValidCheck(uint32_t ulPluginId, const tPlugInCnf& stCnf) {
    CCheckedExe oExe;
    return OpenChecked(ulPluginId, stCnf, &oExe);
}

bool CPlugInMgr::IsPluginRunning(uint32_t ulPluginId) {
    const uint32_t ulPid = FindPidByExe(ulPluginId);
    AGENT_LOG(DBG, "plugin[%u], find pid[%u]", ulPluginId, ulPid);
    return ulPid != 0;
}

// Checks, in order: the environment hook (only 0 refuses; -1 "not loaded" allows), the run mode,
// the id range, whether the plugin is already running, and the digest. It then forks a child that
// runs the checked file. The pid is not known here: it is learned from the first heartbeat.
uint32_t CPlugInMgr::RunPlugIn(uint32_t ulPluginId, const tPlugInCnf& stCnf) {
    const tPlugInHooks& stHooks = PlugInHooks();
    if (stHooks.pfnEnvAllows(ulPluginId) == 0)
        return AG_RT_ENV_FORBID;
    if (!stHooks.pfnRunModeAllows(ulPluginId))
        return AG_RT_RUN_MODE_FORBID;
    // A slot-valid id can still fall outside PLUGIN_FIRST_ID..PLUGIN_LAST_ID. Such ids are logged
    // at ASSERT level and refused.
    if (ulPluginId < PLUGIN_FIRST_ID || ulPluginId > PLUGIN_LAST_ID) {
        AGENT_LOG(ASSERT, "assert \"%s\" failed",
                  "ulPlugInId < (PLUGIN_ID_1000_AGENT_BASE + MAX_PLUGIN_NUM)");
        return AG_RT_INTERNAL_ERR;
    }
    if (IsPluginRunning(ulPluginId)) {
        AGENT_LOG(WARN, "plugin %u is still running", ulPluginId);
        return AG_RT_PLUGIN_ERR;
    }
    tPlugInRunStatus& stStatus = PlugInStatus(ulPluginId);
    AGENT_LOG(INFO, "plugIn[%u], begin create. status[%u]", ulPluginId, stStatus.ulStatus);
    // The status moves from INIT to FORKING to FORKED. A digest failure leaves it INVALID, and a
    // failed fork leaves it FORKING.
    stStatus.ulStatus = PLUGIN_STU_INIT;
    // The child runs the descriptor that was checked, not the path again.
    CCheckedExe oExe;
    if (!OpenChecked(ulPluginId, stCnf, &oExe)) {
        MarkInvalid(ulPluginId, "plugin[%u] not valid, should be md5 not match. can't fork.");
        return AG_RT_PLUGIN_ERR;
    }
    stStatus.ulStatus = PLUGIN_STU_FORKING;
    stStatus.ulLastOpTime = Now();
    const std::string sPath = PlugInExePath(ulPluginId);
    // The hook runs after the file is open and checked, so whatever it does to the path does not
    // change what the child runs.
    PlugInHooks().pfnBeforeFork(ulPluginId);
    const pid_t iPid = fork();
    if (iPid < 0) {
        AGENT_LOG(ERR, "plugIn[%u], fork fail", ulPluginId);
        return AG_RT_PLUGIN_ERR;
    }
    // In the child, the nice value comes from ulValue7 and RunChild never returns.
    if (iPid == 0)
        RunChild(oExe, sPath, static_cast<int>(stCnf.ulValue7));
    // Pid 0 until ProcHeartBeat adopts the pid the plugin reports, which is only after
    // IsOwnPlugInPid accepts it.
    stStatus.ulPid = 0;
    stStatus.ulStatus = PLUGIN_STU_FORKED;
    stStatus.ulForkTime = stStatus.ulLastOpTime = Now();
    // Monotonic fork time, recorded beside the wall-clock ulForkTime.
    PlugInMono(ulPluginId).ulFork = LoopClockMonoSec();
    ResetSamples(stStatus);
    AGENT_LOG(WARN, "plugIn[%u], fin create. status[%u]", ulPluginId, stStatus.ulStatus);
    return AG_RT_OK;
}

// Stops a plugin and always marks it CLOSED with AG_RT_OK, whether or not a process was found.
// ulPid is used only when no pid is recorded.
uint32_t CPlugInMgr::ClosePlugIn(uint32_t ulPluginId, uint32_t ulPid) {
    if (!IsPlugInSlot(ulPluginId))
        return RefuseId(ulPluginId);
    tPlugInRunStatus& stStatus = PlugInStatus(ulPluginId);
    AGENT_LOG(INFO, "close plugin %d, pstStatus->ulPid %u, pid %d", static_cast<int>(ulPluginId),
              stStatus.ulPid, static_cast<int>(ulPid));
    if (stStatus.ulPid == 0)
        stStatus.ulPid = ulPid;
    const uint32_t ulKill = stStatus.ulPid;
    bool bKilled = false;
    // If the recorded pid is not killed, or there is none, the process is looked up by its
    // executable and that one is killed instead.
    if (ulKill != 0)
        bKilled = KillPlugInPid(ulPluginId, ulKill);
    if (!bKilled) {
        const uint32_t ulFound = FindPidByExe(ulPluginId);
        if (ulFound != 0)
            KillPlugInPid(ulPluginId, ulFound);
    }
    // The slot is cleared even when no process was found, so it reads as closed either way.
    stStatus.ulPid = 0;
    stStatus.ulStatus = PLUGIN_STU_CLOSED;
    stStatus.ulLastOpTime = Now();
    ResetSamples(stStatus);
    return AG_RT_OK;
}

// Starts every configured plugin in id order. Each failure is only logged and the result is always
// AG_RT_OK.
uint32_t CPlugInMgr::CreatePlugInProc() {
    AGENT_LOG(INFO, "begin create plugin, plugin_mask[%u]", PlugInMask());
    for (uint32_t ulId = PLUGIN_FIRST_ID; ulId <= PLUGIN_LAST_ID; ++ulId) {
        if (!IsPlugInConfigured(ulId))
            continue;
        const uint32_t ulRet = RunPlugIn(ulId, PlugInCnf(ulId));
        if (ulRet != AG_RT_OK)
            AGENT_LOG(ERR, "RunPlugIn fail. ulRet[%u], PlugInId[%u]", ulRet, ulId);
    }
    return AG_RT_OK;
}

// Installs a new version: the file on disk must already match pszMd5, and only then are the
// configuration and mask updated and the plugin restarted.
uint32_t CPlugInMgr::UpgradePlugInThenRun(uint32_t ulPluginId, uint32_t ulVer, const char* pszMd5) {
    if (!IsPlugInSlot(ulPluginId))
        return RefuseId(ulPluginId);
    // The digest must be exactly 32 characters, because that many bytes are copied into sMd5
    // below.
    if (pszMd5 == nullptr || strlen(pszMd5) != 32) {
        AGENT_LOG(ERR, "unvalid szMd5[%s]", pszMd5 != nullptr ? pszMd5 : "");
        return AG_RT_INTERNAL_ERR;
    }
    // A file that does not match changes nothing: no configuration, mask or process is touched.
    if (!IsFileOk(PlugInExePath(ulPluginId).c_str(), pszMd5)) {
        AGENT_LOG(DBG, "ulPlugInId[%lu], IsFileOk fail, md5: %s",
                  static_cast<unsigned long>(ulPluginId), pszMd5);
        return AG_RT_OK;
    }
    tPlugInCnf& stCnf = PlugInCnf(ulPluginId);
    stCnf.ulPluginId = ulPluginId;
    stCnf.ulVersion = ulVer;
    // Zero limits get defaults: CPU 20, memory 200 for id 1005, 100 for 1012 and 40 otherwise.
    if (stCnf.ulCpuRatioLimit == 0)
        stCnf.ulCpuRatioLimit = 20;
    AGENT_LOG(INFO, "plugin[%d] before ulMemUseLimit[%d]", static_cast<int>(ulPluginId),
              static_cast<int>(stCnf.ulMemUseLimit));
    if (stCnf.ulMemUseLimit == 0)
        stCnf.ulMemUseLimit = ulPluginId == 1005 ? 200 : ulPluginId == 1012 ? 100 : 40;
    // This is the nice value RunPlugIn passes to the child, so an upgraded plugin runs at nice 0.
    stCnf.ulValue7 = 0;
    AGENT_LOG(INFO, "plugin[%d] ulMemUseLimit[%d]", static_cast<int>(ulPluginId),
              static_cast<int>(stCnf.ulMemUseLimit));
    // Index 32 is written, so sMd5 must hold at least 33 bytes.
    stCnf.ucMd5Len = 32;
    memcpy(stCnf.sMd5, pszMd5, 32);
    stCnf.sMd5[32] = '\0';
    PlugInMask() |= 1u << (ulPluginId - PLUGIN_ID_1000_AGENT_BASE);
    // Stops whatever is running, then starts the new file. RunPlugIn's result is not looked at.
    ClosePlugIn(ulPluginId, 0);
    RunPlugIn(ulPluginId, stCnf);
    return AG_RT_OK;
}

// Removes a configured plugin: stops it, resets its slot to INIT and clears its mask bit, so
// CreatePlugInProc and GetPlugInIdBySocket skip it.
uint32_t CPlugInMgr::RemovePlugIn(uint32_t ulPluginId) {
    if (!IsPlugInSlot(ulPluginId))
        return RefuseId(ulPluginId);
    if (!IsPlugInConfigured(ulPluginId)) {
        AGENT_LOG(ERR, "plugin[%u] not install", ulPluginId);
        return AG_RT_ERR_PLUGIN_STATUS;
    }
    ClosePlugIn(ulPluginId, 0);
    tPlugInRunStatus& stStatus = PlugInStatus(ulPluginId);
    stStatus.ulPid = 0;
    // Overrides the CLOSED status ClosePlugIn has just set.
    stStatus.ulStatus = PLUGIN_STU_INIT;
    PlugInMask() &= ~(1u << (ulPluginId - PLUGIN_ID_1000_AGENT_BASE));
    stStatus.ulLastOpTime = Now();
    return AG_RT_OK;
}

// Copies the stored configuration into *pstOut. The id is checked before the pointer.
uint32_t CPlugInMgr::GetPlugInInfo(uint32_t ulPluginId, tPlugInCnf* pstOut) {
    if (!IsPlugInSlot(ulPluginId))
        return RefuseId(ulPluginId);
    if (pstOut == nullptr)
        return AG_RT_INTERNAL_ERR;
    *pstOut = PlugInCnf(ulPluginId);
    return AG_RT_OK;
}

// Gives the first configured plugin, in id order, whose recorded socket equals ulSocket. When none
// matches, *pulOut is left untouched and AG_RT_UNKOWN_ERR is returned.
uint32_t CPlugInMgr::GetPlugInIdBySocket(uint32_t ulSocket, uint32_t* pulOut) {
    if (pulOut == nullptr)
        return AG_RT_INTERNAL_ERR;
    for (uint32_t ulId = PLUGIN_FIRST_ID; ulId <= PLUGIN_LAST_ID; ++ulId) {
        if (IsPlugInConfigured(ulId) && PlugInStatus(ulId).ulSocketFd == ulSocket) {
            *pulOut = ulId;
            return AG_RT_OK;
        }
    }
    return AG_RT_UNKOWN_ERR;
}

// Runs one heartbeat through the plugin's state. FORKED records the first heartbeat and then goes
// on as HB_LOST: the file is re-verified, the pid and socket are adopted, the status becomes
// NORMAL and the start report is sent once. NORMAL refreshes the times and handles a pid change.
// Any other status kills the reporting pid.
uint32_t CPlugInMgr::ProcHeartBeat(const tPlugInHb& stHb) {
    const uint32_t ulId = stHb.ulPluginId;
    if (!IsPlugInSlot(ulId))
        return RefuseId(ulId);
    // Only a process of this agent's own plugin file may speak for the
    // plugin: anything else could make the agent kill or adopt a stranger.
    if (!IsOwnPlugInPid(ulId, stHb.ulPid)) {
        AGENT_LOG(ERR, "refuse heart beat of plugin[%u]: pid[%u] is not its process", ulId,
                  stHb.ulPid);
        return AG_RT_PLUGIN_ERR;
    }
    // The ownership check above runs before any state is read or changed, so a refused heartbeat
    // leaves the slot as it was.
    tPlugInRunStatus& stStatus = PlugInStatus(ulId);
    const uint32_t ulNow = Now();
    tPlugInMono& stMono = PlugInMono(ulId);
    switch (stStatus.ulStatus) {
        case PLUGIN_STU_FORKED:
            stStatus.ulFirstHbTime = ulNow;
            stMono.ulFirstHb = LoopClockMonoSec();
            AGENT_LOG(INFO, "first heart beat from plugin %u, pid=%d", ulId,
                      static_cast<int>(stHb.ulPid));
            [[fallthrough]];
        case PLUGIN_STU_HB_LOST:
            // A digest mismatch on the file now on disk kills the reporting process and leaves the
            // slot INVALID.
            if (!ValidCheck(ulId, PlugInCnf(ulId))) {
                MarkInvalid(ulId, "plugin[%u] not valid, should be md5 not match. kill.");
                KillPlugInPid(ulId, stHb.ulPid);
                return AG_RT_PLUGIN_ERR;
            }
            // The protocol flag is refreshed here and sets which framing later answers to this
            // plugin use.
            stStatus.bOldProto = stHb.bOldProto ? 1 : 0;
            stStatus.ulPid = stHb.ulPid;
            stStatus.ulSocketFd = static_cast<uint32_t>(stHb.iSocket);
            stStatus.ulLastHbTime = ulNow;
            stMono.ulLastHb = LoopClockMonoSec();
            stStatus.ulStatus = PLUGIN_STU_NORMAL;
            AGENT_LOG(WARN, "plugin id[%u] become normal. pid[%u]", ulId, stHb.ulPid);
            AddToCgroup(ulId, stHb.ulPid);
            // bStartReported keeps the start report to one per slot. It is sent even when the
            // plugin recovers from HB_LOST, as long as no report was sent before.
            if (!stStatus.bStartReported) {
                AGENT_LOG(INFO, "plugin id[%u] first started. pid[%u]", ulId, stHb.ulPid);
                SendPluginStartInfo(ulId, ulNow);
                stStatus.bStartReported = 1;
            }
            stStatus.ulLastOpTime = ulNow;
            return AG_RT_OK;
        case PLUGIN_STU_NORMAL:
            // A new pid in NORMAL means a second process of the plugin's file. The file is
            // re-checked, the old pid is killed and sampling restarts for the new one.
            if (stHb.ulPid != stStatus.ulPid) {
                if (!ValidCheck(ulId, PlugInCnf(ulId))) {
                    MarkInvalid(ulId, "plugin[%u] not valid, should be md5 not match. kill.");
                    KillPlugInPid(ulId, stHb.ulPid);
                    return AG_RT_PLUGIN_ERR;
                }
                AGENT_LOG(ERR, "unexpect pluginid[%u] process. kill old pid[%u], new pid[%u]", ulId,
                          stStatus.ulPid, stHb.ulPid);
                KillPlugInPid(ulId, stStatus.ulPid);
                stStatus.ulLastOpTime = ulNow;
                ResetSamples(stStatus);
            }
            stStatus.ulPid = stHb.ulPid;
            stStatus.ulSocketFd = static_cast<uint32_t>(stHb.iSocket);
            stStatus.ulLastHbTime = ulNow;
            stMono.ulLastHb = LoopClockMonoSec();
            AddToCgroup(ulId, stHb.ulPid);
            stStatus.ulLastOpTime = ulNow;
            return AG_RT_OK;
        // For example, a heartbeat reaching a slot that is INIT, CLOSED or INVALID kills the
        // reporting pid, and the status is left unchanged.
        default:
            AGENT_LOG(ERR, "get hb, plugin id[%u], unexpect status [%u], ulPid[%u], kill", ulId,
                      stStatus.ulStatus, stHb.ulPid);
            KillPlugInPid(ulId, stHb.ulPid);
            return AG_RT_ERR_PLUGIN_STATUS;
    }
}

// Sends an operation log of table PLUGIN_START_INFO_TYPE in the agent base's own name. Its one
// 24-byte record holds, big-endian at offsets 8, 12, 16 and 20: the previous agent id, the agent's
// first start time, the plugin id and the start time. Bytes 0 to 7 stay zero.
uint32_t CPlugInMgr::SendPluginStartInfo(uint32_t ulPluginId, uint32_t ulStartTime) {
    static tDPRpOpLogReq s_stReq;
    // The static request is zeroed on each call, so nothing from an earlier report carries over.
    memset(&s_stReq, 0, sizeof(s_stReq));
    s_stReq.ulAgentId = g_ConfMgr.m_stCnf.ulAgentId;
    s_stReq.ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
    s_stReq.ulTblId = PLUGIN_START_INFO_TYPE;
    s_stReq.stData.ulDataSeq = 1;  // one record
    s_stReq.stData.usContentLen = 24;
    auto* puc = reinterpret_cast<uint8_t*>(s_stReq.stData.acContent);
    StoreBe32(puc + 8, RemoteCnf().ulPrevAgentId);
    StoreBe32(puc + 12, g_StatusMgr.ulFirstStartTime);
    StoreBe32(puc + 16, ulPluginId);
    StoreBe32(puc + 20, ulStartTime);
    // Returns AG_RT_SEND_FAIL when the direct send is refused. The caller in ProcHeartBeat does
    // not look at the result and still marks the start as reported.
    if (!CConnApi::Instance()->DirectSendReq(PLUGIN_ID_1000_AGENT_BASE, CMD_DP_DPT_OP_LOG, 0,
                                             &s_stReq)) {
        AGENT_LOG(ERR, "DirectSendReq fail.");
        return AG_RT_SEND_FAIL;
    }
    return AG_RT_OK;
}

// Kills every process whose path matches a plugin's keyword, whether or not the table knows it.
// Each match goes through ClosePlugIn with the found pid.
void CPlugInMgr::CloseAllPlugIn() {
    AGENT_LOG(WARN, "begin to close all plugin");
    const uint64_t ullStart = LoopClockMonoMsNow();
    std::map<uint32_t, std::string> mapProcs;
    // The scan maps each pid to its path. Processes are visited in pid order.
    ScanPlugInProcs(mapProcs);
    AGENT_LOG(WARN, "get all process with keyword %s. get total %u, cost %llums", "plugins/sap",
              static_cast<uint32_t>(mapProcs.size()),
              static_cast<unsigned long long>(LoopClockMonoMsNow() - ullStart));
    for (const auto& stProc : mapProcs) {
        for (uint32_t ulId = PLUGIN_FIRST_ID; ulId <= PLUGIN_LAST_ID; ++ulId) {
            // Each process is matched against ids in order, and the first matching id takes it.
            if (!IsPathMatch(stProc.second.c_str(), PlugInKeyword(ulId).c_str()))
                continue;
            AGENT_LOG(WARN,
                      "process start with %s, pid=%d, it seems match plugin %d, now try to close "
                      "the plugin",
                      stProc.second.c_str(), static_cast<int>(stProc.first),
                      static_cast<int>(ulId));
            ClosePlugIn(ulId, stProc.first);
            // Stops at the first matching id, so one process is closed at most once.
            break;
        }
    }
    AGENT_LOG(WARN, "finish close all plugin, total cost %llums",
              static_cast<unsigned long long>(LoopClockMonoMsNow() - ullStart));
}

// Stops each plugin the environment hook forbids (result 0). Plugins with "not loaded" (-1) or
// allowed results keep running.
void CPlugInMgr::CloseDisallowedPlugIns() {
    const tPlugInHooks& stHooks = PlugInHooks();
    for (uint32_t ulId = PLUGIN_FIRST_ID; ulId <= PLUGIN_LAST_ID; ++ulId) {
        // A closed plugin is set back to INIT rather than left CLOSED.
        if (stHooks.pfnEnvAllows(ulId) == 0 && ClosePlugIn(ulId, 0) == AG_RT_OK)
            PlugInStatus(ulId).ulStatus = PLUGIN_STU_INIT;
    }
}
