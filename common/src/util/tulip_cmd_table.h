// Which record travels in the body of each command, by direction. Packing,
// unpacking and the tools choose the encoder and decoder from this table.
#pragma once

#include <cstdint>

#include "tulip_codec.h"

constexpr uint32_t CMD_DP_DPT_USER_DATA = 301;
constexpr uint32_t CMD_DP_DPT_OP_LOG = 302;
constexpr uint32_t CMD_PLUGIN_V5_HB = 305;     // tPlugInHbReq: the plugin's pid and clock
constexpr uint32_t CMD_PLUGIN_V5_EXIT = 306;   // empty body: stop me
constexpr uint32_t CMD_PLUGIN_V5_EXIT2 = 307;  // empty body: stop me
constexpr uint32_t CMD_ACNF_GET_ORIG_CONF = 401;
constexpr uint32_t CMD_ACNF_UPDT_PLUGIN_INFO = 403;
constexpr uint32_t CMD_FILE_SVR_DWL_FILE = 601;
constexpr uint32_t CMD_FILE_SVR_UPL_FILE = 603;
constexpr uint32_t CMD_TASK_AGT_RPT_STATE = 750;

// What the agent itself does with a (command, direction): it decodes it
// when it arrives, or encodes it when it sends. The tools handle every row.
constexpr uint8_t TULIP_AGENT_DECODES = 1;
constexpr uint8_t TULIP_AGENT_ENCODES = 2;

struct tTulipCmdRecord {
    uint32_t ulCmd;
    uint8_t ucReq;  // PROTO_REQ or PROTO_RSP
    // Null: the body is raw bytes carried unchanged (1001, 1002).
    const tTulipRecordDesc* pstDesc;
    uint8_t ucAgentUse;  // TULIP_AGENT_* bits
};

// The row of a command and direction, or null when that body has no record
// (unknown command, or a command without a response).
const tTulipCmdRecord* TulipFindCmdRecord(uint32_t ulCmd, uint8_t ucReq);

// In-memory size of the record of a row; 0 for a raw body.
inline uint32_t TulipCmdRecordSize(const tTulipCmdRecord& stRow) {
    return stRow.pstDesc != nullptr ? stRow.pstDesc->ulSize : 0;
}

extern const tTulipCmdRecord g_astTulipCmdRecords[];
extern const uint32_t g_ulTulipCmdRecordCnt;
