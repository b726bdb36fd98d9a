// The watchdog script in a temporary base directory with the real daemon,
// the real status command and the test connection server on 127.0.105.x:
// an upgrade to an executable that exits at once is rolled back to the
// backup, which then runs normally; an upgrade to a healthy executable is
// kept, and a later run leaves the running agent alone.
//
// The agent the watchdog starts daemonises, so it is not the test's child:
// the test signals it only by the pid holding this base directory's lock,
// after checking that the process runs this base directory's executable.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sa_test/agent_base.h"
#include "sa_test/proc_json.h"
#include "sa_test/run_cmd.h"

namespace {

using conn_test::Json;
using conn_test::Ms;
using conn_test::Proc;
using satest::ReadAll;
using satest::TempDir;
using satest::WriteAll;

const char* const kExitsAtOnce = "#!/bin/sh\nexit 1\n";

class WatchdogE2eTest : public ::testing::Test {
protected:
    // The base directory with the status command and the watchdog, and a
    // server on sIp (each test has its own address).
    void Begin(const std::string& sIp, const std::vector<std::string>& vecServerOpts = {}) {
        satest::LayOutBase(m_stDir, sIp);
        mkdir(m_stDir.File("bin").c_str(), 0755);
        Install(CTL_BIN, "bin/brisca-ctl", 0755);
        Install(WATCHDOG_SH, "watchdog.sh", 0700);
        std::vector<std::string> vecArgs = {"-l", sIp, "--quiet"};
        vecArgs.insert(vecArgs.end(), vecServerOpts.begin(), vecServerOpts.end());
        ASSERT_TRUE(m_stServer.Start(CONN_SERVER_BIN, vecArgs));
        ASSERT_TRUE(m_stServer.WaitJson(
            [](const Json& j) { return j.value("event", "") == "listening"; }, Ms(10000)));
    }

    // Stops the agent the watchdog started: first the watchdog is told to
    // leave it stopped (the agent runs it at exit), then SIGTERM to the lock
    // holder, SIGKILL when it does not end in 20 s.
    void TearDown() override {
        WriteAll(m_stDir.File("watchdog.disabled"), "");
        const pid_t iPid = AgentPid();
        if (iPid <= 0 || !IsOurs(iPid))
            return;
        kill(iPid, SIGTERM);
        for (int i = 0; i < 200 && Status() != 3; ++i) usleep(100 * 1000);
        if (Status() != 3)
            kill(iPid, SIGKILL);
    }

    void Install(const std::string& sFrom, const std::string& sTo, mode_t iMode) {
        WriteAll(m_stDir.File(sTo), ReadAll(sFrom));
        chmod(m_stDir.File(sTo).c_str(), iMode);
    }
    void InstallText(const std::string& sText, const std::string& sTo) {
        WriteAll(m_stDir.File(sTo), sText);
        chmod(m_stDir.File(sTo).c_str(), 0700);
    }

    // One watchdog run with short time limits; its exit status.
    int RunWatchdog(int iNormalWait = 30) {
        const std::string sCmd = "env SA_WD_INIT=direct SA_WD_START_WAIT=2 SA_WD_NORMAL_WAIT=" +
                                 std::to_string(iNormalWait) +
                                 " SA_WD_MAX_FAILS=2 SA_WD_STOP_WAIT=10 timeout 120 '" +
                                 m_stDir.File("watchdog.sh") + "' </dev/null";
        return satest::RunCmd(sCmd);
    }

    Json CtlJson(int* piExit = nullptr) {
        std::string sOut;
        const int iExit = satest::RunCmd(m_stDir.File("bin/brisca-ctl") + " -b '" + m_stDir.Path() +
                                             "' --shm-key 0x5a7e0106 status --json",
                                         &sOut);
        if (piExit != nullptr)
            *piExit = iExit;
        return Json::parse(sOut, nullptr, false);
    }
    int Status() {
        int iExit = -1;
        CtlJson(&iExit);
        return iExit;
    }
    // Polls the status command for 30 s at the most.
    bool WaitStatus(int iWanted) {
        for (int i = 0; i < 300; ++i) {
            if (Status() == iWanted)
                return true;
            usleep(100 * 1000);
        }
        return false;
    }
    bool WaitNormal() { return WaitStatus(0); }
    pid_t AgentPid() {
        const Json j = CtlJson();
        return j.is_object() && j["pid"].is_number() ? j["pid"].get<pid_t>() : 0;
    }
    // The process runs an executable of this base directory.
    bool IsOurs(pid_t iPid) {
        char szExe[4096] = {};
        const std::string sLink = "/proc/" + std::to_string(iPid) + "/exe";
        const ssize_t iLen = readlink(sLink.c_str(), szExe, sizeof(szExe) - 1);
        char szBase[4096] = {};
        if (iLen <= 0 || realpath(m_stDir.Path().c_str(), szBase) == nullptr)
            return false;
        return std::string(szExe).rfind(std::string(szBase) + "/", 0) == 0;
    }
    std::string WatchdogLog() { return ReadAll(m_stDir.File("log/watchdog.log")); }

    TempDir m_stDir{"wd_e2e"};
    Proc m_stServer;
};

TEST_F(WatchdogE2eTest, UpgradeToExecutableThatExitsAtOnceIsRolledBack) {
    ASSERT_NO_FATAL_FAILURE(Begin("127.0.105.31"));
    InstallText(kExitsAtOnce, "brisca-agent");
    Install(SA_AGENT_BIN, "brisca-agent-avail-bk", 0700);

    EXPECT_EQ(RunWatchdog(), 0);
    const std::string sLog = WatchdogLog();
    EXPECT_NE(sLog.find("upgraded agent did not keep running (attempt 1 of 2)"), std::string::npos)
        << sLog;
    EXPECT_NE(sLog.find("rolled back to the previous agent: the upgraded one did not keep "
                        "running 2 times in a row"),
              std::string::npos)
        << sLog;
    EXPECT_EQ(ReadAll(m_stDir.File("brisca-agent")), ReadAll(SA_AGENT_BIN));
    EXPECT_NE(access(m_stDir.File("brisca-agent").c_str(), X_OK), -1);
    EXPECT_EQ(access(m_stDir.File("brisca-agent-avail-bk").c_str(), F_OK), -1);
    ASSERT_TRUE(WaitNormal());
    EXPECT_TRUE(IsOurs(AgentPid()));
}

// A server that never hands out the configuration keeps the upgraded agent
// short of normal: each attempt ends with an orderly stop, then the backup
// (here the same program with a marker appended) is put back and started.
TEST_F(WatchdogE2eTest, UpgradeThatNeverBecomesNormalIsStoppedAndRolledBack) {
    ASSERT_NO_FATAL_FAILURE(Begin("127.0.105.34", {"--silent", "402"}));
    Install(SA_AGENT_BIN, "brisca-agent", 0700);
    const std::string sBackup = ReadAll(SA_AGENT_BIN) + "previous build";
    WriteAll(m_stDir.File("brisca-agent-avail-bk"), sBackup);
    chmod(m_stDir.File("brisca-agent-avail-bk").c_str(), 0700);

    EXPECT_EQ(RunWatchdog(3), 0);
    const std::string sLog = WatchdogLog();
    EXPECT_NE(sLog.find("upgraded agent not normal within 3s (attempt 2 of 2)"), std::string::npos)
        << sLog;
    EXPECT_NE(sLog.find("rolled back to the previous agent: the upgraded one not normal within "
                        "3s 2 times in a row"),
              std::string::npos)
        << sLog;
    EXPECT_EQ(ReadAll(m_stDir.File("brisca-agent")), sBackup);
    // Each stopped attempt ended in order (the agent logs its exit).
    EXPECT_NE(satest::AgentLog(m_stDir).find("agent is exiting. discard user_data"),
              std::string::npos);
    ASSERT_TRUE(WaitStatus(1));  // the previous build runs, short of normal too
    EXPECT_TRUE(IsOurs(AgentPid()));
}

TEST_F(WatchdogE2eTest, HealthyUpgradeIsKeptAndLaterRunsLeaveItAlone) {
    ASSERT_NO_FATAL_FAILURE(Begin("127.0.105.32"));
    Install(SA_AGENT_BIN, "brisca-agent", 0700);
    InstallText(kExitsAtOnce, "brisca-agent-avail-bk");

    EXPECT_EQ(RunWatchdog(), 0);
    EXPECT_NE(WatchdogLog().find("upgraded agent is normal; kept"), std::string::npos)
        << WatchdogLog();
    EXPECT_EQ(WatchdogLog().find("rolled back"), std::string::npos);
    EXPECT_EQ(ReadAll(m_stDir.File("brisca-agent")), ReadAll(SA_AGENT_BIN));
    EXPECT_EQ(ReadAll(m_stDir.File("brisca-agent-avail-bk")), kExitsAtOnce);
    EXPECT_EQ(Status(), 0);
    const pid_t iPid = AgentPid();
    ASSERT_GT(iPid, 0);

    // Again, as cron would: the accepted upgrade is no longer on probation
    // and the normal agent is left as it is.
    const std::string sLogBefore = WatchdogLog();
    EXPECT_EQ(RunWatchdog(), 0);
    EXPECT_EQ(AgentPid(), iPid);
    EXPECT_EQ(WatchdogLog(), sLogBefore);
    EXPECT_EQ(Status(), 0);
}

// Without an upgrade the watchdog only starts an agent that is not running,
// and leaves it stopped once disabled.
TEST_F(WatchdogE2eTest, StartsAStoppedAgentUnlessDisabled) {
    ASSERT_NO_FATAL_FAILURE(Begin("127.0.105.33"));
    Install(SA_AGENT_BIN, "brisca-agent", 0700);
    WriteAll(m_stDir.File("watchdog.disabled"), "");
    EXPECT_EQ(RunWatchdog(), 0);
    EXPECT_EQ(Status(), 3);

    unlink(m_stDir.File("watchdog.disabled").c_str());
    EXPECT_EQ(RunWatchdog(), 0);
    EXPECT_NE(WatchdogLog().find("agent not running; starting it"), std::string::npos);
    EXPECT_TRUE(WaitNormal());
}

}  // namespace
