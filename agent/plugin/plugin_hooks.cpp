/*
 * Holds the two hook tables, each replaced wholesale and read by reference on every call.
 */
#include "plugin_hooks.h"

#include <cstdio>

namespace {
// Constant-initialised: defaults before any code runs.
tPlugInHooks s_stPlugInHooks;
tRelayHooks s_stRelayHooks;
}  // namespace

void SetPlugInHooks(const tPlugInHooks* pstHooks) {
    s_stPlugInHooks = pstHooks != nullptr ? *pstHooks : tPlugInHooks{};
}
const tPlugInHooks& PlugInHooks() {
    return s_stPlugInHooks;
}
void SetRelayHooks(const tRelayHooks* pstHooks) {
    s_stRelayHooks = pstHooks != nullptr ? *pstHooks : tRelayHooks{};
}
const tRelayHooks& RelayHooks() {
    return s_stRelayHooks;
}

// The text is cut to 127 characters. pszFmt must take exactly one unsigned argument.
void SendPlugInDevLog(const char* pszFmt, uint32_t ulPluginId) {
    char szText[128];
    snprintf(szText, sizeof(szText), pszFmt, ulPluginId);
    s_stPlugInHooks.pfnSendDevLog(szText);
}
