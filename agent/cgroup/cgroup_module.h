// Installs the control-group manager into the agent: start-up and periodic
// update (agent hooks), the plugin heartbeat's attachment (plugin hooks) and
// the container check of the identity (configuration hooks).
#pragma once

struct tAgentHooks;
struct tPlugInHooks;
struct tConfHooks;

void FillCgroupAgentHooks(tAgentHooks& stHooks);
void FillCgroupPlugInHooks(tPlugInHooks& stHooks);
void FillCgroupConfHooks(tConfHooks& stHooks);
