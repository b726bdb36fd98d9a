// The plugin tests: this process plays the agent (its real package callbacks,
// dispatch, services and plugin manager over the socket framework, with the
// plugin listeners in a temporary base directory), a scripted connection
// server on a loopback socket, and local clients; the plugins are the sample
// plugins, installed as "<base>/plugins/sapNNNN" and started by the agent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/conn/conn_deps.h"
#include "agent/conn/net_data_compressor.h"
#include "agent/conn/tests/peer_wire.h"
#include "sa_test/log_capture.h"
#include "sa_test/test_clock.h"
#include "socket_framework/srv_framework.h"

namespace plugintest {

// The agent log, read back by the tests (the suite's capture).
using satest::LogHas;
using satest::MarkLog;
const std::string& BaseDir();
const std::string& OutDir();  // where the sample plugins print
// The agent's descriptor of the local client it accepted last, and how many
// it accepted in all.
int LastAcceptedFd();
int Accepts();

using conntest::tPeerReq;

class PlugInTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Moves the test's clocks on by ulSecs: the host's (and with it the agent
    // clock, unless a server base is set) and the monotonic one. Both start
    // at fixed times (satest::TestClock) in every test.
    static void PassSecs(uint32_t ulSecs);

    // Framework iterations until fn() holds or the deadline passes.
    bool Pump(const std::function<bool()>& fn, int iTimeoutMs = 5000);
    bool ReadReq(tPeerReq* pstReq, int iTimeoutMs = 5000);
    // Reads requests until one of ulCmd arrives (others are dropped).
    bool ReadCmd(uint32_t ulCmd, tPeerReq* pstReq, int iTimeoutMs = 5000);
    bool Respond(const tPeerReq& stReq, uint32_t ulRet, const void* pRec = nullptr);
    // An encrypted server request of raw body bytes (1001).
    bool SendServerReq(uint32_t ulCmd, uint32_t ulPluginId, const std::string& sBody);
    bool SendPeer(const std::vector<uint8_t>& vPkt);

    // Copies a sample plugin to "<base>/plugins/sap<id>", puts it in the
    // configuration with its digest (or sMd5 when given) and the limits.
    void Install(uint32_t ulId, const char* pszBin, const std::string& sMd5 = "",
                 uint32_t ulCpu = 1000, uint32_t ulMem = 1000);
    // What the sample plugin of an id printed.
    std::string PluginOut(uint32_t ulId) const;
    bool WaitOut(uint32_t ulId, const std::string& sText, int iTimeoutMs = 5000);
    bool WaitStatus(uint32_t ulId, uint32_t ulStatus, int iTimeoutMs = 5000);

    // A local client of a listener socket file; -1 on failure.
    int Client(const char* pszPath);
    bool IsAlive(int iPid) const;

    std::optional<satest::TestClock> m_oClock;
    int m_iListenFd = -1;
    int m_iPeerFd = -1;
    std::vector<uint8_t> m_vPending;
    std::vector<int> m_vFds;
    std::vector<int> m_vChildren;  // processes the test started itself
};

// V5 and old plugin packages in wire form.
std::string V5Req(uint32_t ulCmd, uint32_t ulPluginId, const std::string& sBody,
                  uint32_t ulSeq = 1);
std::string HbBody(uint32_t ulPid, uint32_t ulTime);
std::string OldMsg(uint32_t ulPluginId, uint16_t usType, const std::string& sBody,
                   uint16_t usFuncId = 0);
std::string FileMd5(const std::string& sPath);
// The content of a data record as the plugin gave it (uncompressed).
std::string Content(const tDPRpData& stData);

}  // namespace plugintest
