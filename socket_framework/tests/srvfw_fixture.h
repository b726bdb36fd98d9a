// A framework under test: real sockets in a temp directory and on loopback,
// the loop driven iteration by iteration, every callback recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/loop_clock.h"
#include "sa_test/sock_peer.h"
#include "sa_test/temp_dir.h"
#include "socket_framework/srv_framework.h"

namespace srvfw_test {

// Packages in these tests: a 4-byte big-endian total length, then the body.
constexpr int kHeadLen = 4;
std::string MakePkg(const std::string& sBody);
std::string MakeHead(uint32_t uiTotalLen);

// What the callbacks saw, and how they answer.
struct Recorder {
    std::vector<std::string> vPkgs;
    std::vector<tSocketContext*> vAccepted;
    std::vector<std::pair<int, std::string>> vCloses;  // name, reason ("<null>" for none)
    std::vector<int> vConnects;
    std::vector<int> vConnectErrors;
    std::vector<std::string> vUdp;
    int iLoops = 0;
    bool bRejectHead = false;  // heads starting with 0xFF are refused when set
};
extern Recorder* g_pRec;

// Temporary directories and the blocking client peers come from the shared
// test support.
using satest::FreeLoopbackPort;
using satest::PeerClosed;
using satest::TcpConnect;
using satest::TcpListen;
using satest::TempDir;
using satest::UnixConnect;
using satest::WriteAll;

tSocketDefine UnixDef(const std::string& sPath, int iName, int iHeadLen = kHeadLen);
tSocketDefine TcpDef(uint16_t usPort, int iName, int iHeadLen = kHeadLen);

class FwTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Init + Start with these definitions; the framework log goes to the temp dir.
    void Start(const std::vector<tSocketDefine>& vListen, int iMaxAccept,
               const std::vector<tSocketDefine>& vUdp = {},
               const std::vector<tSocketDefine>& vClt = {});
    // Runs loop iterations until bDone() or the deadline; true when done.
    bool Pump(const std::function<bool()>& bDone, int iTimeoutMs = 5000);
    std::string FwLog() const;
    // Starts on a UNIX listener and connects to it: the peer's descriptor,
    // with the accepted connection's context and user data; -1 on failure.
    int StartWithAcceptedPeer(tSocketContext** ppstCtx, char** ppUserInfo);

    TempDir m_oDir;
    LogFile m_stLog{};
    Recorder m_oRec;
};

}  // namespace srvfw_test
