/*
 * Wires the plugin manager into the agent by filling the core's hook table and the server
 * connection hooks with plugin entry points, and gives the send helpers a read-only view of plugin
 * states through s_oTable. Lambdas adapt calls whose shape differs from the hook's, such as the
 * start report that needs the base id and start time.
 */
#include "plugin_module.h"

#include "agent/agent_hooks.h"
#include "agent/conn/conn_deps.h"
#include "agent/conn/conn_hooks.h"
#include "util/net_mgr.h"
#include "plugin_mgr.h"
#include "plugin_services.h"
#include "sched_task_mgr.h"

namespace {

// The send helpers' view of the plugin states.
class CPlugInTable : public CPlugInLinkTable {
public:
    void GetPlugInLink(uint32_t ulPluginId, tPlugInLink* pstLink) const override {
        // Ids outside the tables get an all-zero link instead of indexing past them.
        if (!IsPlugInSlot(ulPluginId)) {
            *pstLink = tPlugInLink{0, false, 0};
            return;
        }
        const tPlugInRunStatus& st = PlugInStatus(ulPluginId);
        *pstLink = tPlugInLink{st.ulStatus, st.bOldProto != 0, st.ulSocketFd};
    }
};
// Static storage keeps the pointer handed to CNetMgr valid for the whole run.
const CPlugInTable s_oTable;

// Takes a slot index into astPlugInStatus, not a plugin id; out-of-range slots give 0.
uint32_t GetPluginPid(uint32_t ulSlot) {
    return ulSlot < MAX_PLUGIN_NUM ? g_StatusMgr.astPlugInStatus[ulSlot].ulPid : 0;
}

uint32_t GetFdPluginId(int iFd) {
    uint32_t ulId = 0;
    // Negative descriptors, and sockets no plugin owns, give 0; a lookup result of 0 means found.
    return iFd >= 0 && CPlugInMgr::GetPlugInIdBySocket(static_cast<uint32_t>(iFd), &ulId) == 0
               ? ulId
               : 0;
}

}  // namespace

void InstallPlugInModule() {
    tAgentHooks& stAgent = AgentHooks();
    stAgent.pfnStopAllPlugins = CPlugInMgr::CloseAllPlugIn;
    stAgent.pfnReportAgentStart = [] {
        CPlugInMgr::SendPluginStartInfo(PLUGIN_ID_1000_AGENT_BASE, g_StatusMgr.ulStartTime);
    };
    stAgent.pfnCheckPlugins = CPlugInMgr::CheckStatus;
    stAgent.pfnOnSpEnvReloaded = CPlugInMgr::CloseDisallowedPlugIns;
    stAgent.pfnSchedPluginTasks = CSchedTaskMgr::SchedulePlugInTask;
    stAgent.pfnGetPluginPid = GetPluginPid;
    stAgent.pfnGetFdPluginId = GetFdPluginId;

    tConnHooks& stConn = AgentConnHooks();
    stConn.pfnCreatePlugInProc = CPlugInMgr::CreatePlugInProc;
    stConn.pfnSetSchedTasks = [](const stDataTypeList& stList) { CSchedTaskMgr::Init(stList); };

    CNetMgr::SetPlugInTable(&s_oTable);
}
