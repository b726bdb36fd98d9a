// The agent against a test server that drops, refuses, misbehaves or
// answers heartbeats with actions: it stays up and gets back to normal.
#include <gtest/gtest.h>

#include "e2e_env.h"
#include "sa_test/files.h"

namespace e2e {
namespace {

size_t Occurrences(const std::string& sText, const std::string& sWhat) {
    size_t n = 0;
    for (size_t ul = sText.find(sWhat); ul != std::string::npos; ul = sText.find(sWhat, ul + 1))
        ++n;
    return n;
}

// Waits until the log holds sWhat at least n times.
bool LogHasTimes(const Agent& agent, const std::string& sWhat, size_t n, Ms timeout) {
    return WaitFor([&] { return Occurrences(agent.Log(), sWhat) >= n; }, timeout);
}

TEST(E2eFaults, DropInTheNormalStateReconnectsWithTheSameId) {
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.13.10", {"--drop-on", "801", "--misbehave-limit", "1"}));
    Agent agent;
    ASSERT_TRUE(agent.Start({"127.0.13.10"}));
    ASSERT_TRUE(srv.WaitPkt([](const Json& j) { return j["cmd"] == 801 && j["answer"] == "drop"; },
                            Ms(10000)));
    ASSERT_TRUE(
        agent.LogHas("agent ulProcStatus turn from 1 to 2(PROC_STU_LB_SELECTING)", Ms(5000)));
    ASSERT_TRUE(LogHasTimes(agent, kNormal, 2, Ms(15000)));
    ASSERT_TRUE(srv.WaitPkt([](const Json& j) { return j["cmd"] == 801 && j["answer"] == "ok"; },
                            Ms(5000)));
    // Every id answer, before and after the drop, gives the same id, and the
    // configuration file keeps it.
    const std::vector<Json> vec401 = srv.PktsOf(401);
    ASSERT_FALSE(vec401.empty());
    const uint32_t ulId = vec401[0]["agent_id"].get<uint32_t>();
    for (const Json& j : vec401) EXPECT_EQ(ulId, j["agent_id"].get<uint32_t>());
    EXPECT_NE(std::string::npos, satest::ReadAll(agent.File("zuzazevu/brisca-agent-v5.cnf"))
                                     .find("ulAgentId\t\t" + std::to_string(ulId) + "\n"));
    EXPECT_EQ(0, agent.Term());
}

// A refused id request: the first state timeout may ask once more, then
// the request rests (600 s) while further state timeouts pass.
TEST(E2eFaults, RefusedIdRequestIsNotRepeatedSoon) {
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.13.11", {"--error", "401=40010"}));
    Agent agent;
    ASSERT_TRUE(agent.Start({"127.0.13.11"}));
    const auto fnRefused = [](const Json& j) { return j["cmd"] == 401 && j["answer"] == "error"; };
    ASSERT_TRUE(srv.WaitPkt(fnRefused, Ms(10000)));
    ASSERT_TRUE(
        agent.LogHas("QueryGetOrigCnfResult fail, iResult[40010] != 0. wait retry", Ms(5000)));
    srv.WaitPkt(fnRefused, Ms(3000));  // the one allowed repeat
    const std::string kTimeout = "OnTimeout, stat: 1004";
    const size_t nTimeouts = Occurrences(agent.Log(), kTimeout);
    const size_t n401 = srv.PktsOf(401, Ms(0)).size();
    ASSERT_TRUE(LogHasTimes(agent, kTimeout, nTimeouts + 2, Ms(8000)));
    EXPECT_EQ(n401, srv.PktsOf(401).size());
    EXPECT_TRUE(agent.Running());
    EXPECT_EQ(0, agent.Term());
}

struct LogCase {
    int iAddr;  // the server is 127.0.13.<iAddr>
    const char* pszName;
    Args vecServer;
    const char* pszLog;
};

void PrintTo(const LogCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

// Starts the case's server on 127.0.13.<iAddr> and an agent that knows only it.
void StartCase(const LogCase& c, Server* pSrv, Agent* pAgent) {
    ASSERT_TRUE(pSrv->Start("127.0.13." + std::to_string(c.iAddr), c.vecServer));
    ASSERT_TRUE(pAgent->Start({pSrv->Ip()}));
}

class E2eHeartbeatAnswer : public ::testing::TestWithParam<LogCase> {};

// Each heartbeat answer the agent must act on, and the line it logs.
TEST_P(E2eHeartbeatAnswer, IsLogged) {
    const LogCase& c = GetParam();
    Server srv;
    Agent agent;
    ASSERT_NO_FATAL_FAILURE(StartCase(c, &srv, &agent));
    ASSERT_TRUE(srv.WaitCmd(801, Ms(10000)));
    EXPECT_TRUE(agent.LogHas(c.pszLog, Ms(5000)));
    EXPECT_TRUE(agent.Running());
    EXPECT_EQ(0, agent.Term());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, E2eHeartbeatAnswer,
    ::testing::Values(
        LogCase{20,
                "DiscardAboveAHundred",
                {"--hb-discard", "250"},
                "recv direct discard action hb. ulDiscardPercent[100]"},
        LogCase{23, "UpdateAction", {"--hb-update", "7"}, "need update global cnf. old cnf["},
        LogCase{21, "OldServerTime", {"--svr-time", "1000"}, "unvalid server time"},
        LogCase{22, "ServerTimeAtTheLimit", {"--svr-time", "1429200000"}, "unvalid server time"}),
    [](const auto& info) { return std::string(info.param.pszName); });

class E2eMisbehaviour : public ::testing::TestWithParam<LogCase> {};

// The server answers nonsense a few times: a framed answer that does not
// decrypt is dropped and the request resent; bytes that are no package
// close the link. Either way the agent is normal once the server behaves.
TEST_P(E2eMisbehaviour, AgentRecovers) {
    const LogCase& c = GetParam();
    Server srv;
    Agent agent;
    ASSERT_NO_FATAL_FAILURE(StartCase(c, &srv, &agent));
    ASSERT_TRUE(agent.LogHas(c.pszLog, Ms(10000)));
    ASSERT_TRUE(agent.LogHas(kNormal, Ms(15000)));
    ASSERT_TRUE(srv.WaitCmd(801, Ms(5000)));
    EXPECT_EQ(0, agent.Term());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, E2eMisbehaviour,
    ::testing::Values(LogCase{30,
                              "GarbageIdAnswer",
                              {"--garbage", "401", "--misbehave-limit", "2"},
                              "call CNetMgr::UnpackTulipProtocol fail. ulRet["},
                      LogCase{31,
                              "RawGarbageKeyAnswer",
                              {"--garbage-raw", "201", "--misbehave-limit", "2"},
                              "close conn. iAddrName"}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A server that never answers heartbeats: the heartbeat times out and the
// agent stays up.
TEST(E2eFaults, SilentHeartbeatTimesOutAndTheAgentStaysUp) {
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.13.40", {"--silent", "801"}));
    Agent agent;
    ASSERT_TRUE(agent.Start({"127.0.13.40"}));
    ASSERT_TRUE(srv.WaitCmd(801, Ms(10000)));
    EXPECT_TRUE(agent.LogHas("CHeartBeatService finish . iErrCode: 15010", Ms(30000)));
    EXPECT_TRUE(agent.Running());
    EXPECT_EQ(0, agent.Term());
}

}  // namespace
}  // namespace e2e
