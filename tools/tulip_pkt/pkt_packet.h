// A packet as the tool holds it between wire bytes and JSON: the head with
// its values as they stand on the wire (in host order), the common response
// head, and the body as an in-memory record or as raw bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/tulip_cmd_table.h"
#include "util/tulip_head.h"

struct tPktError {
    uint32_t ulCode = 0;  // a result code: 15005, 15008, 15009, 15031
    std::string sDetail;
};

struct tV5Packet {
    tTulipHead stHead{};
    tTulipCommRspHead stRsp{};  // responses only
    // The record of the body, or a raw body (pstDesc null); null: no body
    // (a response with ulRet != 0).
    const tTulipCmdRecord* pstRow = nullptr;
    std::vector<uint8_t> vecBody;  // the in-memory record, or the raw bytes

    bool IsRsp() const { return stHead.stTulipHead_V0.ucReq == PROTO_RSP; }
    // A response that failed carries nothing after its common response head.
    bool HasBody() const { return !IsRsp() || stRsp.ulRet == 0; }
};

struct tOldPacket {
    tOldPlugInHead stHead{};  // host order; ulContentLen as on the wire
    std::vector<uint8_t> vecContent;
};

// Lower-case hexadecimal text of bytes, and back (either case; false for an
// odd length or a non-digit).
std::string ToHex(const uint8_t* puc, size_t n);
bool FromHex(const std::string& s, std::vector<uint8_t>* pvec);
