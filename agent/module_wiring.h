// Start-up wiring of the modules above the agent core: reporting (data cache,
// disaster policy, operation logs, statistics) and plugins (manager, relay
// services, scheduler), into the core's, the server conversations' and the
// configuration's hooks, and into each other's. Call once before InitServer.
#pragma once

void InstallAgentModules();
