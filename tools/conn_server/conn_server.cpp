/*
 * Acts as a test connection server for the agent protocol, one tConnState per accepted link. OnPkg
 * drives each packet: it unpacks the packet with the link's session key once one is set, lets
 * Choose apply the configured fault rules (drop, silence, refusal, garbage), and otherwise builds
 * the command's answer record, logs it and packs it back. Follow-up requests ride on the same
 * link: 604 section fetches after a 603 and after each 604 answer, and a one-time task push after
 * an answered heartbeat. Counters feed the periodic stats line, and every packet and event becomes
 * one JSON line on stdout unless quiet is set.
 */
#include "conn_server.h"

#include <openssl/bn.h>
#include <openssl/rand.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "conn_common.h"
#include "agent/key/dh_mgr.h"
#include "agent/digest.h"
#include "oplog_json.h"
#include "tools/tulip_pkt/pkt_json.h"
#include "remote_conf.h"
#include "util/tulip_cmd_table.h"

namespace {

// A response record starts after the fixed head and the common response head (kRspBodyOff).
constexpr uint32_t kHeadLen = sizeof(tTulipHead);
constexpr uint32_t kRspBodyOff = kHeadLen + sizeof(tTulipCommRspHead);
// Bytes of a garbage answer: whole cipher blocks, so the receiver gets as
// far as decrypting them. Raw garbage is longer than a head, so that a
// receiver waiting for a whole head sees it.
constexpr uint32_t kGarbageLen = 48;
constexpr uint32_t kGarbageRawLen = 96;

// Indexed by the numeric value of Answer, so this table must list names in the enum's order.
const char* AnswerText(int i) {
    static const char* const apsz[] = {"ok",      "error",       "silent", "drop",
                                       "garbage", "garbage-raw", "none",   "undecodable"};
    return apsz[i];
}

std::string PeerText(const sockaddr_in& stPeer) {
    return IpText(ntohl(stPeer.sin_addr.s_addr)) + ":" + std::to_string(ntohs(stPeer.sin_port));
}

// Wall-clock seconds at millisecond resolution: tv_usec / 1000 truncates, so 12.345678 s becomes
// 12.345.
double WallSecs() {
    timeval st{};
    gettimeofday(&st, nullptr);
    return static_cast<double>(st.tv_sec) + static_cast<double>(st.tv_usec / 1000) / 1000.0;
}

void WriteLine(const Json& j) {
    // The replace handler substitutes invalid UTF-8 coming from packet bodies instead of throwing,
    // so a bad body cannot stop the line from being written.
    const std::string s = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    fwrite(s.data(), 1, s.size(), stdout);
    fputc('\n', stdout);
}

}  // namespace

// Loads the key file with the private value required and checks that the values parse. It then
// loads the remote configuration, fixes the 501 answer and sets up the file service. Init must
// succeed before any packet is handled, because SessionKey needs m_pstPriv and the fingerprint.
bool CConnServer::Init(const tServerOptions& stOpt, std::string* psErr) {
    m_stOpt = stOpt;
    tDhKeyFile stKeys;
    if (!LoadDhKeyFile(stOpt.sKeyFile, true, &stKeys, psErr))
        return false;
    m_sParamP = stKeys.sParamP;
    m_sParamG = stKeys.sParamG;
    m_sConnPubKey = stKeys.sConnPubKey;
    m_sServerPriv = stKeys.sServerPrivKey;
    // An agent's 201 must carry this fingerprint of the public value; SessionKey refuses any
    // other.
    m_ulPubKeyFp = Md5Fingerprint(m_sConnPubKey.data(), m_sConnPubKey.size());
    CDhMgr stCheck;
    // The throwaway CDhMgr only validates P, G and the public value. BN_hex2bn returns the number
    // of hex digits it consumed, so any non-hex character makes the count differ from the string
    // length.
    if (stCheck.InitDhParam(m_sParamP.c_str(), m_sParamG.c_str(), m_sConnPubKey.c_str()) != 0 ||
        BN_hex2bn(&m_pstPriv, m_sServerPriv.c_str()) != static_cast<int>(m_sServerPriv.size())) {
        *psErr = "the key file's values are not usable hexadecimal numbers";
        return false;
    }
    if (!LoadRemoteConf(stOpt.sConfFile, &m_stCnf, psErr))
        return false;

    // 501 answer: the master, then this server as the one set member.
    m_stConnList.stMaster.ulIp = stOpt.ulMasterIp != 0 ? stOpt.ulMasterIp : stOpt.ulListenIp;
    // Without a master option this server names itself as master, so an agent moving to the master
    // reconnects here.
    m_stConnList.stMaster.usPort = stOpt.ulMasterIp != 0 ? stOpt.usMasterPort : stOpt.usPort;
    m_stConnList.ucSetConnCnt = 1;
    m_stConnList.astSetConn[0].ulIp = stOpt.ulListenIp;
    m_stConnList.astSetConn[0].usPort = stOpt.usPort;
    m_oFiles.Init(stOpt.sFilesDir, stOpt.sUploadDir, stOpt.sFetchAs, stOpt.llDlSkipSection,
                  stOpt.ulListenIp, stOpt.usPort);
    // Starts the first stats period.
    m_ullLastStatsMs = NowMs();
    return true;
}

CConnServer::~CConnServer() {
    // BN_clear_free wipes the private value before freeing it and accepts null when Init never set
    // it.
    BN_clear_free(m_pstPriv);
}

// A fixed time makes the output reproducible. Otherwise it is wall-clock seconds shifted by the
// offset, truncated to 32 bits.
uint32_t CConnServer::SvrTime() const {
    if (m_stOpt.bFixedSvrTime)
        return m_stOpt.ulFixedSvrTime;
    return static_cast<uint32_t>(static_cast<int64_t>(time(nullptr)) + m_stOpt.llClockOffset);
}

// The agent derives the key from the servers' public value and its own
// private value; this end from the agent's public value and the servers'
// private value. Both are MD5 of the same shared secret, computed by the
// agent's own key code with the roles of the two values exchanged.
bool CConnServer::SessionKey(const tInitSKeyReq& stReq, uint8_t* pucKey) {
    // A 201 naming another public value, or one with an empty key, gets no session key.
    if (stReq.ulPubKeyFp != m_ulPubKeyFp || stReq.ucPubKeyLen == 0)
        return false;
    // The agent's public value is not NUL-terminated inside the record, so it is copied by its
    // length before being used as a C string.
    const std::string sAgentPub(stReq.acPubKey, stReq.ucPubKeyLen);
    CDhMgr stDh;
    char szOwnPub[DH_KEY_LEN];
    if (stDh.InitDhParam(m_sParamP.c_str(), m_sParamG.c_str(), sAgentPub.c_str()) != 0 ||
        stDh.GenSKeyWithPriv(m_pstPriv, szOwnPub, sizeof szOwnPub, pucKey) != 0)
        return false;
    // The agent sends the fingerprint of the key it derived, so a mismatch means the two ends hold
    // different keys.
    return Md5Fingerprint(pucKey, 16) == stReq.ulSKeyFp;
}

// A limit of 0 means faults are unlimited. Otherwise each fault that fires uses one unit, and once
// the units are spent the rules stop matching. For example, with a limit of 2, the third matching
// packet is answered Ok.
bool CConnServer::Budget() {
    if (m_stOpt.ullMisbehaveLimit == 0)
        return true;
    if (m_ullMisbehaved >= m_stOpt.ullMisbehaveLimit)
        return false;
    ++m_ullMisbehaved;
    return true;
}

CConnServer::Answer CConnServer::Choose(const tConnState& stConn, uint32_t ulCmd,
                                        uint32_t* pulErr) {
    const tServerOptions& o = m_stOpt;
    // Dropping outranks every other rule. ulPkts already counts the current packet, so with
    // ulDropAfter 3 the third packet on the link is dropped. Budget is only consulted when a rule
    // matches, so packets that match nothing spend nothing.
    if ((o.ulDropAfter != 0 && stConn.ulPkts >= o.ulDropAfter) || o.setDropOn.count(ulCmd) != 0)
        if (Budget())
            return Answer::Drop;
    if (o.setSilent.count(ulCmd) != 0 && Budget())
        return Answer::Silent;
    const auto it = o.mapError.find(ulCmd);
    if (it != o.mapError.end() && Budget()) {
        *pulErr = it->second;
        return Answer::Error;
    }
    if (o.setGarbage.count(ulCmd) != 0 && Budget())
        return Answer::Garbage;
    if (o.setGarbageRaw.count(ulCmd) != 0 && Budget())
        return Answer::GarbageRaw;
    return Answer::Ok;
}

// Fills the answer record into pucRec, which the caller has zeroed. It returns false for commands
// this server does not answer; a nonzero *pulRet turns the answer into a refusal with that code.
bool CConnServer::BuildRecord(tConnState* pstConn, const tTulipHead& stReq,
                              const sockaddr_in& stPeer, uint8_t* pucRec, uint32_t* pulRet) {
    // The request record follows the host-order head directly.
    const uint8_t* pucReq = reinterpret_cast<const uint8_t*>(&stReq) + kHeadLen;
    *pulRet = 0;
    switch (stReq.stTulipHead_V0.ulCmd) {
        case CMD_CONN_INIT_SKEY: {
            // The new key takes effect once the answer has been packed in clear.
            auto* pst = reinterpret_cast<tInitSKeyRsp*>(pucRec);
            // The record stays at 0 even on a mismatch; the refusal travels through *pulRet.
            pst->ulValue = 0;
            if (!SessionKey(*reinterpret_cast<const tInitSKeyReq*>(pucReq), pstConn->aucKey))
                *pulRet = 15006;  // the fingerprints do not match: no common key
            return true;
        }
        case CMD_CONN_GET_LB_STATUS:
            reinterpret_cast<tGetLBStatusRsp*>(pucRec)->ulValue = m_stOpt.ulLbStatus;
            return true;
        case CMD_ACNF_GET_ORIG_CONF: {
            // The agent id is the agent's IPv4 address as a number (its dotted
            // form is the agent's address); without one, the peer's address.
            const auto& stAsk = *reinterpret_cast<const tGetOrigCnfReq*>(pucReq);
            auto& st = reinterpret_cast<tGetOrigCnfRsp*>(pucRec)->stOrigCnf;
            st.ulAgentId = stAsk.ulIp != 0 ? stAsk.ulIp : ntohl(stPeer.sin_addr.s_addr);
            st.usConnPort = m_stOpt.usPort;
            st.ucConnIpCnt = 1;
            st.aulConnIp[0] = m_stOpt.ulListenIp;
            st.ulIdcId = m_stCnf.stCommon.ulIdcId;
            st.ulConnSetId = m_stCnf.stCommon.ulConnSetId;
            st.ulManaZoneId = m_stCnf.stCommon.ulManaZoneId;
            return true;
        }
        case CMD_ACNF_GET_CONF:
            // The whole configuration loaded by Init is sent unchanged.
            memcpy(pucRec, &m_stCnf, sizeof m_stCnf);
            return true;
        case CMD_RM_AGENT_GET_CONN:
            memcpy(pucRec, &m_stConnList, sizeof m_stConnList);
            return true;
        case CMD_ONLINE_HEARTBEAT: {
            auto* pst = reinterpret_cast<tHeartBeatRsp*>(pucRec);
            // Each enabled option adds one action, so ucActionCnt ends at 0, 1 or 2.
            if (m_stOpt.bHbUpdate)
                pst->astAction[pst->ucActionCnt++] = {PLUGIN_ID_1000_AGENT_BASE, 1,
                                                      m_stOpt.ulHbUpdateVer};
            if (m_stOpt.bHbDiscard)
                pst->astAction[pst->ucActionCnt++] = {PLUGIN_ID_1000_AGENT_BASE, 2,
                                                      m_stOpt.ulHbDiscardPct};
            pst->ulSvrTime = SvrTime();
            // Counted only when the answer is built, so a heartbeat that a fault rule drops,
            // silences or refuses is not counted.
            ++m_ullHeartbeats;
            return true;
        }
        case CMD_DP_DPT_USER_DATA:
        case CMD_DP_DPT_OP_LOG:
        case CMD_ACNF_UPDT_PLUGIN_INFO:
            // These reports get a bare success value.
            reinterpret_cast<tDPRpRsp*>(pucRec)->ulValue = 0;
            return true;
        case CMD_FILE_SVR_DWL_FILE:
            m_oFiles.Answer601(*reinterpret_cast<const tDwlFileReq*>(pucReq),
                               reinterpret_cast<tDwlFileRsp*>(pucRec), pulRet);
            return true;
        case CMD_FILE_SVR_UPL_FILE:
            // Only this case can return false from a known command; OnPkg then treats it like an
            // unknown command and sends nothing.
            return m_oFiles.Answer603(pstConn->ulConnNo,
                                      *reinterpret_cast<const tUplFileReq*>(pucReq),
                                      reinterpret_cast<tUplFileRsp*>(pucRec), pulRet);
        case CMD_TASK_AGT_RPT_STATE:
        case CMD_TASK_PLUGIN_RPT_STATE:
            // The task id is echoed back from the request.
            reinterpret_cast<tTaskRptStateRsp*>(pucRec)->ullTaskId =
                reinterpret_cast<const tTaskRptStateReq*>(pucReq)->ullTaskId;
            return true;
        default:
            return false;
    }
}

// Builds the wire bytes for the chosen answer in m_aucWire and queues them. It returns 0 when the
// bytes were queued, and also after a packing failure, which is only printed and leaves the link
// open. It returns -1 when the framework refused the send.
int CConnServer::SendAnswer(tSocketContext* pstCtx, tConnState* pstConn,
                            const tTulipHead& stWireHead, Answer eAnswer, uint32_t ulErr,
                            const uint8_t* pucRec, bool bClear) {
    char* pUser = reinterpret_cast<char*>(pstConn);
    uint32_t ulLen = 0;
    if (eAnswer == Answer::GarbageRaw) {
        RAND_bytes(m_aucWire, kGarbageRawLen);
        m_aucWire[0] = 0xFF;  // never a start byte
        ulLen = kGarbageRawLen;
    } else {
        auto* pstHead = reinterpret_cast<tTulipHead*>(m_aucOut);
        // The answer's head copies the request's, so sequence and session numbers match. Only
        // direction, system id, send time and the encryption flag change.
        memcpy(pstHead, &stWireHead, kHeadLen);
        pstHead->stTulipHead_V0.ucReq = PROTO_RSP;
        pstHead->stTulipHead_V0.usSysID = TulipCmdToSysID(stWireHead.stTulipHead_V0.ulCmd);
        pstHead->stTulipHead_V0.ulSendTime = SvrTime();
        pstHead->stTulipHead_V0.ucEncrypt = bClear ? 0 : 1;
        auto* pstRsp = reinterpret_cast<tTulipCommRspHead*>(m_aucOut + kHeadLen);
        memset(pstRsp, 0, sizeof *pstRsp);
        pstRsp->ulRet = eAnswer == Answer::Error ? ulErr : 0;
        if (pstRsp->ulRet != 0)
            snprintf(pstRsp->szErrMsg, sizeof pstRsp->szErrMsg, "refused, ret %u", ulErr);
        if (eAnswer == Answer::Garbage) {
            // A well-framed answer whose body no key decrypts.
            pstHead->stTulipHead_V0.ucEncrypt = 1;
            // Garbage is framed by hand: the head and response head are swapped to wire order,
            // then come 48 random bytes and an ETX. ulLength is set in network order to
            // kRspBodyOff + 48 + 1.
            memcpy(m_aucWire, m_aucOut, kRspBodyOff);
            TulipHeadSwap(reinterpret_cast<tTulipHead*>(m_aucWire));
            TulipCommRspHeadSwap(reinterpret_cast<tTulipCommRspHead*>(m_aucWire + kHeadLen));
            RAND_bytes(m_aucWire + kRspBodyOff, kGarbageLen);
            ulLen = kRspBodyOff + kGarbageLen + 1;
            m_aucWire[ulLen - 1] = TULIP_ETX;
            auto* pstWire = reinterpret_cast<tTulipHead*>(m_aucWire);
            pstWire->ulLength = htonl(ulLen);
        } else {
            // Copies the entire rest of the buffer, so pucRec must hold at least sizeof m_aucOut -
            // kRspBodyOff bytes.
            memcpy(m_aucOut + kRspBodyOff, pucRec, sizeof(m_aucOut) - kRspBodyOff);
            const uint32_t ulRet =
                m_codec.Pack(pstHead, pstConn->aucKey, m_aucWire, sizeof m_aucWire, &ulLen);
            if (ulRet != 0) {
                PrintEvent("pack-failed", *pstConn, pstCtx->stClientAddr,
                           std::to_string(ulRet).c_str());
                return 0;
            }
        }
    }
    // Answers leave together once the turn's packets are read, one send per
    // connection per turn, as a busy server's would; a later synchronous
    // send on the link queues behind them, and a close tries them first.
    const int iRet = SrvFrameworkSendDeferred(pstCtx, pUser, reinterpret_cast<char*>(m_aucWire),
                                              static_cast<int>(ulLen));
    return iRet == 0 ? 0 : -1;
}

// Zeroes the link state and gives the link the next number. OnClose ignores number 0, so a link
// given that number would never be counted down.
int CConnServer::OnAccept(tSocketContext* pstCtx, tConnState* pstConn) {
    memset(pstConn, 0, sizeof *pstConn);
    pstConn->ulConnNo = m_ulNextConnNo++;
    ++m_ullConns;
    PrintEvent("accept", *pstConn, pstCtx->stClientAddr, nullptr);
    return 0;
}

void CConnServer::OnClose(tSocketContext* pstCtx, tConnState* pstConn, const char* pszErr) {
    if (pstConn->ulConnNo == 0)
        return;  // not one of ours (the listener)
    --m_ullConns;
    PrintEvent("close", *pstConn, pstCtx->stClientAddr, pszErr);
    // Drops this link's file-transfer state before its number is cleared.
    m_oFiles.Forget(pstConn->ulConnNo);
    memset(pstConn, 0, sizeof *pstConn);
}

// Returning -1 ends the link; that happens for an undecodable packet, a drop rule or a refused
// send. Returning 0 keeps it open.
int CConnServer::OnPkg(tSocketContext* pstCtx, tConnState* pstConn, const uint8_t* pucPkg,
                       uint32_t ulLen) {
    ++pstConn->ulPkts;
    ++m_ullPkts;
    m_ullBytes += ulLen;
    tTulipHead stWire;
    // The head is copied and swapped separately, so the command and sequence can be logged even
    // when Unpack fails.
    memcpy(&stWire, pucPkg, kHeadLen);
    TulipHeadSwap(&stWire);
    tTulipHead* pstPkt = nullptr;
    const uint32_t ulUnpack =
        m_codec.Unpack(pucPkg, ulLen, pstConn->bKeyOk ? pstConn->aucKey : nullptr, m_aucIn,
                       sizeof m_aucIn, &pstPkt);
    if (ulUnpack != 0) {
        // A packet this end cannot read: say so and drop the link.
        PrintPkt(*pstConn, pstCtx->stClientAddr, stWire, nullptr, Answer::Undecodable, ulUnpack);
        return -1;
    }
    const uint32_t ulCmd = stWire.stTulipHead_V0.ulCmd;
    uint32_t ulErr = 0;
    Answer eAnswer =
        stWire.stTulipHead_V0.ucReq == PROTO_REQ ? Choose(*pstConn, ulCmd, &ulErr) : Answer::None;
    uint32_t ulRet = 0;
    if (eAnswer == Answer::Ok) {
        memset(m_aucRec, 0, sizeof m_aucRec);
        // A command BuildRecord does not know becomes None: it is logged but not answered.
        if (!BuildRecord(pstConn, *pstPkt, pstCtx->stClientAddr, m_aucRec, &ulRet))
            eAnswer = Answer::None;
        else if (ulRet != 0) {
            eAnswer = Answer::Error;
            ulErr = ulRet;
        }
    }
    PrintPkt(*pstConn, pstCtx->stClientAddr, stWire, pstPkt, eAnswer,
             eAnswer == Answer::Error ? ulErr : 0);
    // The agent's answer to a 604 updates the file state and asks for the next section. This path
    // returns before any of the answer handling below.
    if (ulCmd == CMD_FILE_SVR_UPL_FILE_SEC && stWire.stTulipHead_V0.ucReq == PROTO_RSP) {
        const auto* pucHost = reinterpret_cast<const uint8_t*>(pstPkt);
        const auto& stRsp = *reinterpret_cast<const tTulipCommRspHead*>(pucHost + kHeadLen);
        // The section record is passed on only when the packet is long enough to contain it;
        // otherwise null is passed.
        const bool bRec = pstPkt->ulLength >= kRspBodyOff + sizeof(tUplFileSecRsp);
        std::string sEvent, sDetail;
        m_oFiles.On604Answer(
            pstConn->ulConnNo, stRsp.ulRet,
            bRec ? reinterpret_cast<const tUplFileSecRsp*>(pucHost + kRspBodyOff) : nullptr,
            &sEvent, &sDetail);
        if (!sEvent.empty())
            PrintEvent(sEvent.c_str(), *pstConn, pstCtx->stClientAddr, sDetail.c_str());
        Send604(pstCtx, pstConn, stWire);
        return 0;
    }
    if (eAnswer == Answer::Drop)
        return -1;
    if (eAnswer == Answer::Silent || eAnswer == Answer::None)
        return 0;
    // The key answer and refusals go in clear; everything else is encrypted
    // once the link has a key.
    const bool bKeyAnswer = ulCmd == CMD_CONN_INIT_SKEY;
    // Clearing bKeyOk before packing makes the 201 answer go out in clear. The new key takes
    // effect only after an Ok answer, so a refused exchange leaves the link without a key.
    if (bKeyAnswer)
        pstConn->bKeyOk = 0;
    // Once bKeyOk is set, every answer except the 201's is encrypted, refusals included.
    const bool bClear = bKeyAnswer || !pstConn->bKeyOk;
    const int iRet = SendAnswer(pstCtx, pstConn, stWire, eAnswer, ulErr, m_aucRec, bClear);
    if (bKeyAnswer && eAnswer == Answer::Ok) {
        pstConn->bKeyOk = 1;
        ++m_ullKeys;
    }
    // A successful 603 answer starts the 604 section fetches right away.
    if (iRet == 0 && ulCmd == CMD_FILE_SVR_UPL_FILE && eAnswer == Answer::Ok)
        Send604(pstCtx, pstConn, stWire);
    // The task push is addressed to the agent id carried in this heartbeat.
    if (iRet == 0 && ulCmd == CMD_ONLINE_HEARTBEAT && eAnswer == Answer::Ok)
        PushTasks(pstCtx, pstConn, stWire,
                  reinterpret_cast<const tHeartBeatReq*>(reinterpret_cast<const uint8_t*>(pstPkt) +
                                                         kHeadLen)
                      ->ulAgentId);
    return iRet;
}

// Sends a server-initiated request, using the agent's head as the template, always encrypted with
// the link's key. The send is synchronous, so it queues behind the turn's deferred answers. It
// returns false if packing or sending fails.
bool CConnServer::SendRequest(tSocketContext* pstCtx, tConnState* pstConn,
                              const tTulipHead& stAgentHead, uint32_t ulCmd, uint32_t ulSeq,
                              const void* pRec, size_t ulRecLen) {
    memset(m_aucOut, 0, sizeof m_aucOut);
    auto* pstHead = reinterpret_cast<tTulipHead*>(m_aucOut);
    memcpy(pstHead, &stAgentHead, kHeadLen);
    auto& stV0 = pstHead->stTulipHead_V0;
    stV0.ulCmd = ulCmd;
    stV0.ucReq = PROTO_REQ;
    stV0.usSysID = TulipCmdToSysID(ulCmd);
    stV0.ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
    stV0.ulSendTime = SvrTime();
    stV0.ulSeq = ulSeq;
    stV0.ulSessId = 0;
    stV0.ucEncrypt = 1;
    // A record larger than the buffer is cut to fit.
    memcpy(m_aucOut + kHeadLen, pRec, std::min(ulRecLen, sizeof m_aucOut - kHeadLen));
    uint32_t ulLen = 0;
    const uint32_t ulRet =
        m_codec.Pack(pstHead, pstConn->aucKey, m_aucWire, sizeof m_aucWire, &ulLen);
    return ulRet == 0 &&
           SrvFrameworkSend(pstCtx, reinterpret_cast<char*>(pstConn),
                            reinterpret_cast<char*>(m_aucWire), static_cast<int>(ulLen)) == 0;
}

void CConnServer::Send604(tSocketContext* pstCtx, tConnState* pstConn,
                          const tTulipHead& stAgentHead) {
    tUplFileSecReq stReq;
    // Next604 yields requests until the file state has none left. A failed send is logged and the
    // loop continues. Sequence numbers come from one counter shared by the whole server.
    while (m_oFiles.Next604(pstConn->ulConnNo, &stReq))
        if (!SendRequest(pstCtx, pstConn, stAgentHead, CMD_FILE_SVR_UPL_FILE_SEC, ++m_ulSeq604,
                         &stReq, sizeof stReq))
            PrintEvent("fetch-send-failed", *pstConn, pstCtx->stClientAddr,
                       std::to_string(stReq.ulCurSecIdx).c_str());
}

void CConnServer::PushTasks(tSocketContext* pstCtx, tConnState* pstConn, const tTulipHead& stHbHead,
                            uint32_t ulAgentId) {
    // m_bTasksSent is server-wide, so the tasks go out once per run, to whichever link first gets
    // an Ok heartbeat answer.
    if (m_bTasksSent || m_stOpt.vTasks.empty())
        return;
    m_bTasksSent = true;
    // Task sequence numbers for the push start at 1.
    uint32_t ulSeq = 0;
    for (const tTaskPush& stTask : m_stOpt.vTasks) {
        tTaskReq stReq = {};
        stReq.ullTaskId = stTask.ullTaskId;
        stReq.ulAgentId = ulAgentId;
        stReq.ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
        stReq.ucActionCnt = stTask.ucActionCnt;
        stReq.usActionLen = static_cast<uint16_t>(stTask.sDesc.size());
        memcpy(stReq.acActionText, stTask.sDesc.data(), stTask.sDesc.size());
        const bool bSent = SendRequest(pstCtx, pstConn, stHbHead, CMD_TASK_DISPATCH, ++ulSeq,
                                       &stReq, sizeof stReq);
        PrintEvent(bSent ? "task-sent" : "task-send-failed", *pstConn, pstCtx->stClientAddr,
                   std::to_string(stTask.ullTaskId).c_str());
    }
}

namespace {

// The agent's own reports decoded under their field names.
void AddOwnReport(uint32_t ulCmd, const std::vector<uint8_t>& vecBody, Json* pj) {
    // Only op-log and old-data reports are decoded further; a null decode adds nothing.
    if (ulCmd == CMD_DP_DPT_OP_LOG) {
        Json jLog = OpLogReqToJson(vecBody.data(), vecBody.size());
        if (!jLog.is_null())
            (*pj)["oplog"] = std::move(jLog);
    } else if (ulCmd == CMD_DP_DPT_OLD_DATA) {
        Json jText = DevLogToJson(vecBody.data(), vecBody.size());
        if (!jText.is_null())
            (*pj)["devlog"] = std::move(jText);
    }
}

}  // namespace

void CConnServer::PrintPkt(const tConnState& stConn, const sockaddr_in& stPeer,
                           const tTulipHead& stWireHead, const tTulipHead* pstPkt, Answer eAnswer,
                           uint32_t ulRet) {
    if (m_stOpt.bQuiet)
        return;
    const auto& stV0 = stWireHead.stTulipHead_V0;
    Json j = Json::object();
    j["t"] = WallSecs();
    j["conn"] = stConn.ulConnNo;
    j["peer"] = PeerText(stPeer);
    // By value: the packed head fields cannot bind to references.
    j["cmd"] = uint32_t{stV0.ulCmd};
    j["req"] = uint32_t{stV0.ucReq};
    j["sess"] = uint32_t{stV0.ulSessId};
    j["seq"] = uint32_t{stV0.ulSeq};
    j["answer"] = AnswerText(static_cast<int>(eAnswer));
    j["ret"] = ulRet;
    j["agent_ip"] = IpText(stV0.ulAgentIp);
    // m_aucRec still holds the record BuildRecord just filled, so this must run before the next
    // packet overwrites it.
    if (stV0.ulCmd == CMD_ACNF_GET_ORIG_CONF && eAnswer == Answer::Ok) {
        // The id this answer gives, and its dotted form.
        const uint32_t ulId =
            reinterpret_cast<const tGetOrigCnfRsp*>(m_aucRec)->stOrigCnf.ulAgentId;
        j["agent_id"] = ulId;
        j["agent_id_text"] = IpText(ulId);
    }
    tV5Packet stPkt;
    stPkt.stHead = stWireHead;
    if (pstPkt != nullptr) {
        const uint8_t* pucHost = reinterpret_cast<const uint8_t*>(pstPkt);
        uint32_t ulRecOff = kHeadLen;
        // In an answer the common response head sits between the head and the record, which moves
        // the body offset to kRspBodyOff.
        if (stPkt.IsRsp()) {
            memcpy(&stPkt.stRsp, pucHost + kHeadLen, sizeof stPkt.stRsp);
            ulRecOff = kRspBodyOff;
        }
        stPkt.pstRow = TulipFindCmdRecord(stV0.ulCmd, stV0.ucReq);
        // The body runs from the record offset to the packet's length, and is taken only for
        // commands the table knows.
        if (stPkt.HasBody() && stPkt.pstRow != nullptr && pstPkt->ulLength >= ulRecOff)
            stPkt.vecBody.assign(pucHost + ulRecOff, pucHost + pstPkt->ulLength);
    }
    Json jPkt = V5ToJson(stPkt);
    j["head"] = std::move(jPkt["head"]);
    if (jPkt.contains("rsp"))
        j["rsp"] = std::move(jPkt["rsp"]);
    // A body is printed only for packets that were unpacked.
    if (pstPkt != nullptr && jPkt.contains("body"))
        j["body"] = std::move(jPkt["body"]);
    AddOwnReport(stV0.ulCmd, stPkt.vecBody, &j);
    WriteLine(j);
}

void CConnServer::PrintEvent(const char* pszEvent, const tConnState& stConn,
                             const sockaddr_in& stPeer, const char* pszDetail) {
    if (m_stOpt.bQuiet)
        return;
    Json j = Json::object();
    j["t"] = WallSecs();
    j["event"] = pszEvent;
    j["conn"] = stConn.ulConnNo;
    j["peer"] = PeerText(stPeer);
    if (pszDetail != nullptr)
        j["detail"] = pszDetail;
    WriteLine(j);
}

void CConnServer::OnLoop() {
    const uint64_t ullNow = NowMs();
    // A stats line is written at most once per period, and a period of 0 turns the lines off. The
    // check happens once per call, so lines can come later than the period.
    if (m_stOpt.ulStatsSecs != 0 && ullNow - m_ullLastStatsMs >= m_stOpt.ulStatsSecs * 1000ull) {
        m_ullLastStatsMs = ullNow;
        Json j = Json::object();
        j["t"] = WallSecs();
        j["event"] = "stats";
        j["links"] = m_ullConns;
        j["packets"] = m_ullPkts;
        j["bytes"] = m_ullBytes;
        j["key_exchanges"] = m_ullKeys;
        j["heartbeats"] = m_ullHeartbeats;
        WriteLine(j);
    }
    // Flushed on every call, so lines reach a pipe promptly even when stdout is fully buffered.
    fflush(stdout);
}
