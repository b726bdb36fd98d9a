/*
 * Connects the run-mode, environment, core-binding and smart-card code to the agent's hook tables.
 * InstallRunModeModule fills AgentHooks with lambdas that reach the CBindCore, CSpEnvConfig and
 * RunModeMgr singletons. It also stores the plugin-ownership check that ApplyBindCoreTo consults.
 * The admission helpers forward to the environment and run-mode singletons, so their answers
 * reflect whatever the hooks have loaded.
 */
#include "runmode_module.h"

#include <unistd.h>

#include <cstring>

#include "agent/agent_hooks.h"
#include "agent/conn/conn_hooks.h"
#include "agent/protect/conn_config.h"
#include "agent_framework/appframe/agent_log.h"
#include "base/loop_clock.h"
#include "base/tulip_ids.h"
#include "bind_core.h"
#include "run_mode_mgr.h"
#include "snic_probe.h"
#include "sp_env_config.h"

namespace {

// Refuses every pid until InstallRunModeModule supplies a check, so until then only the agent
// itself can be bound.
OwnPlugInPidFn g_pfnIsOwnPlugIn = [](uint32_t, uint32_t) { return false; };

// Most hosts have no conn.sig: its absence is the normal case and is not
// reported as a decryption failure every five minutes.
bool ReadConnConf(const char* pszPath, char* pszIp, uint8_t* pucMac) {
    static CConnConfig s_oConf;
    if (access(pszPath, F_OK) != 0)
        return false;
    if (!s_oConf.LoadConfig(pszPath) || !s_oConf.HasIp())
        return false;
    // Copies 16 bytes of address text and 6 bytes of MAC, so the caller's buffers must hold at
    // least that much.
    memcpy(pszIp, s_oConf.Ip(), 16);
    memcpy(pucMac, s_oConf.Mac(), 6);
    return true;
}

uint8_t ProbeAndLog() {
    // Starts at 0, so the first probe that finds a card is logged as a change.
    static uint8_t s_ucLast = 0;
    const uint8_t uc = ProbeSnic();
    if (uc != s_ucLast)
        AGENT_LOG(WARN, "snic status %u -> %u", s_ucLast, uc);
    s_ucLast = uc;
    return uc;
}

}  // namespace

int SpEnvAllows(uint32_t ulPluginId) {
    return CSpEnvConfig::Instance().Allows(ulPluginId);
}

bool RunModeAllows(uint32_t ulPluginId) {
    return RunModeMgr::Instance().IsPluginValid(ulPluginId);
}

bool ApplyBindCoreTo(uint32_t ulPluginId, uint32_t ulPid) {
    // To sched_setaffinity, pid 0 means the calling process, so it is accepted only together with
    // the agent's own plugin id.
    const bool bSelf = ulPluginId == PLUGIN_ID_1000_AGENT_BASE && ulPid == 0;
    if (!bSelf && !g_pfnIsOwnPlugIn(ulPluginId, ulPid)) {
        AGENT_LOG(WARN, "pid %u is no process of plugin %u, not bound", ulPid, ulPluginId);
        return false;
    }
    const pid_t iPid = static_cast<pid_t>(ulPid);
    return CBindCore::Instance().Apply(&iPid, 1);
}

void InstallRunModeModule(OwnPlugInPidFn pfnIsOwnPlugIn) {
    // A null check keeps the default that refuses every pid.
    if (pfnIsOwnPlugIn != nullptr)
        g_pfnIsOwnPlugIn = pfnIsOwnPlugIn;
    tAgentHooks& st = AgentHooks();
    st.pfnReadConnConf = ReadConnConf;
    st.pfnLoadBindCore = [](const char* pszPath) {
        return CBindCore::Instance().LoadConfig(pszPath);
    };
    st.pfnApplyBindCore = [](uint32_t ulPluginId, uint32_t ulPid) {
        ApplyBindCoreTo(ulPluginId, ulPid);
    };
    st.pfnLoadSpEnv = [](const char* pszPath) { CSpEnvConfig::Instance().LoadConfig(pszPath); };
    st.pfnRefreshSmartNic = [] { ProbeAndLog(); };
    st.pfnDecideRunMode = [](const char* pszPath) {
        RunModeMgr& o = RunModeMgr::Instance();
        o.SetPaths(pszPath, "", "");
        // The start-up decision and the duty share the same 180 s throttle, so a duty call soon
        // after start-up does not decide again.
        o.CheckAndSetRunMode(LoopClockMonoSec());
    };
    st.pfnRunModeDuty = [] {
        RunModeMgr& o = RunModeMgr::Instance();
        o.CheckAndSetRunMode(LoopClockMonoSec());
        // The clock is read separately for each call.
        o.ReportRunModeData(LoopClockMonoSec());
    };
    AgentConnHooks().pfnSnicProbe = ProbeAndLog;
}
