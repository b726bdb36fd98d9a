// Ids every layer shares: the command numbers of the wire protocol, the
// plugin id range and the plugin states. Declared once here; the protocol
// library, the agent modules and the tools take them from this header.
#pragma once

#include <cstdint>

// X(name, number). Which record each command carries, by direction, is the
// protocol library's command table (tulip_cmd_table.h).
#define SA_TULIP_CMDS(X)               \
    X(CMD_TASK_DISPATCH, 101)          \
    X(CMD_PLUGIN_HB, 151)              \
    X(CMD_PLUGIN_EXIT, 152)            \
    X(CMD_PLUGIN_HB2, 153)             \
    X(CMD_CONN_INIT_SKEY, 201)         \
    X(CMD_CONN_GET_LB_STATUS, 202)     \
    X(CMD_DP_DPT_USER_DATA, 301)       \
    X(CMD_DP_DPT_OP_LOG, 302)          \
    X(CMD_DP_DPT_OLD_DATA, 303)        \
    X(CMD_DP_DPT_FILE_DATA, 304)       \
    X(CMD_PLUGIN_V5_HB, 305)           \
    X(CMD_PLUGIN_V5_EXIT, 306)         \
    X(CMD_PLUGIN_V5_EXIT2, 307)        \
    X(CMD_ACNF_GET_ORIG_CONF, 401)     \
    X(CMD_ACNF_GET_CONF, 402)          \
    X(CMD_ACNF_UPDT_PLUGIN_INFO, 403)  \
    X(CMD_RM_AGENT_GET_CONN, 501)      \
    X(CMD_FILE_SVR_DWL_FILE, 601)      \
    X(CMD_FILE_SVR_UPL_FILE, 603)      \
    X(CMD_FILE_SVR_UPL_FILE_SEC, 604)  \
    X(CMD_TASK_AGT_RPT_STATE, 750)     \
    X(CMD_TASK_PLUGIN_RPT_STATE, 752)  \
    X(CMD_ONLINE_HEARTBEAT, 801)       \
    X(CMD_AGENT_PROXY_TO_PLUGIN, 1001) \
    X(CMD_AGENT_PROXY_FROM_PLUGIN, 1002)

#define SA_TULIP_CMD_CONST(NAME, VALUE) constexpr uint32_t NAME = VALUE;
SA_TULIP_CMDS(SA_TULIP_CMD_CONST)
#undef SA_TULIP_CMD_CONST

// Plugin ids: 1000 is the agent itself, plugins are 1001..1031; the plugin
// table has one slot per id (slot = id - 1000, slot 0 unused).
constexpr uint32_t PLUGIN_ID_1000_AGENT_BASE = 1000;
constexpr uint32_t MAX_PLUGIN_NUM = 32;

// Whether an id is the agent's or a plugin's (1000..1031).
constexpr bool IsPlugInSlotId(uint32_t ulId) {
    return ulId >= PLUGIN_ID_1000_AGENT_BASE && ulId < PLUGIN_ID_1000_AGENT_BASE + MAX_PLUGIN_NUM;
}

// States of a plugin slot; only PLUGIN_STU_NORMAL may receive messages.
enum : uint32_t {
    PLUGIN_STU_INIT = 0,
    PLUGIN_STU_NORMAL = 1,
    PLUGIN_STU_CLOSED = 2,
    PLUGIN_STU_FORKING = 3,
    PLUGIN_STU_FORKED = 4,
    PLUGIN_STU_CPU_OVER = 5,
    PLUGIN_STU_MEM_OVER = 6,
    PLUGIN_STU_HB_LOST = 7,
    PLUGIN_STU_INVALID = 9,
    PLUGIN_STU_NOT_ALLOWED = 10,
};
