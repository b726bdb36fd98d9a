// The agent main object in this process, driving the socket framework's loop
// one iteration at a time, with services that record what they were given
// and, for the periodic duties, a clock the test moves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <optional>
#include <utility>
#include <vector>

#include <sys/time.h>

#include "agent/agent_base.h"
#include "agent/agent_clock.h"
#include "agent/agent_paths.h"
#include "agent/route/local_addr.h"
#include "agent/tmp_clean.h"
#include "agent_test_env.h"
#include "sa_test/test_clock.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/conn_state.h"
#include "agent/conn/inner_svc_msg.h"
#include "agent/conn/conn_deps.h"  // the status record
#include "agent_framework/util/service_factory.h"

using namespace agenttest;

namespace {

// (socket name, V5 sequence number or old plugin type) of each service
// started, in order.
std::vector<std::pair<int, uint32_t>> g_vStarted;

// Records each service the framework starts instead of doing its work. For the old socket the key
// is the low 16 bits of the big-endian word at offset 6; otherwise it is the big-endian word at
// offset 39. The tests compare these keys with the values they put into their packages.
class RecordingService : public SEC::CService {
public:
    bool OnInit(SEC::ServiceContext* pCtx) override {
        const std::string sPkg(pCtx->pPkg, static_cast<size_t>(pCtx->iPkgLen));
        const uint32_t ulKey = pCtx->iAddrName == S_UNIX_LSN_OLD_TULIP
                                   ? static_cast<uint32_t>(Be32At(sPkg, 6) & 0xFFFF)
                                   : Be32At(sPkg, 39);
        g_vStarted.emplace_back(pCtx->iAddrName, ulKey);
        return true;
    }
    int OnStart() override { return 1; }  // done at once
    void OnFinish(int) override {}
};
// Registers the class so that the framework's service factory can create it.
SA_REGISTER_SERVICE(RecordingService);

// EnterLoop only initialises and starts the framework and returns, so the test itself drives each
// loop iteration through Step instead of a blocking loop.
class CoreAgent : public CAgentBase {
public:
    bool EnterLoop() override { return InitFramework() && SrvFrameworkStart() == 0; }
    // Keeps the test process unless the test lets the exit end it.
    int HandleExit() override {
        const int iRet = CAgentBase::HandleExit();
        ++m_iExitRuns;
        return m_bExitForReal ? iRet : 1;
    }
    // Set only inside the SIGTERM death test, where the child process is meant to end.
    bool m_bExitForReal = false;
    int m_iExitRuns = 0;
};

// One framework iteration. The agent runs in the test's own thread, so every wait passes this as
// the function to call between checks; without it the agent would never make progress.
void Step() {
    SrvFrameworkLoopOnce();
}

class AgentCoreTest : public ::testing::Test {
protected:
    // Services are freed before the framework is shut down. g_vStarted and the loop clock's server
    // base are process-wide, so they are reset here for the next test.
    void TearDown() override {
        FreeAllService();
        SrvFrameworkFini();
        // The link is gone with the framework. The flag is process-wide, and a
        // later test in this process waits for its own link by it.
        g_StatusMgr.bConnConnected = false;
        m_oClock.reset();
        LoopClockClearServerBase();
        g_vStarted.clear();
    }

    // Starts the agent against a server on sIp and waits for its link.
    void StartAgent(const std::string& sIp) {
        LayOutBase(m_stDir, sIp);
        m_pServer = std::make_unique<LoopbackServer>(sIp);
        ASSERT_TRUE(m_pServer->Ok());
        // The same recording factory serves both the local-program path and the task path, so
        // requests from local sockets and from the server link land in g_vStarted instead of being
        // served.
        SEC::CServiceFactory* pFactory = SEC::CImpSvcFactory<RecordingService>::Instance();
        SEC::SetServiceFactory(SVC_PLUGIN_2_CONN, pFactory);
        SEC::SetServiceFactory(SVC_TASK, pFactory);
        m_oAgent.SetBaseDir(m_stDir.Path().c_str());
        ASSERT_TRUE(m_oAgent.Run(nullptr, false, false));
        // AcceptLink steps the loop while it waits, since the agent connects only while iterations
        // run.
        m_stLink = m_pServer->AcceptLink(5000, Step);
        ASSERT_TRUE(m_stLink.Ok());
        ASSERT_TRUE(WaitFor([] { return g_StatusMgr.bConnConnected; }, 3000, Step));
    }

    // The same on the test's clock, which starts at a fixed time.
    void StartAgentOnTestClock(const std::string& sIp) {
        // The test clock exists before the agent starts, so the loop reads it from its first
        // iteration on.
        m_oClock.emplace();
        StartAgent(sIp);
    }
    void MoveClock(int64_t llSecs) {
        // The argument is in milliseconds; negative seconds move the clock back. The Step that
        // follows lets the loop act on the new time.
        satest::TestClock::Pass(llSecs * 1000);
        Step();
    }

    std::string Sock(const char* pszName) const {
        return m_stDir.File(std::string("zuzazevu/") + pszName);
    }
    // Each search restarts one past the previous hit, so overlapping occurrences are counted too.
    size_t LogCount(const std::string& sText) const {
        const std::string sLog = AgentLog(m_stDir);
        size_t ulCnt = 0;
        for (size_t ulPos = sLog.find(sText); ulPos != std::string::npos;
             ulPos = sLog.find(sText, ulPos + 1)) {
            ++ulCnt;
        }
        return ulCnt;
    }
    bool WaitLog(const std::string& sText) const {
        return WaitFor([&] { return LogCount(sText) > 0; }, 3000, Step);
    }

    std::optional<satest::TestClock> m_oClock;
    TempDir m_stDir;
    std::unique_ptr<LoopbackServer> m_pServer;
    Conn m_stLink;
    CoreAgent m_oAgent;
};

// Both packages arrive in one send, so the agent must split one read into two and start the
// services in order, with keys 1 then 2.
TEST_F(AgentCoreTest, TwoV5RequestsInOneReadStartTwoServicesInOrder) {
    StartAgent("127.0.11.20");
    Conn stPlugin = Conn::Unix(Sock("brisca-agent-v5.unix"));
    ASSERT_TRUE(stPlugin.Send(V5Pkg(301, true, "first", 1) + V5Pkg(302, true, "second", 2)));
    ASSERT_TRUE(WaitFor([] { return g_vStarted.size() == 2; }, 3000, Step));
    EXPECT_EQ((std::pair<int, uint32_t>(S_UNIX_LSN_PLUGIN, 1)), g_vStarted[0]);
    EXPECT_EQ((std::pair<int, uint32_t>(S_UNIX_LSN_PLUGIN, 2)), g_vStarted[1]);
}

// Type 7 is logged and refused, but the same connection must still work: a type 4 package sent
// after it starts a service keyed 4.
TEST_F(AgentCoreTest, OldPackageOfTypeSevenIsRefusedAndItsConnectionStaysOpen) {
    StartAgent("127.0.11.21");
    Conn stPlugin = Conn::Unix(Sock("brisca-agent.unix"));
    ASSERT_TRUE(stPlugin.Send(OldPkg(1001, 7, "x", 3)));
    ASSERT_TRUE(WaitLog("unexpect old plugin msg [7], ulPluginId[1001],pkgLen[33],functionId[3]"));
    EXPECT_TRUE(g_vStarted.empty());
    ASSERT_TRUE(stPlugin.Send(OldPkg(1001, 4, "data")));
    ASSERT_TRUE(WaitFor([] { return !g_vStarted.empty(); }, 3000, Step));
    EXPECT_EQ((std::pair<int, uint32_t>(S_UNIX_LSN_OLD_TULIP, 4)), g_vStarted[0]);
}

// Clearing the last byte breaks the package's end marker. Each of the two sockets must close the
// offending connection and count it, giving two more invalid packages. The connection opened
// earlier, and the server link, keep working.
TEST_F(AgentCoreTest, MalformedV5PackageIsCountedAndClosesOnlyThatConnection) {
    StartAgent("127.0.11.22");
    Conn stOther = Conn::Unix(Sock("brisca-agent-v5.unix"));
    const uint32_t ulBefore = g_StatusMgr.stMonitor.ulUnvalidPkg;
    for (const char* pszSock : {"brisca-agent-v5.unix", "brisca-agent-v5-notpl.unix"}) {
        std::string sBad = V5Pkg(301, true, "body");
        sBad.back() = 0x00;
        Conn stPlugin = Conn::Unix(Sock(pszSock));
        ASSERT_TRUE(stPlugin.Send(sBad));
        EXPECT_TRUE(stPlugin.PeerClosed(3000, Step)) << pszSock;
    }
    EXPECT_EQ(ulBefore + 2, g_StatusMgr.stMonitor.ulUnvalidPkg);
    ASSERT_TRUE(stOther.Send(V5Pkg(301, true, "", 9)));
    ASSERT_TRUE(WaitFor([] { return !g_vStarted.empty(); }, 3000, Step));
    EXPECT_TRUE(g_StatusMgr.bConnConnected);
}

// Once an exit is requested, new local requests are refused with a log line, no service starts,
// and HandleExit has run at least once.
TEST_F(AgentCoreTest, RequestAfterTerminationIsRefused) {
    StartAgent("127.0.11.23");
    m_oAgent.RequestExit();
    Conn stPlugin = Conn::Unix(Sock("brisca-agent-v5.unix"));
    ASSERT_TRUE(stPlugin.Send(V5Pkg(301, true, "late", 1)));
    EXPECT_TRUE(WaitLog("server is exiting, refuse all request"));
    EXPECT_TRUE(g_vStarted.empty());
    EXPECT_GT(m_oAgent.m_iExitRuns, 0);
}

// Only the key exchange travels in clear on the server link.
TEST_F(AgentCoreTest, ServerLinkRefusesCleartextOnceTheKeyExists) {
    StartAgent("127.0.11.24");
    // The assert pins the total size of an error response with a 36-byte body; the cases below
    // rely on that exact form.
    const std::string sErrRsp = V5Pkg(401, false, std::string(36, '\0'));
    ASSERT_EQ(111u, sErrRsp.size());
    // Without the key, only the clear 201 response and the 111-byte 401 pass. With the key, clear
    // requests and clear 60-byte 401s are refused, while the encrypted 401, the 111-byte 401 and
    // the encrypted request pass.
    const struct {
        bool bKey;
        std::string sPkg;
        bool bRefused;
    } astCases[] = {
        {false, V5Pkg(101, true, "task", 1, true), true},
        {false, V5Pkg(201, false, std::string(60, 'k')), false},
        {false, V5Pkg(401, false, std::string(60, 'c')), true},
        {false, sErrRsp, false},
        {true, V5Pkg(101, true, "task", 2), true},
        {true, V5Pkg(401, false, std::string(60, 'c')), true},
        {true, V5Pkg(401, false, std::string(60, 'c'), 0, true), false},
        {true, sErrRsp, false},
        {true, V5Pkg(101, true, "task", 3, true), false},
    };
    for (const auto& stCase : astCases) {
        // The key flag is set directly, so one link covers both states.
        g_StatusMgr.bSKeyOk = stCase.bKey;
        const uint32_t ulBefore = g_StatusMgr.stMonitor.ulUnvalidPkg;
        const size_t ulRefused = LogCount("refuse unencrypted pkg from server");
        const size_t ulSeen = LogCount("orig recv pkg. iAddrName[1]");
        ASSERT_TRUE(m_stLink.Send(stCase.sPkg));
        // Waiting for the receive log to grow makes sure each package was processed before the
        // counters are read.
        ASSERT_TRUE(
            WaitFor([&] { return LogCount("orig recv pkg. iAddrName[1]") > ulSeen; }, 3000, Step));
        // An accepted response goes on to the connection API, which may
        // count it invalid too; a refused package is always counted.
        EXPECT_EQ(ulRefused + (stCase.bRefused ? 1 : 0),
                  LogCount("refuse unencrypted pkg from server"))
            << "cmd " << Be32At(stCase.sPkg, 9) << " key " << stCase.bKey;
        if (stCase.bRefused) {
            EXPECT_EQ(ulBefore + 1, g_StatusMgr.stMonitor.ulUnvalidPkg);
        }
    }
    // Of the requests only the encrypted one after the key started a service.
    ASSERT_EQ(1u, g_vStarted.size());
    EXPECT_EQ((std::pair<int, uint32_t>(S_TCP_CLT_CONN, 3)), g_vStarted[0]);
    // Refusals never close the server link.
    EXPECT_FALSE(m_stLink.PeerClosed(200, Step));
}

// A server clock eight days ahead makes no fresh download old: files in the
// temporary directory are aged on the host's clock.
TEST_F(AgentCoreTest, TmpCleanAgesFilesOnTheHostClockWhileTheServerIsAhead) {
    StartAgent("127.0.11.71");
    const std::string sTmpDir = g_ConfMgr.Paths().szTmpDir;
    WriteAll(sTmpDir + "/fresh-download", "x");
    WriteAll(sTmpDir + "/stale", "x");
    // Back-dates one file eight days on the host clock, while the other stays fresh.
    const time_t tOld = time(nullptr) - 8 * 86400;
    const struct timeval astOld[2] = {{tOld, 0}, {tOld, 0}};
    ASSERT_EQ(0, utimes((sTmpDir + "/stale").c_str(), astOld));
    const uint32_t ulRemoved = g_StatusMgr.stMonitor.ulRemoveTmpFile;

    // Moves the server's clock eight days ahead. The clean then runs, the removed-file counter
    // grows, and only the back-dated file goes.
    m_oAgent.SetServerClockBase(g_ulSysTime + 8 * 86400, LoopClockMonoSec(),
                                g_stLoopClock.ullMonoMs);
    ASSERT_TRUE(
        WaitFor([&] { return g_StatusMgr.stMonitor.ulRemoveTmpFile > ulRemoved; }, 3000, Step));
    struct stat stSt;
    EXPECT_NE(0, lstat((sTmpDir + "/stale").c_str(), &stSt));
    EXPECT_EQ(0, lstat((sTmpDir + "/fresh-download").c_str(), &stSt));
}

TEST_F(AgentCoreTest, VoluntaryCloseDoesNotMarkTheAddressFailed) {
    StartAgent("127.0.11.28");
    // Marks the server address as closed on purpose, so the close that follows logs that line,
    // leaves the route status map empty and sends the agent back to selecting.
    SetVoluntaryCloseAddr(ntohl(inet_addr("127.0.11.28")), kServerPort);
    m_stLink.Close();
    ASSERT_TRUE(WaitLog("ip 127.0.11.28 is close voluntarily, don't make fail flag"));
    EXPECT_TRUE(CAgentBase::Route().StatusMap().Entries().empty());
    EXPECT_EQ(PROC_STU_LB_SELECTING, g_StatusMgr.ulProcStatus);

    Conn stAgain = m_pServer->AcceptLink(5000, Step);  // the framework links again
    ASSERT_TRUE(stAgain.Ok());
    ASSERT_TRUE(WaitFor([] { return g_StatusMgr.bConnConnected; }, 3000, Step));
    // This second close was not marked, and it does add a status entry, so the mark does not carry
    // over to later closes.
    stAgain.Close();
    ASSERT_TRUE(
        WaitFor([] { return !CAgentBase::Route().StatusMap().Entries().empty(); }, 3000, Step));
}

class AgentIdTest : public AgentCoreTest, public ::testing::WithParamInterface<bool> {};

// The agent id is the agent's address: on the first link an id that is not
// the local address is dropped, so that the server hands out a new one.
TEST_P(AgentIdTest, FirstLinkKeepsOnlyTheLocalAddressAsAgentId) {
    char szIp[16];
    uint8_t aucMac[6];
    ASSERT_EQ(0u, GetLocalIpAndMac(szIp, sizeof(szIp), aucMac));
    const bool bLocal = GetParam();
    // The local address as a host-order number, plus 1 when the parameter is false, so the
    // configured id differs from it.
    const uint32_t ulId = ntohl(inet_addr(szIp)) + (bLocal ? 0 : 1);
    const std::string sIp = bLocal ? "127.0.11.50" : "127.0.11.51";
    LayOutBase(m_stDir, sIp);
    WriteAll(m_stDir.File("zuzazevu/brisca-agent-v5.cnf"),
             "ulLogLevel\t\t1\nulAgentId\t\t" + std::to_string(ulId) + "\n");
    // A local server is used here, so the link is not accepted through m_pServer; the test waits
    // only for the agent's connected flag.
    LoopbackServer stServer(sIp);
    m_oAgent.SetBaseDir(m_stDir.Path().c_str());
    ASSERT_TRUE(m_oAgent.Run(nullptr, false, false));
    ASSERT_TRUE(WaitFor([] { return g_StatusMgr.bConnConnected; }, 3000, Step));
    // An id equal to the local address is kept; any other becomes 0.
    EXPECT_EQ(bLocal ? ulId : 0u, g_ConfMgr.m_stCnf.ulAgentId) << szIp;
}

INSTANTIATE_TEST_SUITE_P(Ids, AgentIdTest, ::testing::Bool());

// Every periodic duty compares |now - last| with its interval, so a clock
// that steps back makes duties due just as one that steps forward.
TEST_F(AgentCoreTest, UnixSocketFilesAreBoundAgainWithinTheirInterval) {
    StartAgentOnTestClock("127.0.11.25");
    // The first check records the socket files; the unlinks and the regular file after it are what
    // the next checks must repair.
    MoveClock(300);  // first check: the socket files are recorded
    ASSERT_EQ(0, unlink(Sock("brisca-agent-v5.unix").c_str()));
    ASSERT_EQ(0, unlink(Sock("brisca-agent-v5-notpl.unix").c_str()));
    WriteAll(Sock("brisca-agent-v5-notpl.unix"), "not a socket");
    // At 299 seconds nothing is rebound yet.
    MoveClock(299);
    struct stat stSt;
    EXPECT_NE(0, lstat(Sock("brisca-agent-v5.unix").c_str(), &stSt));
    // At 300 seconds both are bound again, including the one a regular file had replaced. Each is
    // a connectable socket with mode 0777.
    MoveClock(1);
    for (const char* pszSock : {"brisca-agent-v5.unix", "brisca-agent-v5-notpl.unix"}) {
        ASSERT_EQ(0, lstat(Sock(pszSock).c_str(), &stSt)) << pszSock;
        EXPECT_TRUE(S_ISSOCK(stSt.st_mode)) << pszSock;
        EXPECT_EQ(0777u, stSt.st_mode & 0777) << pszSock;  // the bind-time mode
        Conn stPlugin = Conn::Unix(Sock(pszSock));
        EXPECT_TRUE(stPlugin.Ok()) << pszSock;
    }
    ASSERT_EQ(0, unlink(Sock("brisca-agent.unix").c_str()));
    // A clock moving back 300 seconds also makes the check due, rebinding the old socket, and does
    // not end the agent.
    MoveClock(-300);
    EXPECT_EQ(0, lstat(Sock("brisca-agent.unix").c_str(), &stSt));
    EXPECT_FALSE(m_oAgent.IsExiting());
}

// One case of the non-normal-state timeout: how far the clock moves and whether the agent must
// then be exiting.
struct tAbnormalCase {
    const char* pszName;
    const char* pszServerIp;  // one per case: the cases may run side by side
    int64_t llMove;           // seconds the clock moves in a non-normal state
    bool bExits;
};

// Lets test output show the case name instead of raw bytes.
void PrintTo(const tAbnormalCase& stCase, std::ostream* pOs) {
    *pOs << stCase.pszName;
}

class AbnormalStateTest : public AgentCoreTest,
                          public ::testing::WithParamInterface<tAbnormalCase> {};

// Starting without a completed bring-up leaves the agent selecting. 3600 seconds is still allowed,
// while 3601 forward or back ends it with EXIT_RSN_ABNORMAL_STATE.
TEST_P(AbnormalStateTest, EndsTheAgentAfterAnHourEitherWay) {
    StartAgentOnTestClock(GetParam().pszServerIp);
    ASSERT_EQ(PROC_STU_LB_SELECTING, g_StatusMgr.ulProcStatus);
    MoveClock(GetParam().llMove);
    EXPECT_EQ(GetParam().bExits, m_oAgent.IsExiting());
    EXPECT_EQ(GetParam().bExits ? EXIT_RSN_ABNORMAL_STATE : 0u,
              g_ConfMgr.m_stTmpCnf.ulAgentLastQuitRsn);
}

INSTANTIATE_TEST_SUITE_P(Moves, AbnormalStateTest,
                         ::testing::Values(tAbnormalCase{"HourOn", "127.0.11.30", 3600, false},
                                           tAbnormalCase{"PastHour", "127.0.11.31", 3601, true},
                                           tAbnormalCase{"PastHourBack", "127.0.11.32", -3601,
                                                         true}),
                         [](const auto& stInfo) { return std::string(stInfo.param.pszName); });

class SigtermTest : public AgentCoreTest, public ::testing::WithParamInterface<uint32_t> {};

// SIGTERM in any state: the next iteration runs the exit and the process
// ends with status 0.
TEST_P(SigtermTest, RunsTheExitAndEndsWithStatusZero) {
    ::testing::FLAGS_gtest_death_test_style = "fast";
    // In the child, the agent is put into the given state and exits for real. _exit(3) is reached
    // only if 100 iterations did not end the process, which fails ExitedWithCode(0).
    EXPECT_EXIT(
        {
            StartAgent("127.0.11.4" + std::to_string(GetParam()));
            g_StatusMgr.bSKeyOk = true;
            m_oAgent.SetProcStatus(GetParam());
            m_oAgent.m_bExitForReal = true;
            raise(SIGTERM);
            for (int i = 0; i < 100; ++i) Step();
            _exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    // The child wrote this log in the shared base directory: the exit steps must appear in order,
    // and the temporary config file must not be empty.
    const std::string sLog = AgentLog(m_stDir);
    const size_t ulExiting = sLog.find("agent is exiting. discard user_data cnt[0]");
    ASSERT_NE(std::string::npos, ulExiting);
    EXPECT_LT(ulExiting, sLog.find("server term exit now"));
    EXPECT_FALSE(ReadAll(m_stDir.File("zuzazevu/brisca-agent-v5.tmp")).empty());
}

TEST(TmpCleanTest, RemovesOnlyOldEntriesInsideAndNeverFollowsALink) {
    TempDir stTmp, stOutside;
    const struct timeval astOld[2] = {{1000000000, 0}, {1000000000, 0}};
    // lutimes ages a link itself rather than its target.
    auto MakeOld = [&](const std::string& sPath) { lutimes(sPath.c_str(), astOld); };
    WriteAll(stOutside.File("precious"), "x");
    MakeOld(stOutside.File("precious"));
    WriteAll(stTmp.File("old"), "x");
    MakeOld(stTmp.File("old"));
    WriteAll(stTmp.File("new"), "x");
    ASSERT_EQ(0, symlink(stOutside.Path().c_str(), stTmp.File("dirlink").c_str()));
    MakeOld(stTmp.File("dirlink"));
    ASSERT_EQ(0, symlink(stOutside.File("precious").c_str(), stTmp.File("filelink").c_str()));
    ASSERT_EQ(0, mkdir(stTmp.File("sub").c_str(), 0700));
    WriteAll(stTmp.File("sub/old"), "x");
    MakeOld(stTmp.File("sub/old"));

    const uint32_t aulPids[] = {static_cast<uint32_t>(getpid())};
    const uint32_t ulNow = static_cast<uint32_t>(time(nullptr));
    // This should remove 3 entries: old, sub/old and the aged dirlink. The new file, the new
    // filelink and the outside target all stay. The pid list holds only this process.
    EXPECT_EQ(3u, CleanOldFiles(stTmp.Path().c_str(), ulNow, 7 * 86400, aulPids, 1, 100));
    struct stat stSt;
    EXPECT_NE(0, lstat(stTmp.File("old").c_str(), &stSt));
    EXPECT_NE(0, lstat(stTmp.File("sub/old").c_str(), &stSt));
    EXPECT_NE(0, lstat(stTmp.File("dirlink").c_str(), &stSt));  // the link, not its target
    EXPECT_EQ(0, lstat(stTmp.File("new").c_str(), &stSt));
    EXPECT_EQ(0, lstat(stTmp.File("filelink").c_str(), &stSt));  // a new link stays
    EXPECT_EQ(0, lstat(stOutside.File("precious").c_str(), &stSt));
}

TEST(TmpCleanTest, KeepsAFileAProcessHoldsOpen) {
    TempDir stTmp;
    WriteAll(stTmp.File("held"), "x");
    const struct timeval astOld[2] = {{1000000000, 0}, {1000000000, 0}};
    utimes(stTmp.File("held").c_str(), astOld);
    // This process is in the pid list and holds the aged file open, so nothing is removed.
    const int iFd = open(stTmp.File("held").c_str(), O_RDONLY);
    const uint32_t aulPids[] = {static_cast<uint32_t>(getpid())};
    EXPECT_EQ(0u, CleanOldFiles(stTmp.Path().c_str(), static_cast<uint32_t>(time(nullptr)),
                                7 * 86400, aulPids, 1, 100));
    close(iFd);
}

// An agent run from another base directory finds the installed paths below
// its own base and nothing above it.
TEST(AgentPathsTest, InstalledPathsLandBelowTheBaseDirectory) {
    // With the install base itself, paths are unchanged. With another base, paths are moved below
    // it. A path above the base, or one that only shares the base's text prefix, maps to an empty
    // string.
    const struct {
        const char* pszPath;
        const char* pszBase;
        const char* pszWant;
    } astCases[] = {
        {SA_CONN_SIG_FILE, SA_INSTALL_BASE_DIR, SA_CONN_SIG_FILE},
        {SA_INSTALL_ROOT_DIR, SA_INSTALL_BASE_DIR, SA_INSTALL_ROOT_DIR},
        {SA_CONN_SIG_FILE, "/tmp/b", "/tmp/b/zuzazevu/conn.sig"},
        {SA_INSTALL_BASE_DIR, "/tmp/b", "/tmp/b"},
        {SA_INSTALL_ROOT_DIR, "/tmp/b", ""},
        {SA_INSTALL_BASE_DIR "X/zuzazevu", "/tmp/b", ""},
    };
    for (const auto& stCase : astCases) {
        EXPECT_EQ(stCase.pszWant, RebaseInstallPath(stCase.pszPath, stCase.pszBase))
            << stCase.pszPath << " on " << stCase.pszBase;
    }
}

class WatchDogTest : public AgentCoreTest, public ::testing::WithParamInterface<mode_t> {};

// The watchdog script runs as root, so only a script nobody else may change
// is run.
TEST_P(WatchDogTest, RunsOnlyAScriptNobodyElseMayWrite) {
    const mode_t iMode = GetParam();
    const std::string sMarker = m_stDir.File("watchdog-ran");
    WriteAll(m_stDir.File("watchdog.sh"), "#!/bin/sh\ntouch " + sMarker + "\n");
    ASSERT_EQ(0, chmod(m_stDir.File("watchdog.sh").c_str(), iMode));
    // Each mode gets its own server address. Mode 0755 must run the script; 0775 is group-writable
    // and 0757 is writable by others, so both must be refused.
    StartAgent(iMode == 0755 ? "127.0.11.52" : iMode == 0775 ? "127.0.11.53" : "127.0.11.54");
    struct stat stSt;
    if (iMode == 0755) {
        EXPECT_TRUE(WaitFor([&] { return lstat(sMarker.c_str(), &stSt) == 0; }, 3000));
    } else {
        EXPECT_TRUE(WaitLog("is writable by group or others"));
        // A short wait shows the marker never appears.
        EXPECT_FALSE(WaitFor([&] { return lstat(sMarker.c_str(), &stSt) == 0; }, 300));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, WatchDogTest, ::testing::Values(0755, 0775, 0757));

INSTANTIATE_TEST_SUITE_P(States, SigtermTest,
                         ::testing::Values(PROC_STU_LB_SELECTING, PROC_STU_LB_OK, PROC_STU_NORMAL,
                                           PROC_STU_EXITING));

}  // namespace
