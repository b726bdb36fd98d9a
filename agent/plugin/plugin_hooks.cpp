#include "plugin_hooks.h"

#include <cstdio>

namespace {
const tPlugInHooks s_stNoPlugInHooks;
tPlugInHooks s_stPlugInHooks;
const tRelayHooks s_stNoRelayHooks;
tRelayHooks s_stRelayHooks;
}  // namespace

void SetPlugInHooks(const tPlugInHooks* pstHooks) {
    s_stPlugInHooks = pstHooks != nullptr ? *pstHooks : s_stNoPlugInHooks;
}
const tPlugInHooks& PlugInHooks() {
    return s_stPlugInHooks;
}
void SetRelayHooks(const tRelayHooks* pstHooks) {
    s_stRelayHooks = pstHooks != nullptr ? *pstHooks : s_stNoRelayHooks;
}
const tRelayHooks& RelayHooks() {
    return s_stRelayHooks;
}

void SendPlugInDevLog(const char* pszFmt, uint32_t ulPluginId) {
    if (s_stPlugInHooks.pfnSendDevLog == nullptr)
        return;
    char szText[128];
    snprintf(szText, sizeof(szText), pszFmt, ulPluginId);
    s_stPlugInHooks.pfnSendDevLog(szText);
}
