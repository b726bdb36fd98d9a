// Wire bytes of V5 and old plugin packets to and from tV5Packet/tOldPacket.
// Unlike the agent's own unpacking, nothing is rewritten (ulLength, the
// function-id byte and the body's agent id stay as sent) and every command is
// known in both directions.
#pragma once

#include "pkt_packet.h"

// pucKey: the 16-byte session key, or null when none was given.
bool DecodeV5(const std::vector<uint8_t>& vecWire, const uint8_t* pucKey, tV5Packet* pstPkt,
              tPktError* pstErr);
// ulLength is computed. An encrypted body (ucEncrypt 1) needs the key.
bool EncodeV5(const tV5Packet& stPkt, const uint8_t* pucKey, std::vector<uint8_t>* pvecWire,
              tPktError* pstErr);

bool DecodeOld(const std::vector<uint8_t>& vecWire, tOldPacket* pstPkt, tPktError* pstErr);
// ulContentLen is computed.
bool EncodeOld(const tOldPacket& stPkt, std::vector<uint8_t>* pvecWire, tPktError* pstErr);
