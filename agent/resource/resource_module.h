// Installs the plugin reports and the agent's processor budget into the
// agent's loop duties.
#pragma once

struct tAgentHooks;

void FillResourceAgentHooks(tAgentHooks& stHooks);
