// The real daemon in a temporary base directory with the test connection
// server and the sample V5 plugin as plugin 1001. The protected settings are
// sealed by the operator tool, exactly as an operator would: the run mode
// (by this host's memory size) and the environment identification decide
// whether the plugin starts, the run-mode report reaches the server, the
// sealed connection setting gives the agent its address, and core binding
// reaches the agent and the plugin it started.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "agent/digest.h"
#include "protect_test_env.h"
#include "sa_test/agent_base.h"
#include "sa_test/proc_json.h"

namespace {

using conn_test::Json;
using conn_test::Ms;
using conn_test::Proc;
using satest::ReadAll;
using satest::WriteAll;

constexpr uint32_t kRunModeTbl = 19407;

// This host's memory in whole GB (rounded down).
uint64_t HostMemGb() {
    FILE* pFile = fopen("/proc/meminfo", "r");
    unsigned long long ullKb = 0;
    if (pFile != nullptr) {
        if (fscanf(pFile, "MemTotal: %llu kB", &ullKb) != 1)
            ullKb = 0;
        fclose(pFile);
    }
    return ullKb >> 20;
}

// Settings that put this host in mode 0 with the given plugin list.
std::string Mode0Settings(const std::string& sPlugins) {
    const uint64_t ullGb = HostMemGb();
    return "version=5\nmode_0_max_mem=" + std::to_string(ullGb + 1) +
           "\nmode_1_max_mem=" + std::to_string(ullGb + 2) + "\nmode_0_plugins=" + sPlugins +
           "\nmode_1_plugins=1002\nmode_2_plugins=1002\n";
}

// One agent run: its base directory, the server and the agent.
class E2eRun {
public:
    // Lays out the base directory with the sample as plugin 1001 and a
    // fresh magic file made by the tool.
    E2eRun() { LayOut(); }

    void LayOut() {
        for (const char* psz : {"log", "plugins", "plugins/tmp", "zuzazevu"})
            mkdir(m_stDir.File(psz).c_str(), 0700);
        satest::InstallExe(SA_AGENT_BIN, m_stDir.File("brisca-agent"));
        satest::InstallExe(SAMPLE_V5_BIN, m_stDir.File("plugins/sap1001"));
        ASSERT_EQ(Tool({"magic", m_stDir.File("zuzazevu")}), 0);
    }

    int Tool(const std::vector<std::string>& vecArgs) {
        return protect_test::RunProgram(TULIP_SEAL_BIN, vecArgs, "/dev/null",
                                        m_stDir.File("tool.out"));
    }

    // The operator's way: plain text in, the tool seals it in zuzazevu.
    void Seal(const std::string& sName, const std::string& sText) {
        WriteAll(m_stDir.File("plain.txt"), sText);
        ASSERT_EQ(Tool({"encrypt", m_stDir.File("plain.txt"), m_stDir.File("zuzazevu/" + sName)}),
                  0);
        unlink(m_stDir.File("plain.txt").c_str());
    }

    // Starts the server (naming plugin 1001 with its digest) and the agent.
    void Start(const std::string& sIp) {
        satest::LayOutBase(m_stDir, sIp);
        const std::string sPlugin = ReadAll(SAMPLE_V5_BIN);
        char szMd5[33] = {};
        ASSERT_TRUE(Md5Hex(sPlugin.data(), sPlugin.size(), szMd5));
        const std::string sConf = m_stDir.File("remote_conf.json");
        WriteAll(sConf, satest::PluginRemoteConf(szMd5, 5));
        ASSERT_TRUE(m_stServer.Start(CONN_SERVER_BIN, {"-l", sIp, "--conf", sConf}));
        ASSERT_TRUE(m_stServer.WaitJson(
            [](const Json& j) { return j.value("event", "") == "listening"; }, Ms(10000)));
        setenv("SAMPLE_PLUGIN_OPTS_1001", "-r 0 -b 1", 1);
        setenv("SAMPLE_PLUGIN_LOG", m_stDir.Path().c_str(), 1);
        ASSERT_TRUE(m_stAgent.Start(m_stDir.File("brisca-agent"), {"-n"}));
    }

    bool AgentLogHas(const std::string& sText, int iMs = 20000) {
        return m_stServer.PollWhileReading([&] { return Log().find(sText) != std::string::npos; },
                                           Ms(iMs));
    }

    bool ServerSaw(const std::function<bool(const Json&)>& fn, int iMs = 20000) {
        return m_stServer.Saw(fn, Ms(iMs));
    }

    // The run-mode record the server decoded, or null.
    Json RunModeReport() {
        Json jRec;
        ServerSaw([&](const Json& j) {
            if (!j.contains("oplog") || j["oplog"].value("type", 0u) != kRunModeTbl)
                return false;
            jRec = j["oplog"]["records"][0];
            return true;
        });
        return jRec;
    }

    std::string Log() const { return satest::AgentLog(m_stDir); }
    std::string File(const std::string& sName) const { return m_stDir.File(sName); }

private:
    // Declared first, removed last: the processes stop before their files go.
    satest::TempDir m_stDir{"sa_runmode_e2e"};
    Proc m_stServer;
    Proc m_stAgent;
};

TEST(RunModeE2eTest, RunModeByMemorySizeAdmitsThePluginAndIsReported) {
    E2eRun r;
    r.Seal("run_mode.sig", Mode0Settings("1001,1003"));
    r.Start("127.0.103.1");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(r.AgentLogHas("plugin id[1001] become normal."));
    const Json jRec = r.RunModeReport();
    ASSERT_TRUE(jRec.is_object());
    EXPECT_EQ(jRec["usMode"], 0);
    EXPECT_EQ(jRec["usState"], 0);
    EXPECT_EQ(jRec["ullVersion"], 5);
    EXPECT_EQ(jRec["szPluginList"], "1001,1003,");
    EXPECT_EQ(jRec["ullMemKb"].get<uint64_t>() >> 20, HostMemGb());
    // Nothing of the protected settings reaches the log.
    EXPECT_EQ(r.Log().find("mode_0_plugins"), std::string::npos);
}

TEST(RunModeE2eTest, RunModeWithoutThePluginRefusesIt) {
    E2eRun r;
    r.Seal("run_mode.sig", Mode0Settings("1002"));
    r.Start("127.0.103.2");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(r.AgentLogHas("RunPlugIn fail. ulRet[15054], PlugInId[1001]"));
    const Json jRec = r.RunModeReport();
    ASSERT_TRUE(jRec.is_object());
    EXPECT_EQ(jRec["szPluginList"], "1002,");
    EXPECT_EQ(r.Log().find("plugin id[1001] become normal"), std::string::npos);
}

TEST(RunModeE2eTest, TamperedRunModeFallsBackToTheDefaultMode) {
    E2eRun r;
    r.Seal("run_mode.sig", Mode0Settings("1002"));
    std::string s = ReadAll(r.File("zuzazevu/run_mode.sig"));
    s[s.size() / 2] ^= 0x10;
    WriteAll(r.File("zuzazevu/run_mode.sig"), s);
    r.Start("127.0.103.3");
    ASSERT_FALSE(HasFatalFailure());
    // The default mode holds 1001 to 1018: the plugin runs.
    ASSERT_TRUE(r.AgentLogHas("plugin id[1001] become normal."));
    const Json jRec = r.RunModeReport();
    ASSERT_TRUE(jRec.is_object());
    EXPECT_EQ(jRec["usMode"], 2);
    EXPECT_EQ(jRec["usState"], 2);
}

TEST(RunModeE2eTest, IdentifiedEnvironmentDecidesThePlugins) {
    struct tCase {
        const char* pszIp;
        const char* pszLogic;
        const char* pszPattern;  // over the agent's own configuration file
        const char* pszPlugin;
        bool bStarts;
    };
    const tCase astCases[] = {
        {"127.0.103.10", "ALL_AND", "ulLogLevel", "sap1001", true},
        {"127.0.103.11", "ALL_OR", "ulLogLevel", "sap1002", false},
        // Not identified (the pattern fails): no restriction.
        {"127.0.103.12", "ALL_AND", "no-such-text", "sap1002", true},
    };
    for (const tCase& c : astCases) {
        E2eRun r;
        const std::string sXml = std::string("<agent_conf><envs><env name=\"test\" logic=\"") +
                                 c.pszLogic + "\"><files><file name=\"" +
                                 r.File("zuzazevu/brisca-agent-v5.cnf") + "\" regex=\"" +
                                 c.pszPattern + "\"/><file name=\"" + r.File("brisca-agent") +
                                 "\" regex=\"\"/></files><plugins><plugin name=\"" + c.pszPlugin +
                                 "\"/></plugins></env></envs></agent_conf>";
        r.Seal("sp_env.sig", sXml);
        r.Start(c.pszIp);
        ASSERT_FALSE(HasFatalFailure());
        if (c.bStarts)
            EXPECT_TRUE(r.AgentLogHas("plugin id[1001] become normal.")) << c.pszIp;
        else
            EXPECT_TRUE(r.AgentLogHas("RunPlugIn fail. ulRet[15053], PlugInId[1001]")) << c.pszIp;
    }
}

TEST(RunModeE2eTest, SealedConnSettingGivesTheAgentItsAddress) {
    E2eRun r;
    r.Seal("conn.sig", "ip=10.103.0.7\nmac=02:00:00:67:00:07\n");
    r.Start("127.0.103.20");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(r.ServerSaw([](const Json& j) {
        return j.value("cmd", 0u) == 401u && j.value("req", 0u) == 1 &&
               j["body"].value("ulIp", 0u) == 0x0A670007u;
    }));
    EXPECT_TRUE(r.AgentLogHas("get config addr. ip:10.103.0.7, mac:02:00:00:67:00:07"));
    EXPECT_FALSE(satest::Exists(r.File("zuzazevu/conn.sig.tmp")));
}

TEST(RunModeE2eTest, CoreBindingReachesTheAgentAndItsPlugin) {
    E2eRun r;
    cpu_set_t stMine;
    ASSERT_EQ(sched_getaffinity(0, sizeof(stMine), &stMine), 0);
    int iCore = 0;
    while (!CPU_ISSET(iCore, &stMine)) ++iCore;
    WriteAll(r.File("zuzazevu/bind_core.cfg"),
             "type=bind\nbind_core=" + std::to_string(iCore) + "\n");
    r.Start("127.0.103.30");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(r.AgentLogHas("load bind core success"));
    ASSERT_TRUE(r.AgentLogHas("plugin id[1001] become normal."));
    const int iAgentPid = atoi(ReadAll(r.File("brisca-agent.pid")).c_str());
    unsigned int uiPluginPid = 0;
    const std::string sOut = ReadAll(r.File("sap1001.out"));
    ASSERT_EQ(sscanf(sOut.c_str(), "plugin 1001 pid %u", &uiPluginPid), 1) << sOut;
    for (int iPid : {iAgentPid, static_cast<int>(uiPluginPid)}) {
        ASSERT_GT(iPid, 1);
        cpu_set_t st;
        ASSERT_EQ(sched_getaffinity(iPid, sizeof(st), &st), 0) << iPid;
        EXPECT_EQ(CPU_COUNT(&st), 1) << iPid;
        EXPECT_TRUE(CPU_ISSET(iCore, &st)) << iPid;
    }
}

}  // namespace
