// The plugin manager with real plugin processes: start and digest check,
// heartbeats (real and forged), supervision under a clock the test moves,
// exit requests.
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "agent/plugin/plugin_hooks.h"
#include "agent/plugin/plugin_mgr.h"
#include "agent/plugin/plugin_proc.h"
#include "plugin_test_env.h"
#include "sa_test/files.h"

using namespace plugintest;

namespace {

constexpr uint32_t kV5 = 1001;
constexpr uint32_t kOld = 1002;

class PlugInMgrTest : public PlugInTest {
protected:
    // Installs and starts a plugin and waits for its first heartbeat.
    void StartNormal(uint32_t ulId, const char* pszBin, uint32_t ulMem = 1000) {
        Install(ulId, pszBin, "", 1000, ulMem);
        ASSERT_EQ(CPlugInMgr::RunPlugIn(ulId, PlugInCnf(ulId)), 0u);
        ASSERT_TRUE(WaitStatus(ulId, PLUGIN_STU_NORMAL)) << PlugInStatus(ulId).ulStatus;
    }
    // A process of this test that runs a file; recorded to be killed.
    int Spawn(const std::string& sPath, const char* pszOpts = nullptr,
              const char* pszArg = nullptr) {
        const pid_t iPid = fork();
        if (iPid == 0) {
            if (pszOpts != nullptr)
                setenv("SAMPLE_PLUGIN_OPTS", pszOpts, 1);
            execl(sPath.c_str(), sPath.c_str(), pszArg, static_cast<char*>(nullptr));
            _exit(127);
        }
        m_vChildren.push_back(iPid);
        return iPid;
    }
    // Sends a V5 heartbeat for a plugin from a fresh local client.
    void ForgeHb(uint32_t ulId, uint32_t ulPid) {
        const int iFd = Client(g_ConfMgr.m_stCnf.szUSocketFilePlugIn);
        ASSERT_GE(iFd, 0);
        const std::string s = V5Req(CMD_PLUGIN_V5_HB, ulId, HbBody(ulPid, 1));
        ASSERT_EQ(send(iFd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
        ASSERT_TRUE(Pump([] { return LogHas("heart_beat. pid"); }));
        MarkLog();
    }
    // One supervision pass a minute later.
    void Pass(uint32_t ulSecs = 60) {
        PassSecs(ulSecs);
        CPlugInMgr::CheckStatus();
    }
};

TEST_F(PlugInMgrTest, RightDigestStartsBecomesNormalAndIsReportedOnce) {
    setenv("SAMPLE_PLUGIN_OPTS", "-b 1", 1);
    Install(kV5, SAMPLE_V5_BIN);
    EXPECT_EQ(CPlugInMgr::CreatePlugInProc(), 0u);
    EXPECT_EQ(PlugInStatus(kV5).ulStatus, PLUGIN_STU_FORKED);
    ASSERT_TRUE(WaitStatus(kV5, PLUGIN_STU_NORMAL));
    const uint32_t ulPid = PlugInStatus(kV5).ulPid;
    EXPECT_TRUE(IsOwnPlugInPid(kV5, ulPid));
    EXPECT_EQ(PlugInStatus(kV5).ulFirstHbTime, g_ulSysTime);
    tPeerReq stReq;
    ASSERT_TRUE(ReadCmd(CMD_DP_DPT_OP_LOG, &stReq));
    const auto& stLog = stReq.Rec<tDPRpOpLogReq>();
    EXPECT_EQ(stLog.ulTblId, PLUGIN_START_INFO_TYPE);
    const std::string sInfo = Content(stLog.stData);
    ASSERT_EQ(sInfo.size(), 24u);
    const auto* puc = reinterpret_cast<const uint8_t*>(sInfo.data());
    EXPECT_EQ(uint32_t{puc[18]} << 8 | puc[19], kV5);
    // Later heartbeats (one a second) are answered but not reported again.
    ASSERT_TRUE(WaitOut(kV5, "hb-rsp ret=0 agent_pid=" + std::to_string(getpid())));
    ASSERT_TRUE(Pump([&] {
        return PluginOut(kV5).find("hb-rsp", PluginOut(kV5).find("hb-rsp") + 1) !=
               std::string::npos;
    }));
    EXPECT_FALSE(ReadCmd(CMD_DP_DPT_OP_LOG, &stReq, 300));
    unsetenv("SAMPLE_PLUGIN_OPTS");
}

TEST_F(PlugInMgrTest, WrongDigestIsInvalidAndNeverForked) {
    Install(kV5, SAMPLE_V5_BIN, std::string(32, '0'));
    const uint32_t ulBefore = g_StatusMgr.stMonitor.ulPlugInNotValid;
    EXPECT_EQ(CPlugInMgr::RunPlugIn(kV5, PlugInCnf(kV5)), 15007u);
    EXPECT_EQ(PlugInStatus(kV5).ulStatus, PLUGIN_STU_INVALID);
    EXPECT_EQ(g_StatusMgr.stMonitor.ulPlugInNotValid, ulBefore + 1);
    EXPECT_FALSE(Pump([] { return FindPidByExe(kV5) != 0; }, 500));
    Pass();  // state 9 is left alone
    EXPECT_EQ(PlugInStatus(kV5).ulStatus, PLUGIN_STU_INVALID);
}

TEST_F(PlugInMgrTest, ForgedHeartbeatsKillNothing) {
    StartNormal(kV5, SAMPLE_V5_BIN);
    const uint32_t ulPid = PlugInStatus(kV5).ulPid;
    // A program outside the plugins folder, and a copy of the plugin in
    // another agent's base directory.
    const int iForeign = Spawn("/bin/sleep", nullptr, "30");
    const std::string sOther = BaseDir() + "/other/plugins";
    std::filesystem::create_directories(sOther);
    std::filesystem::copy_file(SAMPLE_V5_BIN, sOther + "/sap1001");
    const int iOtherAgents = Spawn(sOther + "/sap1001", "-s /nonexistent");
    for (uint32_t ulForged : {0u, 1u, static_cast<uint32_t>(iForeign),
                              static_cast<uint32_t>(iOtherAgents), 0xFFFFFFFFu}) {
        ForgeHb(kV5, ulForged);
        EXPECT_EQ(PlugInStatus(kV5).ulPid, ulPid) << ulForged;
        EXPECT_EQ(PlugInStatus(kV5).ulStatus, PLUGIN_STU_NORMAL) << ulForged;
    }
    // Forged for a plugin that is not running at all: nothing to kill either.
    ForgeHb(1003, static_cast<uint32_t>(iForeign));
    EXPECT_TRUE(IsAlive(static_cast<int>(ulPid)));
    EXPECT_TRUE(IsAlive(iForeign));
    EXPECT_TRUE(IsAlive(iOtherAgents));
    EXPECT_EQ(PlugInStatus(1003).ulStatus, 0u);
}

TEST_F(PlugInMgrTest, NonRootPeerIsClosed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    signal(SIGCHLD, SIG_DFL);  // this child's status is read
    const std::string sPath = g_ConfMgr.m_stCnf.szUSocketFilePlugIn;
    // Let the other user reach the socket file.
    chmod(BaseDir().c_str(), 0755);
    chmod((BaseDir() + "/zuzazevu").c_str(), 0755);
    chmod(sPath.c_str(), 0777);
    const pid_t iPid = fork();
    if (iPid == 0) {
        // nobody: connects, then reports whether the agent closed the link.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        sockaddr_un st{};
        st.sun_family = AF_UNIX;
        snprintf(st.sun_path, sizeof(st.sun_path), "%s", sPath.c_str());
        const int iFd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(iFd, reinterpret_cast<sockaddr*>(&st), sizeof(st)) != 0)
            _exit(4);
        char c;
        const ssize_t n = read(iFd, &c, 1);  // EOF once the agent refuses
        _exit(n == 0 ? 0 : 5);
    }
    ASSERT_GT(iPid, 0);
    EXPECT_TRUE(Pump([] { return LogHas("refuse local peer"); }));
    int iStatus = -1;
    EXPECT_TRUE(Pump([&] { return waitpid(iPid, &iStatus, WNOHANG) == iPid; }));
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << iStatus;
    chmod(BaseDir().c_str(), 0700);
    chmod((BaseDir() + "/zuzazevu").c_str(), 0700);
    signal(SIGCHLD, SIG_IGN);
}

TEST_F(PlugInMgrTest, NewPidOfOwnPluginReplacesTheOld) {
    StartNormal(kV5, SAMPLE_V5_BIN);
    const uint32_t ulOld = PlugInStatus(kV5).ulPid;
    // A second process of the same plugin file connects and heartbeats.
    const int iNew = Spawn(BaseDir() + "/plugins/sap1001");
    ASSERT_TRUE(Pump([&] { return PlugInStatus(kV5).ulPid == static_cast<uint32_t>(iNew); }));
    EXPECT_TRUE(Pump([&] { return !IsAlive(static_cast<int>(ulOld)); }));
    EXPECT_TRUE(IsAlive(iNew));
    EXPECT_EQ(PlugInStatus(kV5).ulStatus, PLUGIN_STU_NORMAL);
}

TEST_F(PlugInMgrTest, LostHeartbeatMarksThenRestarts) {
    StartNormal(kV5, SAMPLE_V5_BIN);
    const uint32_t ulPid = PlugInStatus(kV5).ulPid;
    CPlugInMgr::CheckStatus();  // the first pass samples
    Pass(g_ConfMgr.m_stCnf.ulPlunInHBLostTime + 1);
    EXPECT_EQ(PlugInStatus(kV5).ulStatus, PLUGIN_STU_HB_LOST);
    Pass();
    EXPECT_EQ(PlugInStatus(kV5).ulStatus, PLUGIN_STU_FORKED);
    EXPECT_TRUE(Pump([&] { return !IsAlive(static_cast<int>(ulPid)); }));
    ASSERT_TRUE(WaitStatus(kV5, PLUGIN_STU_NORMAL));
    EXPECT_NE(PlugInStatus(kV5).ulPid, ulPid);
}

// Reaching a server whose clock is 400 s ahead moves the agent clock, not
// the ages: a plugin that heartbeats in time stays normal and alive.
TEST_F(PlugInMgrTest, ServerClockStepKillsNoHealthyPlugin) {
    StartNormal(kV5, SAMPLE_V5_BIN);
    const uint32_t ulPid = PlugInStatus(kV5).ulPid;
    CPlugInMgr::CheckStatus();  // the first pass samples
    ForgeHb(kV5, ulPid);
    ASSERT_EQ(300u, g_ConfMgr.m_stCnf.ulPlunInHBLostTime);  // below the step, above 3 minutes
    LoopClockSetServerBase(g_ulSysTime + 400, LoopClockMonoSec(), g_stLoopClock.ullMonoMs);
    for (int i = 0; i < 3; ++i) {
        Pass();
        EXPECT_EQ(PlugInStatus(kV5).ulStatus, PLUGIN_STU_NORMAL) << i;
    }
    EXPECT_TRUE(IsAlive(static_cast<int>(ulPid)));
}

TEST_F(PlugInMgrTest, NoHeartbeatLongAfterForkRestarts) {
    setenv("SAMPLE_PLUGIN_OPTS", "-s /nonexistent", 1);  // never reaches the agent
    Install(kV5, SAMPLE_V5_BIN);
    ASSERT_EQ(CPlugInMgr::RunPlugIn(kV5, PlugInCnf(kV5)), 0u);
    unsetenv("SAMPLE_PLUGIN_OPTS");
    ASSERT_TRUE(Pump([] { return FindPidByExe(kV5) != 0; }));  // past its exec
    const uint32_t ulFork = PlugInStatus(kV5).ulForkTime;
    Pass(PLUGIN_FORK_HB_TIMEOUT);
    EXPECT_EQ(PlugInStatus(kV5).ulForkTime, ulFork);  // not yet
    Pass();
    EXPECT_EQ(PlugInStatus(kV5).ulStatus, PLUGIN_STU_FORKED);
    EXPECT_NE(PlugInStatus(kV5).ulForkTime, ulFork);
    // This time it does reach the agent.
    EXPECT_TRUE(WaitStatus(kV5, PLUGIN_STU_NORMAL));
}

TEST_F(PlugInMgrTest, ThreeMinutesOverMemoryKillsAndHoldsUntilTheLimitChanges) {
    StartNormal(kV5, SAMPLE_V5_BIN, 0);  // any resident memory is over 0 MB
    tPlugInCnf& stCnf = PlugInCnf(kV5);
    // Two minutes over, one under: the count starts again.
    Pass();
    Pass();
    EXPECT_EQ(PlugInStatus(kV5).ulMemOverCnt, 2u);
    stCnf.ulMemUseLimit = 1000;
    Pass();
    EXPECT_EQ(PlugInStatus(kV5).ulMemOverCnt, 0u);
    stCnf.ulMemUseLimit = 0;
    Pass();
    Pass();
    EXPECT_EQ(PlugInStatus(kV5).ulStatus, PLUGIN_STU_NORMAL);
    const uint32_t ulKills = g_StatusMgr.stMonitor.ulMemOverTimes;
    Pass();
    EXPECT_EQ(PlugInStatus(kV5).ulStatus, PLUGIN_STU_MEM_OVER);
    EXPECT_EQ(g_StatusMgr.stMonitor.ulMemOverTimes, ulKills + 1);
    EXPECT_TRUE(Pump([] { return FindPidByExe(kV5) == 0; }));
    // A short run: not restarted while the limit stays.
    Pass();
    Pass(3600);
    EXPECT_EQ(PlugInStatus(kV5).ulStatus, PLUGIN_STU_MEM_OVER);
    stCnf.ulMemUseLimit = 1000;
    Pass();
    EXPECT_EQ(PlugInStatus(kV5).ulStatus, PLUGIN_STU_FORKED);
    EXPECT_TRUE(WaitStatus(kV5, PLUGIN_STU_NORMAL));
}

TEST_F(PlugInMgrTest, ThreeMinutesOverProcessorKills) {
    setenv("SAMPLE_PLUGIN_OPTS", "-c 100", 1);  // a plugin that spins for 100 ms
    StartNormal(kV5, SAMPLE_V5_BIN);
    unsetenv("SAMPLE_PLUGIN_OPTS");
    tPlugInRunStatus& S = PlugInStatus(kV5);
    uint64_t ullTicks = 0;
    uint32_t ulRss = 0;
    ASSERT_TRUE(Pump(
        [&] { return GetProcCpuAndRSS(kV5, S.ulPid, &ullTicks, &ulRss) == 0 && ullTicks > 0; }));
    Pass();
    // The next samples find more ticks than the limit allows: the sample
    // history is moved back instead of burning processor time.
    PlugInCnf(kV5).ulCpuRatioLimit = 0;
    for (int i = 0; i < 3; ++i) {
        S.ullLastCpuTicks = 0;
        S.ulLastSampleTime = LoopClockMonoSec() + 60 - 1;  // one second before the pass
        // Any tick at all is over a limit of 0 per second.
        Pass();
    }
    ASSERT_EQ(S.ulStatus, PLUGIN_STU_CPU_OVER);
    EXPECT_EQ(S.ulCpuLimitAtKill, 0u);
    Pass();
    EXPECT_EQ(S.ulStatus, PLUGIN_STU_CPU_OVER);
    PlugInCnf(kV5).ulCpuRatioLimit = 50;
    Pass();
    EXPECT_EQ(S.ulStatus, PLUGIN_STU_FORKED);
}

TEST_F(PlugInMgrTest, ExitRequestKillsAndTheNextPassRestarts) {
    StartNormal(kOld, SAMPLE_OLD_BIN);
    const uint32_t ulPid = PlugInStatus(kOld).ulPid;
    EXPECT_TRUE(PlugInStatus(kOld).bOldProto);
    for (uint16_t usType : {2, 3}) {
        const int iFd = Client(g_ConfMgr.m_stCnf.szOldUSocketFile);
        const std::string s = OldMsg(kOld, usType, "");
        ASSERT_EQ(send(iFd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
        ASSERT_TRUE(WaitStatus(kOld, PLUGIN_STU_CLOSED)) << usType;
        ASSERT_TRUE(Pump([] { return FindPidByExe(kOld) == 0; }));  // the kill has landed
        Pass();
        EXPECT_EQ(PlugInStatus(kOld).ulStatus, PLUGIN_STU_FORKED);
        ASSERT_TRUE(WaitStatus(kOld, PLUGIN_STU_NORMAL));
    }
    EXPECT_FALSE(IsAlive(static_cast<int>(ulPid)));
}

// Where the replacement of the next test leaves its mark when it runs.
std::string g_sReplacedMark;

void ReplaceBeforeFork(uint32_t ulId) {
    const std::string sPath = PlugInExePath(ulId);
    satest::WriteAll(sPath + ".new", "#!/bin/sh\necho ran > " + g_sReplacedMark + "\n");
    chmod((sPath + ".new").c_str(), 0755);
    rename((sPath + ".new").c_str(), sPath.c_str());
}

// The plugin's file is swapped for another between the digest check and the
// fork: the checked sample still runs (its first heartbeat arrives, and the
// agent then finds the file on disk changed and marks the plugin invalid);
// the replacement never runs.
TEST_F(PlugInMgrTest, TheCheckedFileRunsThoughTheFileIsReplacedBeforeTheFork) {
    Install(kV5, SAMPLE_V5_BIN);
    g_sReplacedMark = BaseDir() + "/replacement-ran";
    const tPlugInHooks stSaved = PlugInHooks();
    tPlugInHooks stHooks = stSaved;
    stHooks.pfnBeforeFork = ReplaceBeforeFork;
    SetPlugInHooks(&stHooks);
    const uint32_t ulRet = CPlugInMgr::RunPlugIn(kV5, PlugInCnf(kV5));
    SetPlugInHooks(&stSaved);
    ASSERT_EQ(ulRet, 0u);
    EXPECT_TRUE(WaitStatus(kV5, PLUGIN_STU_INVALID)) << PlugInStatus(kV5).ulStatus;
    EXPECT_TRUE(LogHas("heart_beat. pid"));
    EXPECT_FALSE(satest::Exists(g_sReplacedMark));
}

int RefuseKill(pid_t, int) {
    errno = EPERM;
    return -1;
}

// A kill() that fails is logged as the failure it is, never as a kill, and
// the plugin is still there; the next close kills it for real.
TEST_F(PlugInMgrTest, RefusedKillIsLoggedAsAFailure) {
    StartNormal(kV5, SAMPLE_V5_BIN);
    const std::string sPid = std::to_string(PlugInStatus(kV5).ulPid);
    const std::string sKilled = "|KillPlugInPid|kill plugin[1001], pid[" + sPid + "]\n";
    MarkLog();
    SetPlugInKillFn(RefuseKill);
    CPlugInMgr::ClosePlugIn(kV5, 0);
    SetPlugInKillFn(nullptr);
    EXPECT_TRUE(LogHas("kill plugin[1001], pid[" + sPid + "] fail, err[" + strerror(EPERM) + "]"));
    EXPECT_FALSE(LogHas(sKilled));
    EXPECT_TRUE(IsAlive(std::stoi(sPid)));

    CPlugInMgr::ClosePlugIn(kV5, 0);
    EXPECT_TRUE(LogHas(sKilled));
    EXPECT_TRUE(Pump([&] { return !IsAlive(std::stoi(sPid)); }));
}

TEST(PlugInProc, ExecutablePathRule) {
    EXPECT_TRUE(IsPathMatch("/x/plugins/sub/sap1005", "plugins/sap1005"));
    EXPECT_TRUE(IsPathMatch("/usr/local/sa/agent/plugins/sap1005 (deleted)", "plugins/sap1005"));
    EXPECT_FALSE(IsPathMatch("/x/bin/sap1005", "plugins/sap1005"));
    EXPECT_FALSE(IsPathMatch("/x/sap1005/plugins", "plugins/sap1005"));
    EXPECT_FALSE(IsOwnPlugInPid(1001, 0));
    EXPECT_FALSE(IsOwnPlugInPid(1001, 1));
    EXPECT_FALSE(IsOwnPlugInPid(1001, static_cast<uint32_t>(getpid())));
}

TEST(PlugInTable, UpgradeAndRemoveRefusals) {
    EXPECT_EQ(CPlugInMgr::UpgradePlugInThenRun(1005, 1, "0123456789abcdef0123456789abcde"), 15005u);
    const tPlugInCnf stBefore = PlugInCnf(1005);
    EXPECT_EQ(CPlugInMgr::UpgradePlugInThenRun(1005, 1, "0123456789abcdef0123456789abcdef"), 0u);
    EXPECT_EQ(memcmp(&stBefore, &PlugInCnf(1005), sizeof(stBefore)), 0);
    EXPECT_EQ(CPlugInMgr::ClosePlugIn(1032, 0), 10001u);
    EXPECT_EQ(CPlugInMgr::RemovePlugIn(1006), 10002u);
    tPlugInCnf st;
    EXPECT_EQ(CPlugInMgr::GetPlugInInfo(1000, &st), 0u);
    uint32_t ulId = 0;
    EXPECT_EQ(CPlugInMgr::GetPlugInIdBySocket(12345, &ulId), 15002u);
}

}  // namespace
