// Shared by the connection tests: a private log read back by the tests, the
// framework clocks under test control, and a scripted server peer on a
// loopback socket that the agent's real socket framework connects to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent/conn/conn_deps.h"
#include "peer_wire.h"
#include "sa_test/log_capture.h"
#include "socket_framework/srv_framework.h"

namespace conntest {

// The agent log, read back by the tests (the suite's capture).
using satest::LogCount;
using satest::LogHas;
using satest::MarkLog;

// Framework clocks: session milliseconds and request API seconds.
void SetNowMs(int64_t iMs);
void AdvanceMs(int64_t iMs);
void SetNowSec(uint32_t ulSec);
uint32_t NowSec();
// Directory private to the test process.
const std::string& TestDir();

// Test session key (also installed as the agent's key by LinkTest).
extern const uint8_t TEST_SKEY[16];

// The agent's framework with the server link (name 1) to a loopback peer.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs framework iterations until fnDone() or the deadline.
    bool Pump(const std::function<bool()>& fnDone, int iTimeoutMs = 3000);
    // Waits for the link and accepts it on the peer side.
    bool Connect();
    // A new framework whose link is made at once (the framework itself
    // reconnects only after some seconds).
    bool Restart();
    void StartFramework();
    // Reads the next request the agent sent; false when none arrives in time.
    bool ReadReq(tPeerReq* pstReq, int iTimeoutMs = 3000);
    // True when nothing arrives within a short wait.
    bool NoReq(int iWaitMs = 100);
    // Answers a request: common response head with ulRet, then the record
    // (encrypted unless the command is 201). Waits until the agent handled it.
    bool Respond(const tPeerReq& stReq, uint32_t ulRet, const void* pRec = nullptr,
                 uint32_t ulSeq = UINT32_MAX);
    // True once the peer sees the link closed.
    bool PeerClosed(int iTimeoutMs = 3000);

    int m_iListenFd = -1;
    int m_iPeerFd = -1;
    uint16_t m_usPort = 0;
    LogFile m_stFwLog{};
    std::vector<uint8_t> m_vPending;
};

// Callback counters of the framework under test.
extern int g_iHandled;
extern int g_iCloses;
extern int g_iConnects;
// Runs while a parsed response is held, where the service it wakes would read
// it (tests without such a service read it here).
extern std::function<void()> g_fnWhileRspHeld;

}  // namespace conntest
