// The status summary's and report's view of the other modules: the agent id
// and version, the server, the local address, the remote configuration, the
// heartbeat's discard order, the local disaster policy and the cache fill.
#pragma once

struct tStatusContext;

// Gathers them into stCtx; installed into the status manager at start.
void FillStatusContext(tStatusContext& stCtx);
