// CNetMgr: V5 packets from host form to wire bytes and back (body encoding,
// encryption with the session key, head byte order), the conversions between
// V5 and the old plugin protocol, and the send helpers towards plugins and
// the connection server.
//
// Host form: the packet's layout with every integer of the head in host order.
// A request's record starts at offset 74; a response's common response head
// is at 74 and its record at 110. After unpacking, ulLength is the size of the
// host form (74, + 36 for a response, + the in-memory record size, or + the
// raw body for 1001 and 1002), not the wire length; ucEncrypt is 0 and the
// function-id byte is 0xFF.
//
// The module works in four fixed 16384-byte buffers (packing output,
// unpacking output, request building, cipher work) and never allocates. A
// packed packet stays valid until the next pack, an unpacked one until the
// next unpack into the same buffer; the agent is single-threaded.
#pragma once

#include <cstdint>

#include "net_mgr_env.h"
#include "oi_symmetry.h"
#include "tulip_head.h"

class CNetMgr {
public:
    // ---- Packing and unpacking ----

    // Host form to wire bytes in the packing buffer. 0 with *ppucOut and
    // *pulOutLen set; 15005 (session key not ready, packet too long to
    // encrypt) or 15009 (unknown command, encoder failure).
    static uint32_t PackTulipProtocol(const tTulipHead* pstPkg, uint8_t** ppucOut,
                                      uint32_t* pulOutLen);

    // A part of a packed packet laid out for the cipher but still clear, and
    // the session key it takes; ulLen 0: the packet is in its final form.
    struct tPackSeal {
        uint32_t ulOff = 0;
        uint32_t ulLen = 0;
        const uint8_t* pucKey = nullptr;  // the session key's bytes
    };
    // PackTulipProtocol, but an encrypted body is left laid out and clear:
    // the caller seals it (SealParts) before any byte leaves, so that two
    // packets of a turn can be sealed together.
    static uint32_t PackTulipProtocolUnsealed(const tTulipHead* pstPkg, uint8_t** ppucOut,
                                              uint32_t* pulOutLen, tPackSeal* pstSeal);
    // Encrypts one part that PackTulipProtocolUnsealed laid out, or two at
    // once (pB null: one); the socket framework's sealer for such packets.
    static void SealParts(char* pA, int iA, const unsigned char* pucKeyA, char* pB, int iB,
                          const unsigned char* pucKeyB);

    // Wire bytes to host form in pucOut (ulOutCap bytes). 0 with *ppstPkg
    // set; 15005, 15008 (malformed, undecodable) or 15031 (decryption).
    static uint32_t UnpackTulipProtocol(const uint8_t* pucPkg, int iPkgLen, uint8_t* pucOut,
                                        uint32_t ulOutCap, tTulipHead** ppstPkg);
    // Same into a pucOut that is all zero: the record is not cleared first,
    // and *pulDirty (also on failure) says how many bytes from pucOut's start
    // may now be nonzero. A 1 KiB user-data package then writes about 1.1 KiB
    // of its 10 KiB host record instead of clearing all of it.
    static uint32_t UnpackTulipProtocolZeroed(const uint8_t* pucPkg, int iPkgLen, uint8_t* pucOut,
                                              uint32_t ulOutCap, tTulipHead** ppstPkg,
                                              uint32_t* pulDirty);
    // Same, into the unpacking buffer.
    static uint32_t UnpackTulipProtocol(const uint8_t* pucPkg, int iPkgLen, tTulipHead** ppstPkg);

    // An old-protocol plugin message to a V5 request in host form. 0, 15008,
    // 15030 (unknown type) or 15047 (bad proxy data length).
    static uint32_t OldPlugProto2TulipV5(const uint8_t* pucPkg, int iPkgLen, uint8_t* pucOut,
                                         uint32_t ulOutCap, tTulipHead** ppstPkg);
    static uint32_t OldPlugProto2TulipV5(const uint8_t* pucPkg, int iPkgLen, tTulipHead** ppstPkg);

    // A V5 packet in host form (request 1001, responses 151 and 153) to
    // old-protocol bytes in the packing buffer. 0, 15008 (body too short) or
    // 15009.
    static uint32_t TulipV52OldPlugProto(const tTulipHead* pstPkg, uint8_t** ppucOut,
                                         uint32_t* pulOutLen);

    // ---- Sending ----

    // Packs for the plugin (old or V5 protocol, as the plugin registered) and
    // sends on its connection. 0, 10001 (plugin id outside 1000-1031), 10002
    // (plugin not running normally), the packing codes, or 15011.
    static uint32_t SendMsg2PlugIn(uint32_t ulPluginId, const tTulipHead* pstPkg);
    // Sends bytes already packed.
    static uint32_t SendMsg2PlugIn(uint32_t ulPluginId, const uint8_t* pucData, uint32_t ulLen);
    // Packs (bTulipV5: V5, else old protocol) and sends on the descriptor,
    // if it still holds the connection of serial ulConnSerial (the socket
    // framework's); an answer for a connection that closed meanwhile is
    // dropped with a log line and counted (DroppedForClosedConn), never
    // given to whoever holds the number now. 0, 15009 or 15011.
    static uint32_t SendMsg2PlugInByFd(int iFd, uint32_t ulConnSerial, const tTulipHead* pstPkg,
                                       bool bTulipV5);
    // Answers dropped so far because their connection had closed.
    static uint32_t DroppedForClosedConn();
    // Packs and queues for the connection server. 0, 15009 or 15011.
    static uint32_t SendMsg2Conn(int iFd, const tTulipHead* pstPkg);
    // Closes the framework's outgoing connection of that name (1: server).
    static bool CloseTcpConnection(int iTcpName);

    // ---- Buffers and wiring ----

    // The buffer in which services build outgoing requests (MAX_PKG_LEN).
    static uint8_t* GetReqBuf();

    // The agent core installs its own state; null restores the default.
    // The objects must outlive their use here.
    static void SetSessionKeyState(const tSessionKeyState* pstState);
    static void SetEnv(CNetMgrEnv* pEnv);
    static void SetPlugInTable(const CPlugInLinkTable* pTable);
    // Pad and salt source of the cipher (tests fix it); null: system random.
    static void SetRandSource(const tOiRandSource* pstRand);

private:
    // Packing; pstSeal null: an encrypted body is encrypted at once.
    static uint32_t Pack(const tTulipHead* pstPkg, uint8_t** ppucOut, uint32_t* pulOutLen,
                         tPackSeal* pstSeal);
};
