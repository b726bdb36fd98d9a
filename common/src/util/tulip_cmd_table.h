// The one description of each command: which record travels in its body, by
// direction, and what the agent does with it. Packing, unpacking and the
// tools choose the encoder and decoder from this table; the agent derives its
// send, relay, cache and dispatch lists from the request rows' facts, so a new
// command is one row here (and its number in base/tulip_ids.h).
#pragma once

#include <cstdint>

#include "base/service_slots.h"
#include "base/tulip_ids.h"
#include "tulip_codec.h"

// What the agent itself does with a (command, direction): it decodes it
// when it arrives, or encodes it when it sends. The tools handle every row.
constexpr uint8_t TULIP_AGENT_DECODES = 1;
constexpr uint8_t TULIP_AGENT_ENCODES = 2;

// What the agent does with a command as a whole; request rows carry these
// bits, response rows none. Every list of commands in the agent (what the
// connection API may send, what the relay counts, caches or sends without
// waiting, which service a request starts) is derived from them.
enum : uint8_t {
    TULIP_CMD_TO_SERVER = 1,    // the agent sends the request to the server
    TULIP_CMD_FROM_SERVER = 2,  // the server sends the request; a service serves it
    TULIP_CMD_FROM_LOCAL = 4,   // a local V5 program sends it; a service serves it
    TULIP_CMD_PLUGIN_DATA = 8,  // plugin data: counted, refused under session pressure
    TULIP_CMD_CACHED = 16,      // compressed, rate-limited, disaster policy, cached on failure
    TULIP_CMD_DIRECT = 32,      // sent without waiting for an answer
    TULIP_CMD_IN_CLEAR = 64,    // sent and answered unencrypted (the key exchange)
};

struct tTulipCmdRecord {
    uint32_t ulCmd;
    uint8_t ucReq;  // PROTO_REQ or PROTO_RSP
    // Null: the body is raw bytes carried unchanged (the proxy commands).
    const tTulipRecordDesc* pstDesc;
    uint8_t ucAgentUse;     // TULIP_AGENT_* bits
    uint8_t ucFacts;        // TULIP_CMD_* bits (request rows)
    EServiceSlot eService;  // the service of a request from a socket, else SVC_NONE
};

// The row of a command and direction, or null when that body has no record
// (unknown command, or a command without a response).
const tTulipCmdRecord* TulipFindCmdRecord(uint32_t ulCmd, uint8_t ucReq);

// The TULIP_CMD_* bits of a command (of its request row); 0 when unknown.
// A binary search over the rows, no allocation: cheap on the relay path.
uint8_t TulipCmdFacts(uint32_t ulCmd);
inline bool TulipCmdIs(uint32_t ulCmd, uint8_t ucFact) {
    return (TulipCmdFacts(ulCmd) & ucFact) != 0;
}

// The service slot of a request arriving from the server (bFromServer) or
// from a local V5 program; SVC_NONE when no service serves it there.
EServiceSlot TulipCmdService(uint32_t ulCmd, bool bFromServer);

// In-memory size of the record of a row; 0 for a raw body.
inline uint32_t TulipCmdRecordSize(const tTulipCmdRecord& stRow) {
    return stRow.pstDesc != nullptr ? stRow.pstDesc->ulSize : 0;
}

extern const tTulipCmdRecord g_astTulipCmdRecords[];
extern const uint32_t g_ulTulipCmdRecordCnt;
