/*
 * Connects the agent's modules at start-up. InstallAgentModules fills the hook tables of the
 * status, configuration, report, cgroup, resource, plug-in, run-mode and relay code, so each calls
 * the others through function pointers. The relay and plug-in tables are static, so the addresses
 * handed to SetRelayHooks and SetPlugInHooks stay valid for the life of the process. The
 * configuration hooks are read, extended by the report and cgroup modules and written back in one
 * step.
 */
#include "module_wiring.h"

#include "agent_hooks.h"
#include "base/service_slots.h"
#include "agent/cgroup/cgroup_module.h"
#include "agent/conn/common_service.h"
#include "agent/conf/conf_mgr.h"
#include "agent/report/data_cache_mgr.h"
#include "agent/report/data_statistic.h"
#include "agent/report/disaster_mgr.h"
#include "agent/report/op_log.h"
#include "agent/plugin/plugin_hooks.h"
#include "agent/plugin/plugin_module.h"
#include "agent/plugin/plugin_proc.h"
#include "agent/runmode/runmode_module.h"
#include "agent/report/report_hooks.h"
#include "agent/resource/resource_module.h"
#include "agent_framework/appframe/service_manager.h"
#include "agent_framework/util/service_factory.h"
#include "socket_framework/srv_framework.h"
#include "status_context.h"
#include "status_file.h"
#include "status_mgr.h"

namespace {

// ---- the relay's view of the data cache, the disaster policy and the
// statistics ----

bool IsDirectDiscard(const char* pPkg, uint32_t ulLen, int) {
    // Turns the relay's unsigned length into the disaster manager's int; the third argument is
    // ignored.
    return CAgentDisasterMgr::Instance().IsDirectDiscard(pPkg, static_cast<int>(ulLen));
}

void OnRelayResult(uint32_t, uint32_t, bool bOk) {
    CDataCacheMgr::Instance().SetDataRspResult(bOk);
}

uint32_t AddToCache(const char* pPkg, uint32_t ulLen) {
    return CDataCacheMgr::Instance().AddDataPkg(pPkg, static_cast<int>(ulLen));
}

void CountRelayed(uint32_t ulKind, const char* pHostPkg, uint32_t ulLen) {
    // StatisticData takes the length by pointer, so the local copy is passed.
    StatisticData(ulKind, pHostPkg, &ulLen);
}

void CountReceived(uint32_t, uint32_t ulPluginId, uint32_t ulFuncId, uint32_t ulContentLen) {
    // Only the low 16 bits of the function id are kept, and each call counts one package of
    // ulContentLen bytes.
    COpLogMgr::Instance().AddUserDataStat(ulPluginId, static_cast<uint16_t>(ulFuncId & 0xFFFF), 1,
                                          ulContentLen);
}

// A package refused under session pressure is a loss like any other drop.
void CountRefused() {
    ++g_StatusMgr.stMonitor.ulRefuseDataMsgCnt;
}

// A cached package goes out again through the relay service, marked as a
// replay so that it is counted as a resend and not received twice.
bool ReplayCachedPkg(const char* pPkg, int iPkgLen) {
    // Zero-initialised so every field other than type, package and length is empty; the package
    // field takes a non-const pointer, hence the cast.
    SEC::ServiceContext stCtx = {};
    stCtx.iType = SEC::SERVICE_TYPE_DATA_CACHE;
    stCtx.pPkg = const_cast<char*>(pPkg);
    stCtx.iPkgLen = iPkgLen;
    // The relay service is looked up by its slot; the result is whether the service manager
    // started it.
    return SEC::CServiceManager::Instance()->StartService(
        SEC::FindServiceFactory(SVC_PLUGIN_2_CONN), &stCtx);
}

void SendResOver(const tPlugInResOverInfo& stInfo) {
    COpLogMgr::Instance().SendOpLogPluginResOverInfo(stInfo);
}

}  // namespace

void InstallAgentModules() {
    g_StatusMgr.SetRefreshHook([] { AgentStatusFile().Tick(); });
    g_StatusMgr.SetContextFiller(FillStatusContext);
    FillReportAgentHooks(AgentHooks());
    FillReportConnHooks(AgentConnHooks());
    // Reading the current hooks first keeps those already set; the report and cgroup modules only
    // add theirs before the table is written back.
    tConfHooks stConf = g_ConfMgr.GetHooks();
    FillReportConfHooks(stConf);
    FillCgroupConfHooks(stConf);
    g_ConfMgr.SetHooks(stConf);
    FillCgroupAgentHooks(AgentHooks());
    FillResourceAgentHooks(AgentHooks());

    InstallPlugInModule();
    InstallRunModeModule(IsOwnPlugInPid);
    static tRelayHooks s_stRelay;
    s_stRelay.pfnIsDirectDiscard = IsDirectDiscard;
    s_stRelay.pfnOnSendResult = OnRelayResult;
    s_stRelay.pfnAddDataPkg = AddToCache;
    s_stRelay.pfnCountPkg = CountRelayed;
    s_stRelay.pfnCountRecv = CountReceived;
    s_stRelay.pfnCountRefused = CountRefused;
    SetRelayHooks(&s_stRelay);
    static tPlugInHooks s_stPlugIn;
    s_stPlugIn.pfnSendResOver = SendResOver;
    s_stPlugIn.pfnEnvAllows = SpEnvAllows;
    s_stPlugIn.pfnRunModeAllows = RunModeAllows;
    FillCgroupPlugInHooks(s_stPlugIn);
    // Read after FillReportAgentHooks has run, so the plug-in module gets the sender the report
    // module put in AgentHooks; moving this above that call would hand over whatever was there
    // before.
    s_stPlugIn.pfnSendDevLog = AgentHooks().pfnSendDevLog.Get();  // the report module's sender
    SetPlugInHooks(&s_stPlugIn);
    // The cache replays through ReplayCachedPkg above and is given the socket framework's wake
    // call.
    CDataCacheMgr::Instance().SetReplayFn(ReplayCachedPkg);
    CDataCacheMgr::Instance().SetWakeFn(SrvFrameworkWakeWithin);
}
