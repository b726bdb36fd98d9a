// `brisca-ctl status` against the real daemon in a temporary base directory
// and the test connection server on 127.0.105.x: the JSON field by field and
// the exit code in each process state a test can reach (not running, looking
// for a server, accepted but not configured, normal with a plugin, stopped).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/digest.h"
#include "ctl_run.h"
#include "sa_test/agent_base.h"
#include "sa_test/proc_json.h"

namespace {

using conn_test::Json;
using conn_test::Ms;
using conn_test::Proc;
using satest::ReadAll;
using satest::TempDir;
using satest::WriteAll;

// A key no monitor segment of the host uses.
const std::string kShmKey = "0x5a7e0105";

using ctl_test::CtlResult;

CtlResult RunCtl(const std::string& sBase) {
    return ctl_test::RunCtl(sBase, kShmKey);
}

// Polls the command until its report satisfies fnWanted or 20 s pass.
bool WaitCtl(const std::string& sBase, const std::function<bool(const CtlResult&)>& fnWanted,
             CtlResult* pstLast) {
    for (int i = 0; i < 400; ++i) {
        *pstLast = RunCtl(sBase);
        if (fnWanted(*pstLast))
            return true;
        usleep(50 * 1000);
    }
    return false;
}

// One agent in its own base directory and its server.
struct Rig {
    // The base with the sample V5 plugin as 1001, named with its digest in
    // the server's configuration; then the server and the agent.
    void Start(const std::string& sIp, const std::vector<std::string>& vecServerOpts) {
        satest::LayOutBase(m_stDir, sIp);
        for (const char* psz : {"log", "plugins", "plugins/tmp"})
            mkdir(m_stDir.File(psz).c_str(), 0700);
        Install(SA_AGENT_BIN, "brisca-agent");
        Install(SAMPLE_V5_BIN, "plugins/sap1001");
        const std::string sPlugin = ReadAll(SAMPLE_V5_BIN);
        char szMd5[33] = {};
        ASSERT_TRUE(Md5Hex(sPlugin.data(), sPlugin.size(), szMd5));
        const std::string sConf = m_stDir.File("remote_conf.json");
        WriteAll(sConf, satest::PluginRemoteConf(szMd5, 1));
        std::vector<std::string> vecArgs = {"-l", sIp, "--conf", sConf};
        vecArgs.insert(vecArgs.end(), vecServerOpts.begin(), vecServerOpts.end());
        ASSERT_TRUE(m_stServer.Start(CONN_SERVER_BIN, vecArgs));
        ASSERT_TRUE(m_stServer.WaitJson(
            [](const Json& j) { return j.value("event", "") == "listening"; }, Ms(10000)));
        setenv("SAMPLE_PLUGIN_OPTS_1001", "-r 0 -b 1 -q", 1);
        ASSERT_TRUE(m_stAgent.Start(m_stDir.File("brisca-agent"), {"-n"}));
    }

    void Install(const char* pszFrom, const std::string& sTo) {
        const std::string sPath = m_stDir.File(sTo);
        WriteAll(sPath, ReadAll(pszFrom));
        chmod(sPath.c_str(), 0700);
    }

    TempDir m_stDir{"ctl_e2e"};
    Proc m_stServer;
    Proc m_stAgent;
};

TEST(CtlStatusE2e, NoAgentIsNotRunningWithExitThree) {
    TempDir stDir{"ctl_e2e"};
    const CtlResult st = RunCtl(stDir.Path());
    EXPECT_EQ(st.iExit, 3);
    ASSERT_TRUE(st.j.is_object());
    EXPECT_EQ(st.j["running"], false);
    EXPECT_TRUE(st.j["pid"].is_null());
    EXPECT_EQ(st.j["normal"], false);
    EXPECT_TRUE(st.j["monitor_attrs"].is_null());
    EXPECT_EQ(st.j["last_errors"], Json::array());
}

TEST(CtlStatusE2e, NormalAgentWithPluginReportsEveryFieldThenStopsAsNotRunning) {
    const std::string sIp = "127.0.105.11";
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.Start(sIp, {}));
    CtlResult st;
    ASSERT_TRUE(WaitCtl(
        rig.m_stDir.Path(),
        [](const CtlResult& r) {
            if (r.iExit != 0 || !r.j.contains("plugins") || r.j["plugins"].empty())
                return false;
            return r.j["plugins"][0]["status_name"] == "normal";
        },
        &st))
        << st.j.dump(2);
    const Json& j = st.j;
    EXPECT_EQ(j["running"], true);
    EXPECT_EQ(j["normal"], true);
    const pid_t iPid = j["pid"].get<pid_t>();
    EXPECT_GT(iPid, 0);
    EXPECT_EQ(j["status_file"], "fresh");
    EXPECT_LE(j["status_file_age"].get<int>(), 60);
    EXPECT_EQ(j["proc_status"], 1);
    EXPECT_EQ(j["proc_status_name"], "PROC_STU_NORMAL");
    EXPECT_GE(j["state_seconds"].get<int>(), 0);
    EXPECT_LT(j["state_seconds"].get<int>(), 60);
    // The id the server gave in its 401 answer.
    Json j401;
    ASSERT_TRUE(rig.m_stServer.WaitJson(
        [](const Json& jl) { return jl.value("cmd", 0u) == 401 && jl.contains("agent_id"); },
        Ms(5000), &j401));
    EXPECT_EQ(j["agent_id"], j401["agent_id"]);
    EXPECT_EQ(j["config_received"], true);
    EXPECT_EQ(j["link"]["connected"], true);
    EXPECT_EQ(j["link"]["server"], sIp + ":9988");
    EXPECT_EQ(j["session_key"]["ok"], true);
    EXPECT_FALSE(j["session_key"].contains("key"));
    const Json& jP = j["process"];
    EXPECT_TRUE(jP["state"] == "S" || jP["state"] == "R") << jP;
    EXPECT_GT(jP["rss_kb"].get<int>(), 0);
    EXPECT_LT(jP["running_seconds"].get<int>(), 120);
    ASSERT_EQ(j["plugins"].size(), 1u);
    const Json& jPi = j["plugins"][0];
    EXPECT_EQ(jPi["id"], 1001);
    EXPECT_EQ(jPi["configured"], true);
    EXPECT_EQ(jPi["status"], 1);
    EXPECT_GT(jPi["pid"].get<int>(), 0);
    EXPECT_EQ(jPi["restarts"], 0);
    EXPECT_EQ(jPi["alive"], true);
    EXPECT_GT(jPi["rss_kb"].get<int>(), 0);
    EXPECT_GE(jPi["cpu_seconds"].get<double>(), 0.0);
    const Json& jC = j["data_cache"];
    EXPECT_EQ(jC["packages"], 0);
    EXPECT_EQ(jC["fill_percent"], 0);
    EXPECT_GT(jC["size_bytes"].get<uint32_t>(), 0u);
    for (const char* psz : {"ulDiscardUserData", "ulPlyDiscardUserData", "ulRefuseDataMsgCnt"})
        EXPECT_EQ(jC["lost"][psz], 0) << psz;
    EXPECT_EQ(j["counters"].size(), 29u);
    EXPECT_TRUE(j["counters"].contains("ulConnectConnOk"));

    // The status file is whole JSON and says nothing of the session key.
    const std::string sFile = ReadAll(rig.m_stDir.File("log/brisca-agent-status.json"));
    EXPECT_FALSE(Json::parse(sFile, nullptr, false).is_discarded());
    EXPECT_EQ(sFile.find("skey"), std::string::npos);
    struct stat stSt;
    ASSERT_EQ(stat(rig.m_stDir.File("log/brisca-agent-status.json").c_str(), &stSt), 0);
    EXPECT_EQ(stSt.st_mode & 0777, 0644u);

    // An orderly stop: the lock goes with the process, so the file left
    // behind no longer counts.
    EXPECT_EQ(rig.m_stAgent.Stop(Ms(10000)), 0);
    st = RunCtl(rig.m_stDir.Path());
    EXPECT_EQ(st.iExit, 3);
    EXPECT_EQ(st.j["running"], false);
}

// The two states before normal: no server answers the key exchange (still
// looking for a server), and a server that accepts the agent but never
// hands out its configuration (PROC_STU_LB_OK). Both are "running, not
// normal" (exit 1) with the link and key as they stand.
TEST(CtlStatusE2e, StatesBeforeNormalAreRunningNotNormalWithExitOne) {
    struct Case {
        const char* pszIp;
        const char* pszSilent;
        uint32_t ulState;
        const char* pszName;
        bool bKeyOk;
    };
    const Case aCases[] = {
        {"127.0.105.21", "201", 2, "PROC_STU_LB_SELECTING", false},
        {"127.0.105.22", "402", 3, "PROC_STU_LB_OK", true},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        Rig rig;
        ASSERT_NO_FATAL_FAILURE(rig.Start(c.pszIp, {"--silent", c.pszSilent}));
        CtlResult st;
        ASSERT_TRUE(WaitCtl(
            rig.m_stDir.Path(),
            [&](const CtlResult& r) {
                return r.j.value("proc_status", 99u) == c.ulState &&
                       r.j["session_key"]["ok"] == c.bKeyOk;
            },
            &st))
            << st.j.dump(2);
        EXPECT_EQ(st.iExit, 1);
        EXPECT_EQ(st.j["running"], true);
        EXPECT_EQ(st.j["normal"], false);
        EXPECT_EQ(st.j["proc_status_name"], c.pszName);
        EXPECT_EQ(st.j["link"]["server"], std::string(c.pszIp) + ":9988");
        EXPECT_EQ(st.j["config_received"], false);
        EXPECT_EQ(st.j["plugins"], Json::array());
        EXPECT_EQ(rig.m_stAgent.Stop(Ms(10000)), 0);
    }
}

}  // namespace
