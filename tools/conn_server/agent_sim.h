// tulip-agent-sim: many simulated agents in one process, one epoll loop.
// Each agent binds its own loopback source address (its agent id is that
// address), runs the bring-up of a real agent (201 with a fresh
// Diffie-Hellman key pair, 401, 501, moving to the master it names (201, 202
// there), 402 once) and then a heartbeat (801) every interval; a lost link,
// a refusal, an unreadable or late answer closes the link and the agent
// reconnects after a jittered delay that doubles with every failure in a row
// (up to 16 times), from the first server again. Without the back-off a
// server that falls behind is buried: every late answer brings a new key
// exchange on top.
//
// The socket framework keeps one outgoing link per name and at most 500, so
// the simulator uses its multiplexer (Mfp) directly and frames the streams
// itself with the protocol library. Per agent it keeps about 200 bytes plus
// what a partial packet needs; timers are a scan of all agents per loop
// iteration (a few microseconds per thousand agents).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/key/dh_mgr.h"
#include "socket_framework/mfp.h"
#include "util/tulip_head.h"
#include "util/tulip_peer_codec.h"
#include "util/tulip_records.h"

struct tSimOptions {
    uint32_t ulSvrIp = 0x7F000001;  // 127.0.0.1
    uint16_t usSvrPort = 9988;
    uint32_t ulAgents = 1;
    uint32_t ulSrcBase = 0x7F010001;  // 127.1.0.1: agent i binds base + i
    uint32_t ulHbSecs = 0;            // 0: the interval of the 402 answer
    uint32_t ulDurationSecs = 60;     // the run always ends
    uint32_t ulUntilHeartbeats = 0;   // end once every agent has this many
    uint32_t ulUntilBringups = 0;     // ... this many bring-ups and a heartbeat after the last
    uint32_t ulTimeoutMs = 2000;      // an answer later than this closes the link
    uint32_t ulReconnectMs = 1000;    // first reconnect delay, plus up to as much jitter
    uint32_t ulRampMs = 0;            // first connections spread over this time
    uint32_t ulStatsSecs = 1;
    bool bVerbose = false;  // a line per agent event
    std::string sKeyFile;
};

class CAgentSim {
public:
    CAgentSim() = default;
    CAgentSim(const CAgentSim&) = delete;
    CAgentSim& operator=(const CAgentSim&) = delete;
    ~CAgentSim();

    bool Init(const tSimOptions& stOpt, std::string* psErr);
    // Runs until the goal is met, the duration has passed or *pbStop is set.
    // Returns the process exit status: 0 when a goal was given and met, or
    // when none was given; 1 otherwise.
    int Run(volatile int* pbStop);

private:
    enum class State : uint8_t {
        Idle,
        Connecting,
        Wait201,
        Wait202,
        Wait401,
        Wait501,
        Wait402,
        Normal,
        Wait801
    };
    struct tAgent {
        int iFd = -1;
        State eState = State::Idle;
        bool bKeyOk = false;
        bool bHasCnf = false;
        bool bAtMaster = false;  // reconnected to the master a 501 answer named
        uint32_t ulSrcIp = 0;
        uint32_t ulTargetIp = 0;
        uint16_t usTargetPort = 0;
        uint32_t ulAgentId = 0;
        uint32_t ulSeq = 0;
        uint32_t ulLinkNo = 0;   // counts the links this agent opened
        uint8_t ucFailures = 0;  // failed links since the last bring-up: the back-off
        uint32_t ulHbSecs = 30;
        uint64_t ullDueMs = 0;  // connect, heartbeat or answer deadline
        uint8_t aucKey[16] = {};
        uint32_t ulBringups = 0;
        uint32_t ulHeartbeats = 0;
        uint32_t ulHbSinceBringup = 0;
        std::vector<uint8_t> vecIn;
        std::vector<uint8_t> vecOut;
    };

    void StartConnect(uint32_t i);
    void OnEvent(int iFd, int iFlags);
    void OnConnected(uint32_t i);
    void OnReadable(uint32_t i);
    void OnAnswer(uint32_t i, const uint8_t* puc, uint32_t ulLen);
    void OnDue(uint32_t i);
    bool Send(uint32_t i, uint32_t ulCmd, const void* pRec, uint32_t ulRecSize, State eWait);
    bool Flush(uint32_t i);
    void SendKey(uint32_t i);
    void SendOrig(uint32_t i);
    void SendConnList(uint32_t i);
    void SendHeartbeat(uint32_t i);
    void FinishSelect(uint32_t i);
    void CloseLink(uint32_t i);
    void Fail(uint32_t i, const char* pszWhy, uint32_t ulCode = 0);
    void Event(uint32_t i, const char* pszWhat, const std::string& sExtra = "");
    void PrintStats(const char* pszEvent, bool bWithOk, bool bOk);
    bool GoalMet() const;

    tSimOptions m_stOpt;
    std::string m_sConnPubKey;
    CDhMgr m_stDh;
    CTulipPeerCodec m_codec;
    MfpMng* m_pstMfp = nullptr;
    std::vector<tAgent> m_vecAgents;
    std::vector<int32_t> m_vecFdToAgent;
    uint64_t m_ullNowMs = 0;
    uint64_t m_ullStartMs = 0;
    uint8_t m_aucHost[MAX_PKG_LEN];
    uint8_t m_aucWire[MAX_PKG_LEN];
    uint8_t m_aucUnpacked[MAX_PKG_LEN];
    // Counters over all agents.
    uint64_t m_ullBringups = 0, m_ullHeartbeats = 0, m_ullReconnects = 0, m_ullTimeouts = 0;
    uint64_t m_ullUnpackFail = 0, m_ullIdMismatch = 0, m_ullMasterMoves = 0;
    std::map<uint32_t, uint64_t> m_mapErrors;  // result code of refusals -> count
};
