// The agent core's entry points into the server conversations. Their
// signatures match the core's hook table, so the core installs them as they
// are:
//   InitConnApi                  start-up: server link name 1, fail-over values
//   ResetConnApi                 the server link is established (clears down)
//   CreateInnerMsgFor/RunInnerMsg the internal messages 1 to 5
//   GetHbInterval                heartbeat interval of the remote configuration
// Besides, the core installs its own functions with SetConnHooks
// (conn_hooks.h) and calls FreeAllService at exit.
#pragma once

#include <cstdint>

// AddTcpServerAddrName(1) and SetFailOverParam with the configured values;
// the result of the latter ("Init api failed" is the caller's line).
bool InitConnApi();
// RecRcvEvent(0) on the connection API.
void ResetConnApi();
// CreateInnerMsg(ulType); the argument is not used.
uint32_t CreateInnerMsgFor(uint32_t ulType, uint32_t ulArg);
// Seconds; 0 when no remote configuration has given one.
uint32_t GetHbInterval();
