// The orderly exit of the agent main object.
#include "agent_base.h"
#include "agent_reexec.h"
#include "agent_hooks.h"
#include "agent_framework/appframe/agent_log.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/inner_svc_msg.h"
#include "agent_framework/appframe/service_manager.h"
#include "status_mgr.h"

int CAgentBase::HandleExit() {
    const tAgentHooks& stHooks = AgentHooks();
    g_StatusMgr.RefreshStatus();
    // Services still waiting for an answer finish first, so a relayed data
    // package they hold lands in the cache and is counted with the cached
    // packages dropped below, and nothing they own outlives the process.
    FreeAllService();
    const int iLive = SEC::CServiceManager::Instance()->ReleaseAllServices();
    if (iLive > 0)
        AGENT_LOG(INFO, "agent is exiting. released live services[%d]", iLive);
    const uint32_t ulDropped = stHooks.pfnDropCachedData();
    AGENT_LOG(ERR, "agent is exiting. discard user_data cnt[%u]", ulDropped);
    stHooks.pfnSendOpLogs(true);
    stHooks.pfnStopAllPlugins();
    g_ConfMgr.WriteTmpCnfFile();
    RunWatchDog();
    ReExecAgentIfRequested();
    return 0;
}
