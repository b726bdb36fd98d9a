// What the plugin manager and the relay services need from modules built
// beside them (environment identification, run mode, control groups, the
// operation log, the data cache and disaster policy, the data statistics).
// Every entry starts with its default (named beside it), which is what the
// agent does when that module is absent.
#pragma once

#include <cstdint>

#include "base/hook.h"
#include "base/result_codes.h"

struct tPlugInResOverInfo;

struct tPlugInHooks {
    // Environment identification: 1 allowed, 0 forbidden, -1 not loaded.
    // Default: not loaded (every plugin allowed).
    CHook<int(uint32_t ulPluginId)> pfnEnvAllows{[](uint32_t) { return -1; }};
    // Run mode: whether it allows the plugin. Default: allowed.
    CHook<bool(uint32_t ulPluginId)> pfnRunModeAllows{[](uint32_t) { return true; }};
    // Puts a verified plugin process into the plugin's control group.
    // Default: no control groups.
    CHook<void(uint32_t ulPluginId, uint32_t ulPid)> pfnAddToCgroup{[](uint32_t, uint32_t) {}};
    // Developer log line to the servers. Default: the local log only.
    CHook<void(const char* pszText)> pfnSendDevLog{[](const char*) {}};
    // Operation log 763 of a plugin killed or restarted. Default: not sent.
    CHook<void(const tPlugInResOverInfo& stInfo)> pfnSendResOver{[](const tPlugInResOverInfo&) {}};
    // Called when a plugin's file has been opened and checked, just before
    // the fork that runs that open file (tests replace the file here).
    // Default: nothing.
    CHook<void(uint32_t ulPluginId)> pfnBeforeFork{[](uint32_t) {}};
};

// The relay's seam to the data cache, the disaster policy and the statistics.
// The relay calls these per package: each is one indirect call.
struct tRelayHooks {
    // The disaster policy: drop this package outright. Default: never.
    CHook<bool(const char* pPkg, uint32_t ulLen, int iType)> pfnIsDirectDiscard{
        [](const char*, uint32_t, int) { return false; }};
    // Whether a send to the server of this plugin's 301/302 succeeded.
    // Default: not tracked.
    CHook<void(uint32_t ulPluginId, uint32_t ulCmd, bool bOk)> pfnOnSendResult{
        [](uint32_t, uint32_t, bool) {}};
    // Caches an undelivered 301/302 for a later resend; 0 or a result code.
    // Default: AG_RT_DATA_CACHE_FULL (nothing cached).
    CHook<uint32_t(const char* pPkg, uint32_t ulLen)> pfnAddDataPkg{
        [](const char*, uint32_t) { return static_cast<uint32_t>(AG_RT_DATA_CACHE_FULL); }};
    // Statistics of a relayed package (host form): kind 2 sent, 3 sent from
    // the cache, 4 discarded; ulLen the bytes counted. Default: not counted.
    CHook<void(uint32_t ulKind, const char* pHostPkg, uint32_t ulLen)> pfnCountPkg{
        [](uint32_t, const char*, uint32_t) {}};
    // Received user data (301) or operation log (302): plugin, function or
    // table id, the record's content length. Default: not counted.
    CHook<void(uint32_t ulCmd, uint32_t ulPluginId, uint32_t ulFuncId, uint32_t ulField)>
        pfnCountRecv{[](uint32_t, uint32_t, uint32_t, uint32_t) {}};
    // A data package refused under session pressure. Default: not counted.
    CHook<void()> pfnCountRefused{[] {}};
};

// Formats pszFmt with the plugin id and sends it as a developer log line.
void SendPlugInDevLog(const char* pszFmt, uint32_t ulPluginId);

// Null restores every default (tests reset the tables this way).
void SetPlugInHooks(const tPlugInHooks* pstHooks);
const tPlugInHooks& PlugInHooks();
void SetRelayHooks(const tRelayHooks* pstHooks);
const tRelayHooks& RelayHooks();
