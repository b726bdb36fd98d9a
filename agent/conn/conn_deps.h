// The agent modules and protocol pieces the server conversations use, in one
// include.
#pragma once

#include "agent_clock.h"
#include "status_mgr.h"
#include "agent_log.h"
#include "conf_mgr.h"
#include "net_mgr.h"
#include "base/result_codes.h"
#include "base/tulip_ids.h"
#include "tulip_cmd_table.h"
#include "tulip_head.h"
#include "tulip_records.h"

// Socket framework name of the connection server link.
constexpr int CONN_TCP_ADDR_NAME = 1;
// The response record starts after the head and the common response head.
constexpr uint32_t TULIP_RSP_REC_OFFSET = sizeof(tTulipHead) + sizeof(tTulipCommRspHead);
