/*
 * Wires the global control-group manager into three hook tables: agent start and periodic update,
 * attaching a plugin's process by plugin id, and the container check. The start hook initialises
 * the manager and applies the groups straight away.
 */
#include "cgroup_module.h"

#include "agent/agent_hooks.h"
#include "agent/conf/conf_hooks.h"
#include "agent/plugin/plugin_hooks.h"
#include "cgroup_mgr.h"

namespace {

// The first update runs at once: the agent is confined from its start.
bool InitCgroup() {
    const bool bOk = g_CgroupMgr.Init();
    // Runs even when Init fails; only Init's result reaches the caller.
    g_CgroupMgr.SetTulipCgroup();
    return bOk;
}

}  // namespace

void FillCgroupAgentHooks(tAgentHooks& stHooks) {
    stHooks.pfnInitCgroup = InitCgroup;
    stHooks.pfnUpdateCgroup = [] { g_CgroupMgr.SetTulipCgroup(); };
}

void FillCgroupPlugInHooks(tPlugInHooks& stHooks) {
    stHooks.pfnAddToCgroup = [](uint32_t ulPluginId, uint32_t ulPid) {
        g_CgroupMgr.AddPluginIntoCgroup(ulPluginId, ulPid);
    };
}

void FillCgroupConfHooks(tConfHooks& stHooks) {
    stHooks.pfnIsInContainer = [] { return g_CgroupMgr.IsInContainer(); };
}
