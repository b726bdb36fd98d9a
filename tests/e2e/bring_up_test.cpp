// Bring-up, heartbeats, the files the agent keeps and the move to the master,
// with the real daemon against the real test server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "e2e_env.h"
#include "sa_test/files.h"

namespace e2e {
namespace {

std::vector<uint32_t> Head(std::vector<uint32_t> vec, size_t n) {
    if (vec.size() > n)
        vec.resize(n);
    return vec;
}

off_t FileSize(const std::string& sPath) {
    struct stat st {};
    return stat(sPath.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(E2eBringUp, FirstStartLinksTakesAnIdBeatsAndExitsCleanly) {
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.13.1"));
    Agent agent;
    ASSERT_TRUE(agent.Start({"127.0.13.1"}));

    // Three heartbeats at the configured one-second interval.
    ASSERT_TRUE(srv.WaitCmd(801, Ms(10000)));
    ASSERT_TRUE(srv.WaitCmd(801, Ms(5000)));
    ASSERT_TRUE(srv.WaitCmd(801, Ms(5000)));
    // The bring-up; the start-up configuration update and the connection
    // list refresh of the normal state follow, mixed with the heartbeats.
    const std::vector<uint32_t> vecWant = {201, 401, 501, 402};
    EXPECT_EQ(vecWant, Head(srv.Cmds(), vecWant.size()));
    const std::vector<Json> vecHb = srv.PktsOf(801, Ms(0));
    ASSERT_GE(vecHb.size(), 3u);
    for (size_t i = 2; i < vecHb.size(); ++i) {
        const double dGap = vecHb[i]["t"].get<double>() - vecHb[i - 1]["t"].get<double>();
        EXPECT_GT(dGap, 0.5) << "heartbeat " << i;
        EXPECT_LT(dGap, 2.5) << "heartbeat " << i;
    }

    // The configuration update pending from the start runs once normal: the
    // id request and the configuration again.
    EXPECT_TRUE(agent.LogHas("start update global cnf.", Ms(1000)));
    const std::vector<uint32_t> vecAll = srv.Cmds();
    const auto it401 = std::find(vecAll.begin() + 4, vecAll.end(), 401u);
    EXPECT_NE(vecAll.end(), std::find(it401, vecAll.end(), 402u));
    EXPECT_TRUE(agent.LogHas(kLbOk, Ms(1000)));
    EXPECT_TRUE(agent.LogHas(kNormal, Ms(1000)));
    const std::vector<Json> vec401 = srv.PktsOf(401, Ms(0));
    ASSERT_FALSE(vec401.empty());
    const uint32_t ulId = vec401[0]["agent_id"].get<uint32_t>();
    EXPECT_NE(0u, ulId);
    EXPECT_NE(std::string::npos, satest::ReadAll(agent.File("zuzazevu/brisca-agent-v5.cnf"))
                                     .find("ulAgentId\t\t" + std::to_string(ulId) + "\n"));
    EXPECT_EQ(5212, FileSize(agent.File("zuzazevu/request_conn_set.cnf")));

    EXPECT_EQ(0, agent.Term());
    EXPECT_NE(std::string::npos,
              satest::ReadAll(agent.File("zuzazevu/brisca-agent-v5.tmp")).find("127.0.13.1"));
}

// The first server's 501 answer names the second as master. The built-in
// lists name only the first server; the answer leads the rebuilt route.
TEST(E2eBringUp, MovesToTheMasterNamedByTheFirstServer) {
    Server srvMaster;
    ASSERT_TRUE(srvMaster.Start("127.0.13.3"));
    Server srvFirst;
    ASSERT_TRUE(srvFirst.Start("127.0.13.2", {"--master", "127.0.13.3:9988"}));
    Agent agent;
    ASSERT_TRUE(agent.Start({"127.0.13.2"}, false));
    ASSERT_TRUE(srvFirst.WaitCmd(201, Ms(10000)));
    ASSERT_TRUE(srvFirst.WaitCmd(501, Ms(5000)));
    ASSERT_TRUE(agent.LogHas("ip 127.0.13.2 is close voluntarily, don't make fail flag", Ms(5000)));
    // The heartbeat timer runs in every state once the key and the id exist,
    // so an 801 may reach the master before its 402: wait for both.
    ASSERT_TRUE(srvMaster.WaitCmd(402, Ms(10000)));
    ASSERT_TRUE(srvMaster.WaitCmd(801, Ms(10000)));
    // Heartbeats may go out between the link's requests, so only the bring-up
    // requests are compared.
    std::vector<uint32_t> vecOnMaster = srvMaster.Cmds();
    vecOnMaster.erase(std::remove(vecOnMaster.begin(), vecOnMaster.end(), 801u), vecOnMaster.end());
    // The id is known: the load status instead of the id request.
    const std::vector<uint32_t> vecWant = {201, 202, 402};
    EXPECT_EQ(vecWant, Head(vecOnMaster, vecWant.size()));
    EXPECT_EQ(0, agent.Term());
    EXPECT_NE(std::string::npos,
              satest::ReadAll(agent.File("zuzazevu/brisca-agent-v5.tmp")).find("127.0.13.3"));
}

}  // namespace
}  // namespace e2e
