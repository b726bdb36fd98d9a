// The orderly exit of the agent main object.
#include "agent_base.h"
#include "agent_hooks.h"
#include "agent_log.h"
#include "conf_mgr.h"
#include "inner_svc_msg.h"
#include "status_mgr.h"

int CAgentBase::HandleExit() {
    const tAgentHooks& stHooks = AgentHooks();
    g_StatusMgr.RefreshStatus();
    const uint32_t ulDropped =
        stHooks.pfnDropCachedData != nullptr ? stHooks.pfnDropCachedData() : 0;
    AGENT_LOG(ERR, "agent is exiting. discard user_data cnt[%u]", ulDropped);
    if (stHooks.pfnSendOpLogs != nullptr)
        stHooks.pfnSendOpLogs(true);
    if (stHooks.pfnStopAllPlugins != nullptr)
        stHooks.pfnStopAllPlugins();
    g_ConfMgr.WriteTmpCnfFile();
    RunWatchDog();
    FreeAllService();  // live internal services hand back what they hold
    return 0;
}
