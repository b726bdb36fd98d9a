// tV5Packet/tOldPacket to and from JSON, derived from the head field tables
// and the record descriptions. Integers are numbers, byte strings lower-case
// hexadecimal text, nested records objects, arrays lists of objects.
#pragma once

#include <nlohmann/json.hpp>

#include "pkt_packet.h"

using Json = nlohmann::ordered_json;

Json V5ToJson(const tV5Packet& stPkt);
bool JsonToV5(const Json& j, tV5Packet* pstPkt, tPktError* pstErr);

Json OldToJson(const tOldPacket& stPkt);
bool JsonToOld(const Json& j, tOldPacket* pstPkt, tPktError* pstErr);

// A record under its field names, and back. Filling checks names, types,
// ranges and capacities; a length or count field that is given must match
// its data, one that is left out is taken from the data.
Json RecordToJson(const tTulipRecordDesc& stDesc, const void* pRecord);
bool JsonToRecord(const tTulipRecordDesc& stDesc, const Json& j, void* pRecord,
                  const std::string& sPath, std::string* psErr);
