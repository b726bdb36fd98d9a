// The agent's socket names (the socket framework's iAddrName): which link a
// package came in on. Declared here, at the bottom, because the dispatch, the
// services and the connection API all tell packages apart by them.
#pragma once

enum : int {
    S_TCP_CLT_CONN = 1,         // the connection server
    S_UNIX_LSN_OLD_TULIP = 2,   // old-protocol plugins
    S_UNIX_LSN_PLUGIN = 3,      // V5 plugins
    S_UNIX_LSN_NOT_PLUGIN = 4,  // other local V5 programs
};
