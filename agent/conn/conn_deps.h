// The agent modules the server conversations use, in one include. The status
// record's plugin header and the packet head header both define the agent's
// plugin id; the status record's copy is renamed while it is read so that
// both can be seen from one file (they hold the same value, checked below).
#pragma once

#define PLUGIN_ID_1000_AGENT_BASE PLUGIN_ID_1000_AGENT_BASE_STATUS_COPY
#include "status_mgr.h"
#undef PLUGIN_ID_1000_AGENT_BASE

#include "agent_clock.h"
#include "agent_log.h"
#include "conf_mgr.h"
#include "net_mgr.h"
#include "result_codes.h"
#include "tulip_cmd_table.h"
#include "tulip_head.h"
#include "tulip_records.h"

static_assert(PLUGIN_ID_1000_AGENT_BASE == PLUGIN_ID_1000_AGENT_BASE_STATUS_COPY,
              "one agent plugin id");

// Socket framework name of the connection server link.
constexpr int CONN_TCP_ADDR_NAME = 1;
// The response record starts after the head and the common response head.
constexpr uint32_t TULIP_RSP_REC_OFFSET = sizeof(tTulipHead) + sizeof(tTulipCommRspHead);
