// A connection list answer (501): handed to the routing and kept on disk in
// request_conn_set.cnf (5212 bytes), from which the agent reloads it at start.
#pragma once

#include "util/tulip_records.h"

namespace SEC {
struct ApiContext;
}

// Logs the answer with pszWhat ("OnLBSelectStat return" or "lb return").
void ApplyConnListRsp(const tRMAgentGetConnRsp& stRsp, const char* pszWhat);

// The 501 answer to the request of stCtx, with its log lines; null while
// there is none to take (the service keeps waiting).
const tRMAgentGetConnRsp* QueryConnListRsp(const SEC::ApiContext& stCtx);
