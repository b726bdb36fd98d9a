/*
 * Simulates many agents on one epoll set, each a state machine in m_vecAgents with its own
 * loopback source address. Run dispatches ready descriptors through m_vecFdToAgent to OnEvent,
 * then calls OnDue for each agent whose ullDueMs has passed. A bring-up goes connect, key
 * exchange, original configuration, connection list, and, when another master is named, a
 * reconnect there with key exchange and load query; a first bring-up then fetches configuration
 * before heartbeats. Every failure goes through Fail, which closes the link and schedules a
 * reconnect with backoff.
 */
#include "agent_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conn_common.h"
#include "agent/key/skey_req.h"
#include "util/tulip_cmd_table.h"

namespace {

// kRspBodyOff is where a response record starts in an unpacked packet: after the packet head and
// the common response head that carries the result code.
constexpr uint32_t kHeadLen = sizeof(tTulipHead);
constexpr uint32_t kRspBodyOff = kHeadLen + sizeof(tTulipCommRspHead);
constexpr uint32_t kAgentVer = 5;
constexpr int kLoopWaitMs = 10;

}  // namespace

CAgentSim::~CAgentSim() {
    for (tAgent& a : m_vecAgents) {
        if (a.iFd >= 0)
            close(a.iFd);
    }
    if (m_pstMfp != nullptr)
        MfpFini(m_pstMfp);
}

bool CAgentSim::Init(const tSimOptions& stOpt, std::string* psErr) {
    m_stOpt = stOpt;
    tDhKeyFile stKeys;
    // The key file gives the DH parameters and the connection server's public key that each
    // agent's key request is built from.
    if (!LoadDhKeyFile(stOpt.sKeyFile, false, &stKeys, psErr))
        return false;
    m_sConnPubKey = stKeys.sConnPubKey;
    if (m_stDh.InitDhParam(stKeys.sParamP.c_str(), stKeys.sParamG.c_str(), m_sConnPubKey.c_str()) !=
        0) {
        *psErr = "the key file's values are not usable";
        return false;
    }
    // Agent i uses ulSrcBase + i as its source address, so the sum must stay at or below
    // 0x7FFFFFFF, as the message says.
    if (uint64_t{stOpt.ulSrcBase} + stOpt.ulAgents > 0x7FFFFFFFull) {
        *psErr = "the source addresses would leave 127.0.0.0/8";
        return false;
    }
    // Asks for the agents plus 64 descriptors and accepts no fewer than the agents plus 16: for
    // 1000 agents a limit of 1040 passes and 1010 fails.
    const uint64_t ullFds = RaiseNoFileLimit(uint64_t{stOpt.ulAgents} + 64);
    if (ullFds < uint64_t{stOpt.ulAgents} + 16) {
        *psErr = "descriptor limit too low for that many agents";
        return false;
    }
    m_pstMfp = MfpInit(nullptr, 0, static_cast<int>(stOpt.ulAgents) + 16);
    if (m_pstMfp == nullptr) {
        *psErr = "epoll set-up failed";
        return false;
    }
    // Indexed by descriptor number up to the granted limit, so OnEvent finds an agent without
    // searching; -1 marks a descriptor with no agent.
    m_vecFdToAgent.assign(ullFds, -1);
    m_vecAgents.resize(stOpt.ulAgents);
    m_ullStartMs = m_ullNowMs = NowMs();
    srand(static_cast<unsigned>(getpid() ^ m_ullStartMs));
    for (uint32_t i = 0; i < stOpt.ulAgents; ++i) {
        tAgent& a = m_vecAgents[i];
        a.ulSrcIp = stOpt.ulSrcBase + i;
        a.ulTargetIp = stOpt.ulSvrIp;
        a.usTargetPort = stOpt.usSvrPort;
        // Start times are spread evenly over ulRampMs: 4 agents with a 1000 ms ramp start at 0,
        // 250, 500 and 750 ms; a single agent starts at once.
        a.ullDueMs =
            m_ullStartMs + (stOpt.ulAgents > 1 ? uint64_t{stOpt.ulRampMs} * i / stOpt.ulAgents : 0);
    }
    return true;
}

void CAgentSim::Event(uint32_t i, const char* pszWhat, const std::string& sExtra) {
    // Verbose runs print one JSON line per agent event; sExtra must start with a comma, since it
    // follows the last field.
    if (!m_stOpt.bVerbose)
        return;
    printf("{\"event\":\"agent\",\"agent\":%u,\"ip\":\"%s\",\"what\":\"%s\"%s}\n", i,
           IpText(m_vecAgents[i].ulSrcIp).c_str(), pszWhat, sExtra.c_str());
}

// ---- links ----

void CAgentSim::StartConnect(uint32_t i) {
    tAgent& a = m_vecAgents[i];
    // Non-blocking, so connect returns EINPROGRESS and its completion arrives later as a write
    // event.
    const int iFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A descriptor beyond the lookup table could not be mapped back to its agent, so it is closed
    // and treated as a failure.
    if (iFd < 0 || static_cast<size_t>(iFd) >= m_vecFdToAgent.size()) {
        if (iFd >= 0)
            close(iFd);
        Fail(i, "socket");
        return;
    }
    a.iFd = iFd;
    ++a.ulLinkNo;
    m_vecFdToAgent[iFd] = static_cast<int32_t>(i);
    sockaddr_in stSrc{};
    stSrc.sin_family = AF_INET;
    // Binding the source address before connect makes the server see this agent's own address.
    stSrc.sin_addr.s_addr = htonl(a.ulSrcIp);
    sockaddr_in stDst{};
    stDst.sin_family = AF_INET;
    stDst.sin_addr.s_addr = htonl(a.ulTargetIp);
    stDst.sin_port = htons(a.usTargetPort);
    if (bind(iFd, reinterpret_cast<sockaddr*>(&stSrc), sizeof stSrc) != 0 ||
        (connect(iFd, reinterpret_cast<sockaddr*>(&stDst), sizeof stDst) != 0 &&
         errno != EINPROGRESS) ||
        MfpAddFd(m_pstMfp, iFd, MFP_EV_WRITE) != 0) {
        Fail(i, "connect");
        return;
    }
    a.eState = State::Connecting;
    a.ullDueMs = m_ullNowMs + m_stOpt.ulTimeoutMs;
}

void CAgentSim::CloseLink(uint32_t i) {
    tAgent& a = m_vecAgents[i];
    if (a.iFd >= 0) {
        MfpDelFd(m_pstMfp, a.iFd);
        m_vecFdToAgent[a.iFd] = -1;
        close(a.iFd);
        a.iFd = -1;
        ++a.ulLinkNo;  // a reader of the closed link stops
    }
    // The session key belongs to the closed link; until a new key answer is accepted, answers are
    // unpacked without a key.
    a.bKeyOk = false;
    a.vecIn.clear();
    a.vecOut.clear();
}

void CAgentSim::Fail(uint32_t i, const char* pszWhy, uint32_t ulCode) {
    tAgent& a = m_vecAgents[i];
    // Only a link that got past connecting counts as a reconnect, so repeated connect failures do
    // not inflate the count.
    const bool bWasUp = a.eState != State::Idle && a.eState != State::Connecting;
    Event(i, pszWhy, ulCode != 0 ? ",\"ret\":" + std::to_string(ulCode) : "");
    CloseLink(i);
    if (bWasUp)
        ++m_ullReconnects;
    a.eState = State::Idle;
    a.bAtMaster = false;
    a.ulTargetIp = m_stOpt.ulSvrIp;
    a.usTargetPort = m_stOpt.usSvrPort;
    constexpr uint8_t kMaxDoublings = 4;
    // The delay doubles with each consecutive failure up to 16 times ulReconnectMs, plus random
    // jitter below the delay: with 1000 ms the first retry waits 1000 to 1999 ms, the fifth and
    // later 16000 to 31999 ms. FinishSelect resets the count.
    const uint64_t ullDelay = uint64_t{m_stOpt.ulReconnectMs} << a.ucFailures;
    if (a.ucFailures < kMaxDoublings)
        ++a.ucFailures;
    const uint64_t ullJitter = ullDelay != 0 ? static_cast<uint64_t>(rand()) % ullDelay : 0;
    a.ullDueMs = m_ullNowMs + ullDelay + ullJitter;
}

bool CAgentSim::Flush(uint32_t i) {
    tAgent& a = m_vecAgents[i];
    while (!a.vecOut.empty()) {
        const ssize_t l = send(a.iFd, a.vecOut.data(), a.vecOut.size(), MSG_NOSIGNAL);
        // When the socket is full, the rest waits in vecOut and write readiness is watched, so
        // OnEvent flushes it later; once everything is sent only reads are watched.
        if (l < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return MfpModFd(m_pstMfp, a.iFd, MFP_EV_READ | MFP_EV_WRITE) == 0;
        if (l <= 0)
            return false;
        a.vecOut.erase(a.vecOut.begin(), a.vecOut.begin() + l);
    }
    return MfpModFd(m_pstMfp, a.iFd, MFP_EV_READ) == 0;
}

// ---- requests ----

bool CAgentSim::Send(uint32_t i, uint32_t ulCmd, const void* pRec, uint32_t ulRecSize,
                     State eWait) {
    tAgent& a = m_vecAgents[i];
    memset(m_aucHost, 0, kHeadLen);
    auto* pstHead = reinterpret_cast<tTulipHead*>(m_aucHost);
    auto& st = pstHead->stTulipHead_V0;
    pstHead->ucStx = TULIP_STX;
    st.ulCmd = ulCmd;
    st.ulAgentId = a.ulAgentId;
    st.ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
    st.usSysID = SYS_ID::AGENT;
    st.ucReq = PROTO_REQ;
    st.ulAgentIp = a.ulSrcIp;
    st.ulSendTime = static_cast<uint32_t>(time(nullptr));
    // The sequence number and the session id i + 1 are what OnAnswer requires the answer to echo.
    st.ulSeq = ++a.ulSeq;
    st.ulSessId = i + 1;
    // The key request travels unencrypted because no session key exists yet; every later request
    // is encrypted with a.aucKey.
    st.ucEncrypt = ulCmd == CMD_CONN_INIT_SKEY ? 0 : 1;
    const tTulipCmdRecord* pstRow = TulipFindCmdRecord(ulCmd, PROTO_REQ);
    // The record must have exactly the size the command table lists for this request.
    if (pstRow == nullptr || ulRecSize != TulipCmdRecordSize(*pstRow)) {
        Fail(i, "pack");
        return false;
    }
    memcpy(m_aucHost + kHeadLen, pRec, ulRecSize);
    uint32_t ulLen = 0;
    if (m_codec.Pack(pstHead, a.aucKey, m_aucWire, sizeof m_aucWire, &ulLen) != 0) {
        Fail(i, "pack");
        return false;
    }
    a.vecOut.insert(a.vecOut.end(), m_aucWire, m_aucWire + ulLen);
    if (!Flush(i)) {
        Fail(i, "send");
        return false;
    }
    a.eState = eWait;
    a.ullDueMs = m_ullNowMs + m_stOpt.ulTimeoutMs;
    return true;
}

void CAgentSim::SendKey(uint32_t i) {
    tAgent& a = m_vecAgents[i];
    tInitSKeyReq stReq{};
    if (GenInitSKeyReq(m_stDh, m_sConnPubKey.c_str(), stReq, a.aucKey, a.bKeyOk) != 0) {
        Fail(i, "key");
        return;
    }
    Send(i, CMD_CONN_INIT_SKEY, &stReq, sizeof stReq, State::Wait201);
}

void CAgentSim::SendOrig(uint32_t i) {
    tAgent& a = m_vecAgents[i];
    tGetOrigCnfReq stReq{};
    stReq.ucMacLen = 6;
    const uint8_t aucMac[6] = {0x02,
                               0x00,
                               static_cast<uint8_t>(a.ulSrcIp >> 24),
                               static_cast<uint8_t>(a.ulSrcIp >> 16),
                               static_cast<uint8_t>(a.ulSrcIp >> 8),
                               static_cast<uint8_t>(a.ulSrcIp)};
    memcpy(stReq.acMac, aucMac, sizeof aucMac);
    stReq.ulIp = a.ulSrcIp;
    stReq.ulAgentId = a.ulAgentId;
    Send(i, CMD_ACNF_GET_ORIG_CONF, &stReq, sizeof stReq, State::Wait401);
}

void CAgentSim::SendConnList(uint32_t i) {
    tAgent& a = m_vecAgents[i];
    tRMAgentGetConnReq stReq{};
    stReq.ulAgentId = a.ulAgentId;
    stReq.ulIdcId = 1;
    stReq.ulConnSetId = 1;
    stReq.ulManaZoneId = 1;
    stReq.ulIp = a.ulTargetIp;
    stReq.usPort = a.usTargetPort;
    Send(i, CMD_RM_AGENT_GET_CONN, &stReq, sizeof stReq, State::Wait501);
}

void CAgentSim::SendHeartbeat(uint32_t i) {
    tAgent& a = m_vecAgents[i];
    // Send copies the record into m_aucHost before returning, so one static record serves every
    // agent.
    static tHeartBeatReq s_stReq;  // large; one shared scratch record
    memset(&s_stReq, 0, sizeof s_stReq);
    s_stReq.ulAgentId = a.ulAgentId;
    s_stReq.ulConnIp = a.ulTargetIp;
    s_stReq.ulAgentVer = kAgentVer;
    s_stReq.ulGlobalCnfVer = 1;
    s_stReq.ucProcStatus = 1;  // PROC_STU_NORMAL
    s_stReq.ucOSInfoLen = 5;
    memcpy(s_stReq.sOSInfo, "Linux", 5);
    s_stReq.ulRunMask = 1;
    s_stReq.ulIp = a.ulSrcIp;
    Send(i, CMD_ONLINE_HEARTBEAT, &s_stReq, sizeof s_stReq, State::Wait801);
}

void CAgentSim::FinishSelect(uint32_t i) {
    tAgent& a = m_vecAgents[i];
    // A bring-up completes here, at the first server or after moving to its master; the failure
    // count and the heartbeats-since-bring-up count start over.
    ++a.ulBringups;
    ++m_ullBringups;
    a.ucFailures = 0;
    a.ulHbSinceBringup = 0;
    a.bAtMaster = false;
    if (!a.bHasCnf) {
        tGetCnfReq stReq{};
        stReq.ulAgentId = a.ulAgentId;
        stReq.ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
        stReq.ulAgentVer = kAgentVer;
        Send(i, CMD_ACNF_GET_CONF, &stReq, sizeof stReq, State::Wait402);
        return;
    }
    Event(i, "normal", ",\"id\":" + std::to_string(a.ulAgentId));
    a.eState = State::Normal;
    a.ullDueMs = m_ullNowMs;  // the first heartbeat at once
}

// ---- answers ----

void CAgentSim::OnAnswer(uint32_t i, const uint8_t* puc, uint32_t ulLen) {
    tAgent& a = m_vecAgents[i];
    tTulipHead* pstPkt = nullptr;
    // The key is used only after the key answer was accepted; the key answer itself is unpacked
    // without one.
    const uint32_t ulRet = m_codec.Unpack(puc, ulLen, a.bKeyOk ? a.aucKey : nullptr, m_aucUnpacked,
                                          sizeof m_aucUnpacked, &pstPkt);
    if (ulRet != 0) {
        ++m_ullUnpackFail;
        Fail(i, "unreadable", ulRet);
        return;
    }
    const auto& st = pstPkt->stTulipHead_V0;
    // Indexed by the agent's state, giving the command whose answer that state awaits, so its
    // order must follow the State enumeration; states with 0 await no answer.
    static const uint32_t s_aulExpect[] = {0,
                                           0,
                                           CMD_CONN_INIT_SKEY,
                                           CMD_CONN_GET_LB_STATUS,
                                           CMD_ACNF_GET_ORIG_CONF,
                                           CMD_RM_AGENT_GET_CONN,
                                           CMD_ACNF_GET_CONF,
                                           0,
                                           CMD_ONLINE_HEARTBEAT};
    const uint32_t ulExpect = s_aulExpect[static_cast<int>(a.eState)];
    // An answer must respond to the last request sent on this link: same command, session id i + 1
    // and sequence number.
    if (st.ucReq != PROTO_RSP || st.ulCmd != ulExpect || st.ulSessId != i + 1 ||
        st.ulSeq != a.ulSeq) {
        Fail(i, "unexpected");
        return;
    }
    // The common response head right after the packet head carries the result; each nonzero code
    // is tallied by value for the stats line.
    const uint32_t ulResult = reinterpret_cast<const tTulipCommRspHead*>(pstPkt + 1)->ulRet;
    if (ulResult != 0) {
        ++m_mapErrors[ulResult];
        Fail(i, "refused", ulResult);
        return;
    }
    const uint8_t* pucRec = m_aucUnpacked + kRspBodyOff;
    switch (st.ulCmd) {
        case CMD_CONN_INIT_SKEY:
            a.bKeyOk = true;
            // At the master the key exchange is followed by the load query; at the first server,
            // by the original configuration request.
            if (a.bAtMaster) {
                const tGetLBStatusReq stReq{};
                Send(i, CMD_CONN_GET_LB_STATUS, &stReq, sizeof stReq, State::Wait202);
            } else
                SendOrig(i);
            return;
        case CMD_CONN_GET_LB_STATUS:
            // A nonzero value is treated as busy: the agent fails and starts over from the
            // configured server.
            if (reinterpret_cast<const tGetLBStatusRsp*>(pucRec)->ulValue != 0) {
                Fail(i, "busy");
                return;
            }
            FinishSelect(i);
            return;
        case CMD_ACNF_GET_ORIG_CONF: {
            a.ulAgentId = reinterpret_cast<const tGetOrigCnfRsp*>(pucRec)->stOrigCnf.ulAgentId;
            // A mismatch between the assigned id and the source address is only counted; the
            // bring-up goes on.
            if (a.ulAgentId != a.ulSrcIp)
                ++m_ullIdMismatch;
            Event(i, "id",
                  ",\"id\":" + std::to_string(a.ulAgentId) + ",\"id_text\":\"" +
                      IpText(a.ulAgentId) + "\"");
            SendConnList(i);
            return;
        }
        case CMD_RM_AGENT_GET_CONN: {
            const tConnAddr& stMaster =
                reinterpret_cast<const tRMAgentGetConnRsp*>(pucRec)->stMaster;
            if (stMaster.ulIp == a.ulTargetIp && stMaster.usPort == a.usTargetPort) {
                FinishSelect(i);
                return;
            }
            // A better server: close and bring the link up there.
            ++m_ullMasterMoves;
            Event(i, "master",
                  ",\"master\":\"" + IpText(stMaster.ulIp) + ":" + std::to_string(stMaster.usPort) +
                      "\"");
            // CloseLink raises ulLinkNo, which ends the OnReadable loop that still holds this
            // link's bytes.
            CloseLink(i);
            a.ulTargetIp = stMaster.ulIp;
            a.usTargetPort = stMaster.usPort;
            a.bAtMaster = true;
            StartConnect(i);
            return;
        }
        case CMD_ACNF_GET_CONF: {
            const auto* pstCnf = reinterpret_cast<const tGetCnfRsp*>(pucRec);
            a.bHasCnf = true;
            // The option overrides the server's interval; zero or above 1000 seconds falls back to
            // 30.
            a.ulHbSecs = m_stOpt.ulHbSecs != 0 ? m_stOpt.ulHbSecs : pstCnf->stCommon.ulValue1;
            if (a.ulHbSecs == 0 || a.ulHbSecs > 1000)
                a.ulHbSecs = 30;
            Event(i, "normal", ",\"id\":" + std::to_string(a.ulAgentId));
            a.eState = State::Normal;
            a.ullDueMs = m_ullNowMs;
            return;
        }
        case CMD_ONLINE_HEARTBEAT:
            ++a.ulHeartbeats;
            ++a.ulHbSinceBringup;
            ++m_ullHeartbeats;
            a.eState = State::Normal;
            // The next one an interval after this one was sent.
            a.ullDueMs = a.ullDueMs - m_stOpt.ulTimeoutMs + uint64_t{a.ulHbSecs} * 1000u;
            return;
        default:
            Fail(i, "unexpected");
    }
}

void CAgentSim::OnReadable(uint32_t i) {
    tAgent& a = m_vecAgents[i];
    uint8_t auc[MAX_PKG_LEN];
    const ssize_t l = recv(a.iFd, auc, sizeof auc, 0);
    // End of file or a hard error fails the link; EAGAIN, EWOULDBLOCK and EINTR just wait for the
    // next event.
    if (l == 0 || (l < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Fail(i, "closed");
        return;
    }
    if (l < 0)
        return;
    a.vecIn.insert(a.vecIn.end(), auc, auc + l);
    // An answer may close this link (and even open the next one): stop
    // reading the moment the link is no longer the one read from.
    // Descriptor numbers are reused at once, so links are told apart by number.
    const uint32_t ulLink = a.ulLinkNo;
    size_t nOff = 0;
    while (a.ulLinkNo == ulLink && a.vecIn.size() > nOff) {
        uint32_t ulPkg = 0;
        const uint8_t* puc = a.vecIn.data() + nOff;
        // Every packet must start with TULIP_STX; any other first byte means the stream is out of
        // step, and the link is dropped.
        if (puc[0] != TULIP_STX) {
            ++m_ullUnpackFail;
            Fail(i, "unframed");
            return;
        }
        if (a.vecIn.size() - nOff < kHeadLen)
            break;
        // The length from the head must exceed the head and fit MAX_PKG_LEN, or the link is
        // dropped.
        if (!TulipV5PkgLen(puc, kHeadLen, &ulPkg) || ulPkg <= kHeadLen || ulPkg > MAX_PKG_LEN) {
            ++m_ullUnpackFail;
            Fail(i, "unframed");
            return;
        }
        if (a.vecIn.size() - nOff < ulPkg)
            break;
        // The answer may close the link and clear vecIn; work on a copy.
        uint8_t aucPkg[MAX_PKG_LEN];
        memcpy(aucPkg, puc, ulPkg);
        nOff += ulPkg;
        OnAnswer(i, aucPkg, ulPkg);
    }
    // Consumed packets are removed only while the link is unchanged; a closed link has already
    // cleared vecIn.
    if (a.ulLinkNo == ulLink && nOff > 0)
        a.vecIn.erase(a.vecIn.begin(), a.vecIn.begin() + static_cast<ptrdiff_t>(nOff));
}

void CAgentSim::OnConnected(uint32_t i) {
    tAgent& a = m_vecAgents[i];
    int iErr = 0;
    socklen_t iLen = sizeof iErr;
    if (getsockopt(a.iFd, SOL_SOCKET, SO_ERROR, &iErr, &iLen) != 0 || iErr != 0) {
        Fail(i, "connect");
        return;
    }
    Event(i, "connected");
    SendKey(i);
}

void CAgentSim::OnEvent(int iFd, int iFlags) {
    if (iFd < 0 || static_cast<size_t>(iFd) >= m_vecFdToAgent.size() || m_vecFdToAgent[iFd] < 0)
        return;
    const uint32_t i = static_cast<uint32_t>(m_vecFdToAgent[iFd]);
    tAgent& a = m_vecAgents[i];
    // While connecting, any event means the connect finished or failed; OnConnected reads which
    // from SO_ERROR.
    if (a.eState == State::Connecting) {
        OnConnected(i);
        return;
    }
    // Pending output is flushed first, then reads and errors go to OnReadable, which also detects
    // a closed peer.
    if ((iFlags & MFP_EV_WRITE) != 0 && !a.vecOut.empty() && !Flush(i)) {
        Fail(i, "send");
        return;
    }
    if ((iFlags & (MFP_EV_READ | MFP_EV_ERROR)) != 0)
        OnReadable(i);
}

void CAgentSim::OnDue(uint32_t i) {
    tAgent& a = m_vecAgents[i];
    switch (a.eState) {
        case State::Idle:
            StartConnect(i);
            return;
        case State::Normal:
            SendHeartbeat(i);
            return;
        default:
            ++m_ullTimeouts;
            Fail(i, "timeout");
    }
}

// ---- the run ----

bool CAgentSim::GoalMet() const {
    if (m_stOpt.ulUntilHeartbeats == 0 && m_stOpt.ulUntilBringups == 0)
        return false;
    for (const tAgent& a : m_vecAgents) {
        if (a.ulHeartbeats < m_stOpt.ulUntilHeartbeats)
            return false;
        // With a bring-up goal, each agent also needs a heartbeat answered since its latest
        // bring-up.
        if (m_stOpt.ulUntilBringups != 0 &&
            (a.ulBringups < m_stOpt.ulUntilBringups || a.ulHbSinceBringup == 0))
            return false;
    }
    return true;
}

void CAgentSim::PrintStats(const char* pszEvent, bool bWithOk, bool bOk) {
    uint32_t ulConnected = 0, ulNormal = 0;
    for (const tAgent& a : m_vecAgents) {
        // A link still connecting is not counted, and a heartbeat in flight counts as normal.
        ulConnected += a.iFd >= 0 && a.eState != State::Connecting;
        ulNormal += a.eState == State::Normal || a.eState == State::Wait801;
    }
    std::string sErrors;
    for (const auto& st : m_mapErrors)
        sErrors += (sErrors.empty() ? "\"" : ",\"") + std::to_string(st.first) +
                   "\":" + std::to_string(st.second);
    printf(
        "{\"event\":\"%s\",\"ms\":%llu,\"agents\":%zu,\"connected\":%u,\"normal\":%u,"
        "\"bringups\":%llu,\"heartbeats\":%llu,\"reconnects\":%llu,\"timeouts\":%llu,"
        "\"unreadable\":%llu,\"id_mismatch\":%llu,\"master_moves\":%llu,\"errors\":{%s}%s}\n",
        pszEvent, static_cast<unsigned long long>(m_ullNowMs - m_ullStartMs), m_vecAgents.size(),
        ulConnected, ulNormal, static_cast<unsigned long long>(m_ullBringups),
        static_cast<unsigned long long>(m_ullHeartbeats),
        static_cast<unsigned long long>(m_ullReconnects),
        static_cast<unsigned long long>(m_ullTimeouts),
        static_cast<unsigned long long>(m_ullUnpackFail),
        static_cast<unsigned long long>(m_ullIdMismatch),
        static_cast<unsigned long long>(m_ullMasterMoves), sErrors.c_str(),
        bWithOk ? (bOk ? ",\"ok\":true" : ",\"ok\":false") : "");
    fflush(stdout);
}

int CAgentSim::Run(volatile int* pbStop) {
    // The loop ends on the stop flag, the duration or a met goal, checked in that order before
    // each turn.
    const uint64_t ullEnd = m_ullStartMs + uint64_t{m_stOpt.ulDurationSecs} * 1000u;
    uint64_t ullNextStats = m_ullStartMs + uint64_t{m_stOpt.ulStatsSecs} * 1000u;
    const bool bGoal = m_stOpt.ulUntilHeartbeats != 0 || m_stOpt.ulUntilBringups != 0;
    bool bMet = false;
    while (*pbStop == 0 && m_ullNowMs < ullEnd && !(bMet = GoalMet())) {
        // Each ready descriptor is handled with a fresh NowMs, so due times set while handling it
        // start from the real moment.
        if (MfpWaitForFd(m_pstMfp, kLoopWaitMs) == 0) {
            int iIdx = 0, iFlags = 0, iFd;
            while ((iFd = MfpGetReadyFd(m_pstMfp, &iIdx, &iFlags)) >= 0) {
                m_ullNowMs = NowMs();
                OnEvent(iFd, iFlags);
            }
        }
        m_ullNowMs = NowMs();
        for (uint32_t i = 0; i < m_vecAgents.size(); ++i) {
            if (m_vecAgents[i].ullDueMs <= m_ullNowMs)
                OnDue(i);
        }
        if (m_stOpt.ulStatsSecs != 0 && m_ullNowMs >= ullNextStats) {
            ullNextStats += uint64_t{m_stOpt.ulStatsSecs} * 1000u;
            PrintStats("stats", false, false);
        }
    }
    PrintStats("done", bGoal, bMet);
    // Exit status 1 only when a goal was set and not met.
    return bGoal && !bMet ? 1 : 0;
}
