// What the plugin manager and the relay services need from modules built
// beside them (environment identification, run mode, control groups, the
// operation log, the data cache and disaster policy, the data statistics).
// Every member may stay null; the default named beside it is what the agent
// does when that module is absent.
#pragma once

#include <cstdint>

struct tPlugInResOverInfo;

struct tPlugInHooks {
    // Environment identification: 1 allowed, 0 forbidden, -1 not loaded.
    // Null: not loaded (every plugin allowed).
    int (*pfnEnvAllows)(uint32_t ulPluginId) = nullptr;
    // Run mode: whether it allows the plugin. Null: allowed.
    bool (*pfnRunModeAllows)(uint32_t ulPluginId) = nullptr;
    // Puts a verified plugin process into the plugin's control group. Null:
    // no control groups.
    void (*pfnAddToCgroup)(uint32_t ulPluginId, uint32_t ulPid) = nullptr;
    // Developer log line to the servers. Null: the local log only.
    void (*pfnSendDevLog)(const char* pszText) = nullptr;
    // Operation log 763 of a plugin killed or restarted. Null: not sent.
    void (*pfnSendResOver)(const tPlugInResOverInfo& stInfo) = nullptr;
    // Called when a plugin's file has been opened and checked, just before
    // the fork that runs that open file (tests replace the file here).
    // Default: nothing.
    void (*pfnBeforeFork)(uint32_t ulPluginId) = [](uint32_t) {};
};

// The relay's seam to the data cache, the disaster policy and the statistics.
struct tRelayHooks {
    // The disaster policy: drop this package outright. Null: never.
    bool (*pfnIsDirectDiscard)(const char* pPkg, uint32_t ulLen, int iType) = nullptr;
    // Whether a send to the server of this plugin's 301/302 succeeded. Null:
    // not tracked.
    void (*pfnOnSendResult)(uint32_t ulPluginId, uint32_t ulCmd, bool bOk) = nullptr;
    // Caches an undelivered 301/302 for a later resend; 0 or a result code.
    // Null: 15033 (nothing cached).
    uint32_t (*pfnAddDataPkg)(const char* pPkg, uint32_t ulLen) = nullptr;
    // Statistics of a relayed package (host form): kind 2 sent, 3 sent from
    // the cache, 4 discarded; ulLen the bytes counted. Null: not counted.
    void (*pfnCountPkg)(uint32_t ulKind, const char* pHostPkg, uint32_t ulLen) = nullptr;
    // Received user data (301) or operation log (302): plugin, function or
    // table id, the record's content length. Null: not counted.
    void (*pfnCountRecv)(uint32_t ulCmd, uint32_t ulPluginId, uint32_t ulFuncId,
                         uint32_t ulField) = nullptr;
    // A data package refused under session pressure. Null: not counted.
    void (*pfnCountRefused)() = nullptr;
};

// Formats pszFmt with the plugin id and sends it as a developer log line
// (nothing when no sender is installed).
void SendPlugInDevLog(const char* pszFmt, uint32_t ulPluginId);

// Null restores every default.
void SetPlugInHooks(const tPlugInHooks* pstHooks);
const tPlugInHooks& PlugInHooks();
void SetRelayHooks(const tRelayHooks* pstHooks);
const tRelayHooks& RelayHooks();
