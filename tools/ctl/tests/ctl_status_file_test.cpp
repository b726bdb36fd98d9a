// `brisca-ctl status` against a base directory whose pid file lock this test
// holds itself, with status files of every kind: the agent's own (fresh or
// stale), another process's, and files that are not the agent's format. Only
// a fresh record of the lock holder in the normal state gives exit 0; no
// file makes the command fail or crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "ctl_run.h"
#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace {

using Json = nlohmann::json;

using ctl_test::CtlResult;

CtlResult RunCtl(const std::string& sBase) {
    return ctl_test::RunCtl(sBase, "0x5a7e0107");
}

// A record as the agent writes it, for this process.
Json AgentRecord(uint64_t ullWritten, uint32_t ulProcStatus) {
    return {{"format", 1},
            {"pid", static_cast<uint64_t>(getpid())},
            {"written", ullWritten},
            {"started", ullWritten - 100},
            {"proc_status", ulProcStatus},
            {"proc_status_name", ulProcStatus == 1 ? "PROC_STU_NORMAL" : "PROC_STU_LB_OK"},
            {"state_since", ullWritten - 30},
            {"agent_id", 42},
            {"config_received", true},
            {"link", {{"connected", true}, {"server", "127.0.105.2:9988"}}},
            {"session_key", {{"ok", true}}},
            {"plugins",
             Json::array({{{"id", 1001}, {"status_name", "normal"}, {"pid", 0}, {"restarts", 2}}})},
            {"data_cache", {{"packages", 3}, {"fill_percent", 1}, {"size_bytes", 12582912}}},
            {"counters", {{"ulDiscardUserData", 5}}}};
}

TEST(CtlStatusFile, OnlyAFreshNormalRecordOfTheLockHolderIsNormal) {
    satest::TempDir stDir("ctl_file");
    mkdir(stDir.File("log").c_str(), 0755);
    const int iFd =
        open(stDir.File("brisca-agent.pid").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(iFd, 0);
    struct flock stLock = {};
    stLock.l_type = F_WRLCK;
    stLock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(iFd, F_SETLK, &stLock), 0);

    const uint64_t ullNow = static_cast<uint64_t>(time(nullptr));
    Json jOtherPid = AgentRecord(ullNow, 1);
    jOtherPid["pid"] = 1;
    Json jWrongType = AgentRecord(ullNow, 1);
    jWrongType["proc_status_name"] = 7;
    Json jNoPlugins = AgentRecord(ullNow, 1);
    jNoPlugins.erase("plugins");
    struct Case {
        const char* pszName;
        std::string sFile;
        int iExit;
        const char* pszState;
    };
    const Case aCases[] = {
        {"fresh and normal", AgentRecord(ullNow, 1).dump(), 0, "fresh"},
        {"fresh, not normal", AgentRecord(ullNow, 3).dump(), 1, "fresh"},
        {"older than a minute", AgentRecord(ullNow - 120, 1).dump(), 1, "stale"},
        {"another process's", jOtherPid.dump(), 1, "missing"},
        {"a field of another kind", jWrongType.dump(), 1, "missing"},
        {"a field missing", jNoPlugins.dump(), 1, "missing"},
        {"cut short", AgentRecord(ullNow, 1).dump().substr(0, 40), 1, "missing"},
        {"not JSON", "\x01\x02garbage", 1, "missing"},
        {"empty", "", 1, "missing"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        satest::WriteAll(stDir.File("log/brisca-agent-status.json"), c.sFile);
        const CtlResult st = RunCtl(stDir.Path());
        EXPECT_EQ(st.iExit, c.iExit);
        ASSERT_TRUE(st.j.is_object());
        EXPECT_EQ(st.j["running"], true);
        EXPECT_EQ(st.j["pid"], getpid());
        EXPECT_EQ(st.j["status_file"], c.pszState);
        EXPECT_EQ(st.j["normal"], c.iExit == 0);
        if (std::string(c.pszState) == "missing") {
            EXPECT_FALSE(st.j.contains("proc_status"));
        }
    }

    // The fields of a record that is read, as the command passes them on.
    satest::WriteAll(stDir.File("log/brisca-agent-status.json"), AgentRecord(ullNow, 1).dump());
    const CtlResult st = RunCtl(stDir.Path());
    EXPECT_EQ(st.j["agent_id"], 42);
    EXPECT_EQ(st.j["link"]["server"], "127.0.105.2:9988");
    EXPECT_GE(st.j["state_seconds"].get<int>(), 30);
    EXPECT_EQ(st.j["plugins"][0]["restarts"], 2);
    EXPECT_EQ(st.j["plugins"][0]["alive"], false);
    EXPECT_EQ(st.j["data_cache"]["lost"]["ulDiscardUserData"], 5);
    EXPECT_TRUE(st.j["data_cache"]["lost"]["ulRefuseDataMsgCnt"].is_null());
    close(iFd);
}

}  // namespace
