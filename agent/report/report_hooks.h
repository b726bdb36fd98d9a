// Start-up wiring of the data reporting module into the agent core, the
// server conversations and the configuration manager. Each function fills
// only the entries this module owns and leaves the others as they are.
#pragma once

struct tAgentHooks;
struct tConnHooks;
struct tConfHooks;

void FillReportAgentHooks(tAgentHooks& stHooks);
void FillReportConnHooks(tConnHooks& stHooks);
void FillReportConfHooks(tConfHooks& stHooks);
