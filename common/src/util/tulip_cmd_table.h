// Which record travels in the body of each command, by direction. Packing,
// unpacking and the tools choose the encoder and decoder from this table.
#pragma once

#include <cstdint>

#include "base/tulip_ids.h"
#include "tulip_codec.h"

// What the agent itself does with a (command, direction): it decodes it
// when it arrives, or encodes it when it sends. The tools handle every row.
constexpr uint8_t TULIP_AGENT_DECODES = 1;
constexpr uint8_t TULIP_AGENT_ENCODES = 2;

struct tTulipCmdRecord {
    uint32_t ulCmd;
    uint8_t ucReq;  // PROTO_REQ or PROTO_RSP
    // Null: the body is raw bytes carried unchanged (the proxy commands).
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
