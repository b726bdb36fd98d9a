// The agent modules the server conversations use, in one include.
#pragma once

#include "status_mgr.h"

#include "agent_clock.h"
#include "agent_log.h"
#include "conf_mgr.h"
#include "net_mgr.h"
#include "result_codes.h"
#include "tulip_cmd_table.h"
#include "tulip_head.h"
#include "tulip_records.h"

// Socket framework name of the connection server link.
constexpr int CONN_TCP_ADDR_NAME = 1;
// The response record starts after the head and the common response head.
constexpr uint32_t TULIP_RSP_REC_OFFSET = sizeof(tTulipHead) + sizeof(tTulipCommRspHead);
