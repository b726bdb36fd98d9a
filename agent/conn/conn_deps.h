// The agent modules and protocol pieces the server conversations use, in one
// include.
#pragma once

#include "agent/agent_clock.h"
#include "agent/status_mgr.h"
#include "agent_framework/appframe/agent_log.h"
#include "agent/conf/conf_mgr.h"
#include "util/net_mgr.h"
#include "base/result_codes.h"
#include "base/socket_names.h"
#include "base/tulip_ids.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_head.h"
#include "util/tulip_records.h"

// The response record starts after the head and the common response head.
constexpr uint32_t TULIP_RSP_REC_OFFSET = sizeof(tTulipHead) + sizeof(tTulipCommRspHead);
