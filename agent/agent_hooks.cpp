#include "agent_hooks.h"

#include "agent_log.h"

tAgentHooks& AgentHooks() {
    static tAgentHooks s_stHooks;
    return s_stHooks;
}

void LogMissingAgentHooks() {
    const tAgentHooks& st = AgentHooks();
    struct tMissing {
        bool bMissing;
        const char* pszText;
    };
    const tMissing astMissing[] = {
        {st.pfnReadConnConf == nullptr, "no protected conn config: the host's own address is used"},
        {st.pfnLoadBindCore == nullptr, "no core binding: nothing bound"},
        {st.pfnLoadSpEnv == nullptr, "no environment identification: none identified"},
        {st.pfnDecideRunMode == nullptr, "no run mode module: standard run mode"},
        {st.pfnInitCgroup == nullptr, "no control groups: none set"},
        {st.pfnCheckPlugins == nullptr, "no plugin manager: no plugins started"},
        {st.pfnSendOpLogs == nullptr, "no operation log: nothing reported"},
        {st.pfnInitDataCache == nullptr, "no data cache: nothing cached"},
    };
    for (const tMissing& stM : astMissing) {
        if (stM.bMissing)
            AGENT_LOG(DBG, "%s", stM.pszText);
    }
}
