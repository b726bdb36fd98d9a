// Start-up wiring of the protected settings and the policies built on them
// (protected connection address, run mode, environment identification, core
// binding, smart-card probe) into the agent core's and the server
// conversations' hooks. Call once before InitServer.
#pragma once

#include <cstdint>

// Whether ulPid is a process of this agent's plugin ulPluginId (the plugin
// manager's pid rules). Only such processes are ever bound.
using OwnPlugInPidFn = bool (*)(uint32_t ulPluginId, uint32_t ulPid);
void InstallRunModeModule(OwnPlugInPidFn pfnIsOwnPlugIn);

// The plugin manager's admission checks.
int SpEnvAllows(uint32_t ulPluginId);  // 1, 0, or -1 when no environment
bool RunModeAllows(uint32_t ulPluginId);

// Binds the agent (ulPluginId 1000, ulPid 0) or a process that the check
// given at installation confirms is this agent's plugin; anything else is
// refused (logged). True when bound.
bool ApplyBindCoreTo(uint32_t ulPluginId, uint32_t ulPid);
