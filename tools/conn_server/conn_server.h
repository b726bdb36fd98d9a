// The test connection server: plays the server side of the agent's bring-up,
// heartbeat, configuration and data conversations on loopback, one state per
// link, and prints one JSON line per packet received. It can be told to
// misbehave (drop, stay silent, refuse, send garbage) for tests.
//
// Links are served by the socket framework (one listener, accepted links,
// framing by the V5 head, buffered sends). The per-link state lives in the
// framework's per-descriptor user data, so nothing is allocated per link.
#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "file_side.h"
#include "server_options.h"
#include "socket_framework/srv_framework.h"
#include "util/tulip_head.h"
#include "util/tulip_peer_codec.h"
#include "util/tulip_records.h"

// Per link, in the framework's user data.
struct tConnState {
    uint8_t aucKey[16];
    uint8_t bKeyOk;
    uint32_t ulConnNo;  // numbers links in the order they were accepted
    uint32_t ulPkts;    // packets received on this link
};

class CConnServer {
public:
    CConnServer() = default;
    CConnServer(const CConnServer&) = delete;
    CConnServer& operator=(const CConnServer&) = delete;
    ~CConnServer();

    // Loads the key file and the remote configuration. False with *psErr set.
    bool Init(const tServerOptions& stOpt, std::string* psErr);

    // Framework callbacks; < 0 closes the link.
    int OnAccept(tSocketContext* pstCtx, tConnState* pstConn);
    int OnPkg(tSocketContext* pstCtx, tConnState* pstConn, const uint8_t* pucPkg, uint32_t ulLen);
    void OnClose(tSocketContext* pstCtx, tConnState* pstConn, const char* pszErr);
    // Once per loop iteration: stats lines, flushing the output.
    void OnLoop();

private:
    enum class Answer { Ok, Error, Silent, Drop, Garbage, GarbageRaw, None, Undecodable };

    Answer Choose(const tConnState& stConn, uint32_t ulCmd, uint32_t* pulErr);
    bool Budget();
    // Fills the response record for a request; false when the command has
    // no answer. *pulRet: a result other than 0 refuses.
    bool BuildRecord(tConnState* pstConn, const tTulipHead& stReq, const sockaddr_in& stPeer,
                     uint8_t* pucRec, uint32_t* pulRet);
    bool SessionKey(const tInitSKeyReq& stReq, uint8_t* pucKey);
    // Packs and queues the answer; bClear: no encryption. < 0 closes.
    int SendAnswer(tSocketContext* pstCtx, tConnState* pstConn, const tTulipHead& stWireHead,
                   Answer eAnswer, uint32_t ulErr, const uint8_t* pucRec, bool bClear);
    void PrintPkt(const tConnState& stConn, const sockaddr_in& stPeer, const tTulipHead& stWireHead,
                  const tTulipHead* pstPkt, Answer eAnswer, uint32_t ulRet);
    void PrintEvent(const char* pszEvent, const tConnState& stConn, const sockaddr_in& stPeer,
                    const char* pszDetail);
    uint32_t SvrTime() const;
    // Sends the link's next 604 request of an upload fetch, if one is due.
    void Send604(tSocketContext* pstCtx, tConnState* pstConn, const tTulipHead& stAgentHead);
    // A request of this end (101, 604) on the link, in the shape of the
    // agent's head; false when it cannot be packed or queued.
    bool SendRequest(tSocketContext* pstCtx, tConnState* pstConn, const tTulipHead& stAgentHead,
                     uint32_t ulCmd, uint32_t ulSeq, const void* pRec, size_t ulRecLen);
    // Sends the command line's tasks (101) on the link, once per server.
    void PushTasks(tSocketContext* pstCtx, tConnState* pstConn, const tTulipHead& stHbHead,
                   uint32_t ulAgentId);

    tServerOptions m_stOpt;
    std::string m_sParamP, m_sParamG, m_sConnPubKey, m_sServerPriv;
    uint32_t m_ulPubKeyFp = 0;
    BIGNUM* m_pstPriv = nullptr;  // the servers' private value
    tGetCnfRsp m_stCnf{};
    tRMAgentGetConnRsp m_stConnList{};
    CTulipPeerCodec m_codec;
    uint8_t m_aucIn[MAX_PKG_LEN];
    uint8_t m_aucOut[MAX_PKG_LEN];
    uint8_t m_aucWire[MAX_PKG_LEN];
    uint8_t m_aucRec[MAX_PKG_LEN];

    CFileSide m_oFiles;
    uint32_t m_ulSeq604 = 0;
    bool m_bTasksSent = false;
    uint64_t m_ullMisbehaved = 0;
    uint32_t m_ulNextConnNo = 1;
    uint64_t m_ullConns = 0, m_ullPkts = 0, m_ullKeys = 0, m_ullHeartbeats = 0;
    uint64_t m_ullBytes = 0;  // of every packet received, as on the wire
    uint64_t m_ullLastStatsMs = 0;
};
