// tulip-conn-server against tulip-agent-sim, real processes on loopback.
// Every server of these tests listens on its own 127.0.12.x address at port
// 9988 and every simulator binds its own 127.12.x.y source addresses, so the
// tests can run side by side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sa_test/proc_json.h"

namespace {

using conn_test::Json;
using conn_test::Ms;
using conn_test::Proc;
using Args = std::vector<std::string>;

// The configuration file that every server in these tests answers 402 with.
const std::string kConf = std::string(CONN_SERVER_SRC_DIR) + "/remote_conf.json";

bool IsEvent(const Json& j, const char* pszEvent) {
    // The is_object check keeps value from being called on a line that is not an object.
    return j.is_object() && j.value("event", "") == pszEvent;
}

// Starts a server on addr:9988 and waits until it listens.
void StartServer(Proc* pSrv, const std::string& sAddr, Args vecMore = {}) {
    // Every server gets the same configuration, with the test's extra options after it.
    Args vec = {"-l", sAddr, "--conf", kConf};
    vec.insert(vec.end(), vecMore.begin(), vecMore.end());
    ASSERT_TRUE(pSrv->Start(CONN_SERVER_PATH, vec));
    // Waits up to ten seconds for the "listening" event before any simulator connects.
    ASSERT_TRUE(pSrv->WaitJson([](const Json& j) { return IsEvent(j, "listening"); }, Ms(10000)));
}

// The packet lines a server printed so far, after reading until it idles.
std::vector<Json> PacketLines(Proc* pSrv) {
    // A predicate that never matches makes WaitJson read output for the whole 300 ms, so lines the
    // server prints late are collected. Only lines with "cmd" describe packets.
    pSrv->WaitJson([](const Json&) { return false; }, Ms(300));
    std::vector<Json> vec;
    for (const Json& j : pSrv->Lines())
        if (j.contains("cmd"))
            vec.push_back(j);
    return vec;
}

std::vector<uint32_t> Cmds(const std::vector<Json>& vecPkts) {
    std::vector<uint32_t> vec;
    for (const Json& j : vecPkts) vec.push_back(j["cmd"].get<uint32_t>());
    return vec;
}

Json DoneLine(const Proc& sim) {
    for (const Json& j : sim.Lines())
        if (IsEvent(j, "done"))
            return j;
    // An empty object when the simulator printed no "done" line.
    return Json::object();
}

TEST(ConnServer, BringUpThenHeartbeatsAndTheIdIsTheAgentsAddress) {
    Proc srv;
    StartServer(&srv, "127.0.12.1");
    Proc sim;
    ASSERT_TRUE(sim.Start(AGENT_SIM_PATH,
                          {"-s", "127.0.12.1:9988", "--source-base", "127.12.1.7", "-v",
                           "--hb-interval", "1", "--until-heartbeats", "2", "--duration", "20"}));
    // The simulator stops after two heartbeats; exit code 0 means it reached that goal.
    ASSERT_EQ(0, sim.Wait(Ms(30000)));
    bool bId = false;
    for (const Json& j : sim.Lines())
        if (j.value("what", "") == "id")
            bId = j["id_text"] == "127.12.1.7" && j["id"] == 0x7F0C0107u;
    EXPECT_TRUE(bId) << "no id event equal to the agent's address";
    EXPECT_EQ(0u, DoneLine(sim)["id_mismatch"].get<uint32_t>());

    const std::vector<Json> vecPkts = PacketLines(&srv);
    // Key exchange, 401, 501 and 402, then two heartbeats. Later packets are cut off because the
    // simulator may send more before it exits.
    const std::vector<uint32_t> vecWant = {201, 401, 501, 402, 801, 801};
    std::vector<uint32_t> vecGot = Cmds(vecPkts);
    ASSERT_GE(vecGot.size(), vecWant.size());
    vecGot.resize(vecWant.size());
    EXPECT_EQ(vecWant, vecGot);
    for (const Json& j : vecPkts) {
        EXPECT_EQ("ok", j["answer"]) << j.dump();
        EXPECT_EQ(j["cmd"], j["head"]["ulCmd"]);
        EXPECT_EQ("127.12.1.7", j["peer"].get<std::string>().substr(0, 10));
        // Only the key exchange travels in clear.
        EXPECT_EQ(j["cmd"] == 201 ? 0 : 1, j["head"]["ucEncrypt"].get<int>()) << j.dump();
        EXPECT_TRUE(j.contains("body")) << j.dump();
    }
    // vecPkts[1] is the 401 request, given the order checked above.
    EXPECT_EQ(0x7F0C0107u, vecPkts[1]["body"]["ulIp"].get<uint32_t>());
    EXPECT_EQ("127.12.1.7", vecPkts[1]["agent_id_text"]);
    EXPECT_EQ(0, srv.Stop());
}

TEST(ConnServer, MasterElsewhereMovesTheAgentThere) {
    Proc master;
    StartServer(&master, "127.0.12.3");
    Proc first;
    // The first server names the other one as the master in its 501 answer.
    StartServer(&first, "127.0.12.2", {"--master", "127.0.12.3:9988"});
    Proc sim;
    ASSERT_TRUE(sim.Start(AGENT_SIM_PATH,
                          {"-s", "127.0.12.2:9988", "--source-base", "127.12.2.1", "--hb-interval",
                           "1", "--until-heartbeats", "1", "--duration", "20"}));
    ASSERT_EQ(0, sim.Wait(Ms(30000)));
    EXPECT_EQ(1u, DoneLine(sim)["master_moves"].get<uint32_t>());
    EXPECT_EQ((std::vector<uint32_t>{201, 401, 501}), Cmds(PacketLines(&first)));
    const std::vector<uint32_t> vecAtMaster = Cmds(PacketLines(&master));
    ASSERT_GE(vecAtMaster.size(), 4u);
    // At the master the agent sends 202 where the first server saw 401, then its configuration
    // request and a heartbeat.
    EXPECT_EQ((std::vector<uint32_t>{201, 202, 402, 801}),
              std::vector<uint32_t>(vecAtMaster.begin(), vecAtMaster.begin() + 4));
}

// Each misbehaviour acts once (--misbehave-limit 1); the simulated agent
// sees it, reconnects and still reaches its heartbeat.
TEST(ConnServer, MisbehaviourIsSeenAndTheAgentRecovers) {
    struct Case {
        Args vecSrv;
        uint32_t ulCmd;
        const char* pszAnswer;
        const char* pszSimCounter;  // a counter of the simulator that must have moved
    };
    // Each case pairs a server option with the command it hits, the answer label the server logs
    // and the simulator counter that must move. --drop-after 2 hits 401 because 201 is the first
    // packet.
    const Case astCases[] = {
        {{"--drop-after", "2"}, 401, "drop", "reconnects"},
        {{"--drop-on", "501"}, 501, "drop", "reconnects"},
        {{"--silent", "402"}, 402, "silent", "timeouts"},
        {{"--error", "401=40010"}, 401, "error", "errors"},
        {{"--garbage", "801"}, 801, "garbage", "unreadable"},
        {{"--garbage-raw", "201"}, 201, "garbage-raw", "unreadable"},
    };
    int k = 0;
    for (const Case& c : astCases) {
        ++k;
        SCOPED_TRACE(c.vecSrv[0]);
        // Case k uses server 127.0.12.(10+k) and source base 127.12.3.k, so no two cases share an
        // address.
        const std::string sAddr = "127.0.12." + std::to_string(10 + k);
        Args vecSrv = c.vecSrv;
        vecSrv.insert(vecSrv.end(), {"--misbehave-limit", "1"});
        Proc srv;
        StartServer(&srv, sAddr, vecSrv);
        Proc sim;
        ASSERT_TRUE(
            sim.Start(AGENT_SIM_PATH,
                      {"-s", sAddr + ":9988", "--source-base", "127.12.3." + std::to_string(k),
                       "--hb-interval", "1", "--until-heartbeats", "1", "--timeout-ms", "500",
                       "--reconnect-ms", "100", "--duration", "20"}));
        // --timeout-ms 500 lets the silent case time out quickly, and --reconnect-ms 100 brings
        // the agent back soon afterwards.
        EXPECT_EQ(0, sim.Wait(Ms(30000)));
        const Json jDone = DoneLine(sim);
        if (std::string(c.pszSimCounter) == "errors") {
            // The errors counter is keyed by the result code written as text.
            EXPECT_EQ(1u, jDone["errors"].value("40010", 0u)) << jDone.dump();
        } else {
            EXPECT_GE(jDone[c.pszSimCounter].get<uint32_t>(), 1u) << jDone.dump();
        }

        int iSeen = 0;
        for (const Json& j : PacketLines(&srv)) {
            if (j["answer"] != "ok") {
                ++iSeen;
                EXPECT_EQ(c.ulCmd, j["cmd"].get<uint32_t>());
                EXPECT_EQ(c.pszAnswer, j["answer"].get<std::string>());
                if (c.ulCmd == 401 && std::string(c.pszAnswer) == "error") {
                    EXPECT_EQ(40010u, j["ret"].get<uint32_t>());
                }
            }
        }
        // With --misbehave-limit 1, exactly one packet may carry an answer other than ok.
        EXPECT_EQ(1, iSeen);
    }
}

TEST(ConnServer, ManyAgentsComeBackAfterTheServerRestarts) {
    // One simulator process runs 200 agents, and --quiet stops the server from printing a line per
    // packet.
    const uint32_t ulAgents = 200;
    Proc srv;
    StartServer(&srv, "127.0.12.4", {"--quiet"});
    Proc sim;
    ASSERT_TRUE(sim.Start(AGENT_SIM_PATH,
                          {"-s", "127.0.12.4:9988", "--source-base", "127.12.4.1", "-n",
                           std::to_string(ulAgents), "--hb-interval", "1", "--until-bringups", "2",
                           "--reconnect-ms", "200", "--duration", "60"}));
    // Stops the server only after a stats line of the simulator reports all 200 agents as normal.
    ASSERT_TRUE(sim.WaitJson(
        [&](const Json& j) { return IsEvent(j, "stats") && j["normal"] == ulAgents; }, Ms(30000)));
    EXPECT_EQ(0, srv.Stop());
    Proc again;
    // The restarted server listens on the same address, so the agents come back to it.
    StartServer(&again, "127.0.12.4", {"--quiet"});
    ASSERT_EQ(0, sim.Wait(Ms(60000)));
    const Json jDone = DoneLine(sim);
    // The bring-ups must total at least twice the agents, 400.
    EXPECT_GE(jDone["bringups"].get<uint32_t>(), 2 * ulAgents);
    EXPECT_EQ(0u, jDone["id_mismatch"].get<uint32_t>());
    EXPECT_EQ(0u, jDone["unreadable"].get<uint32_t>());
}

TEST(ConnServer, RefusesBadOptionsBeforeListening) {
    // Each case must make the server exit before it prints anything.
    const Args astCases[] = {
        {"-l", "10.0.0.1"},               // loopback only
        {"--master", "192.0.2.1:9988"},   // so is the master it names
        {"--error", "401"},               // no code
        {"--conf", "/nonexistent.json"},  // unreadable configuration
        {"--keys", "/nonexistent.txt"},
        {"--task", "sleep -t 5"},  // no task id
        {"--task", "7:"},          // no description
    };
    for (const Args& vec : astCases) {
        Proc srv;
        ASSERT_TRUE(srv.Start(CONN_SERVER_PATH, vec));
        const int iRet = srv.Wait(Ms(10000));
        // Exit status 1 or 2 counts as a refusal. The --conf and --keys cases pass the option
        // parser, which checks only that the key file name is non-empty, so their refusal comes
        // after parsing.
        EXPECT_TRUE(iRet == 1 || iRet == 2) << vec[0] << " gave " << iRet;
        // No output at all means the server never got as far as the listening event.
        EXPECT_TRUE(srv.Lines().empty()) << vec[0];
    }
}

}  // namespace
