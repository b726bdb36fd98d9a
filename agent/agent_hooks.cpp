/*
 * Holds the one process-wide hook table, which AgentHooks returns by reference so module wiring
 * and every caller share the same entries. LogMissingAgentHooks checks a fixed set of entries
 * against their defaults and logs one DBG line for each entry still at its default.
 */
#include "agent_hooks.h"

#include "agent_framework/appframe/agent_log.h"

namespace {
tAgentHooks s_stHooks;  // constant-initialised: defaults before any code runs
}  // namespace

tAgentHooks& AgentHooks() {
    return s_stHooks;
}

void LogMissingAgentHooks() {
    const tAgentHooks& st = AgentHooks();
    struct tMissing {
        bool bMissing;  // the module's entry is at its default
        const char* pszText;
    };
    // Only these eight entries are reported; the others, such as pfnStopAllPlugins or
    // pfnDropCachedData, are never checked here.
    const tMissing astMissing[] = {
        {st.pfnReadConnConf.IsDefault(),
         "no protected conn config: the host's own address is used"},
        {st.pfnLoadBindCore.IsDefault(), "no core binding: nothing bound"},
        {st.pfnLoadSpEnv.IsDefault(), "no environment identification: none identified"},
        {st.pfnDecideRunMode.IsDefault(), "no run mode module: standard run mode"},
        {st.pfnInitCgroup.IsDefault(), "no control groups: none set"},
        {st.pfnCheckPlugins.IsDefault(), "no plugin manager: no plugins started"},
        {st.pfnSendOpLogs.IsDefault(), "no operation log: nothing reported"},
        {st.pfnInitDataCache.IsDefault(), "no data cache: nothing cached"},
    };
    for (const tMissing& stM : astMissing) {
        if (stM.bMissing)
            AGENT_LOG(DBG, "%s", stM.pszText);
    }
}
