/*
 * Provides the process-wide environment and the LinkTest fixture the connection tests run on. A
 * global gtest environment makes a private temp directory, starts the log capture, swaps the loop
 * clock for two fake sources, then prepares the configuration, the service manager and the
 * connection API in that order. LinkTest opens a loopback listener and starts the real socket
 * framework with one client link to it, wired to callbacks that update g_StatusMgr and the
 * counters. The helpers each pump the framework loop until the peer side has accepted the link,
 * reassembled a whole request, had its answer handled, or seen the close.
 */
#include "conn_test_env.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "agent/conn/conn_api.h"
#include "agent/conn/conn_services.h"
#include "agent_framework/appframe/log.h"
#include "sa_test/log_capture.h"
#include "sa_test/pump_loop.h"
#include "sa_test/sock_peer.h"
#include "sa_test/temp_dir.h"
#include "util/oi_symmetry.h"
#include "base/loop_clock.h"
#include "agent_framework/appframe/service_manager.h"
#include "util/tulip_cmd_table.h"

namespace conntest {

// Installed by LinkTest::SetUp as the agent's agreed session key, and handed to TakePeerReq and
// PeerAnswer so the peer can read and write the encrypted traffic.
const uint8_t TEST_SKEY[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                               0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
// Counts every package OnPkg receives, whether it parses or not; Respond waits for this to grow by
// one.
int g_iHandled = 0;
std::function<void()> g_fnWhileRspHeld;
int g_iCloses = 0;
int g_iConnects = 0;

namespace {

std::unique_ptr<satest::TempDir> g_pDir;
// Fake clock values, read only through the sources given to LoopClockSetSource and changed only by
// the setters below, each of which ticks the loop clock.
int64_t g_iNowMs = 1000000;
uint32_t g_ulNowSec = 1700000000;

uint64_t FakeMonoMs() {
    return static_cast<uint64_t>(g_iNowMs);
}

// Host milliseconds come from the second counter, so 1700000000 s reads as 1700000000000 ms and
// sub-second steps are not visible here.
uint64_t FakeHostMs() {
    return uint64_t{g_ulNowSec} * 1000u;
}

class ConnTestEnv : public ::testing::Environment {
public:
    void SetUp() override {
        g_pDir = std::make_unique<satest::TempDir>("sa_conn");
        ASSERT_FALSE(TestDir().empty());
        satest::StartSuiteLog();
        LoopClockSetSource(FakeHostMs, FakeMonoMs);
        ASSERT_TRUE(g_ConfMgr.SetBaseDir(TestDir().c_str()));
        g_ConfMgr.SetDefault();
        // Sets the temp directory again after the defaults are loaded, before the directories are
        // created under it.
        ASSERT_TRUE(g_ConfMgr.SetBaseDir(TestDir().c_str()));
        g_ConfMgr.CreateDirs();
        ASSERT_TRUE(SEC::CServiceManager::Instance()->Init(64, 2000, 0));
        CConnApi* pApi = CConnApi::Instance();
        ASSERT_TRUE(InitConnApi());
        // These are the same values ConnApiTest::TearDown restores after a test shrinks them.
        ASSERT_TRUE(pApi->SetFailOverParam(10, 30, 16, 30, 60));
    }
    void TearDown() override {
        // The clock sources are dropped before the log stops and the directory is removed.
        LoopClockSetSource(nullptr, nullptr);
        satest::StopSuiteLog();
        g_pDir.reset();
    }
};

// Registered during static initialisation so it runs before any test; gtest takes ownership of the
// environment object.
const ::testing::Environment* const g_pEnv = ::testing::AddGlobalTestEnvironment(new ConnTestEnv);

// ---- framework callbacks, as the agent core wires them ----

int OnHead(tSocketContext*, char*, int, char* pBuf, int iLen, int* piPkgLen) {
    // The framework buffers iPkgHeadLen bytes and asks here for the whole package length; -1 is
    // returned for a head whose length cannot be read or exceeds MAX_PKG_LEN.
    uint32_t ulLen = 0;
    if (!TulipV5PkgLen(reinterpret_cast<uint8_t*>(pBuf), static_cast<uint32_t>(iLen), &ulLen) ||
        ulLen > MAX_PKG_LEN)
        return -1;
    *piPkgLen = static_cast<int>(ulLen);
    return 0;
}

int OnPkg(tSocketContext*, char*, int iName, char* pPkg, int iLen) {
    // The response is parsed for the API bound to this link name; only a valid one wakes its
    // session's service, and the hook runs afterwards while oRsp still holds the package, which is
    // gone once this function returns.
    const SEC::CParsedRsp oRsp(SEC::CApi::GetApiByTcpName(iName), pPkg, iLen);
    if (oRsp) {
        SEC::CServiceManager::Instance()->RunService(oRsp.SessId());
        if (g_fnWhileRspHeld)
            g_fnWhileRspHeld();
    }
    ++g_iHandled;
    return 0;
}

int OnAccept(tSocketContext*, char*, int) {
    return 0;
}

int OnConnect(tSocketContext*, char*, int) {
    // Connect waits for this flag; recording a receive event gives the new link a fresh receive
    // time.
    g_StatusMgr.bConnConnected = true;
    CConnApi::Instance()->RecRcvEvent(0);
    ++g_iConnects;
    return 0;
}

int OnConnectError(int) {
    return 0;
}

int OnLoop() {
    return 0;
}

int OnClose(tSocketContext*, char*, int, const char*) {
    // Clearing the flag is what the agent side sees of the close; PeerClosed observes it from the
    // peer's socket.
    g_StatusMgr.bConnConnected = false;
    ++g_iCloses;
    return 0;
}

}  // namespace

// Each step takes a new snapshot, as the loop's next turn would.
void SetNowMs(int64_t iMs) {
    g_iNowMs = iMs;
    LoopClockTick();
}

void AdvanceMs(int64_t iMs) {
    g_iNowMs += iMs;
    LoopClockTick();
}

void SetNowSec(uint32_t ulSec) {
    g_ulNowSec = ulSec;
    LoopClockTick();
}

uint32_t NowSec() {
    return g_ulNowSec;
}

const std::string& TestDir() {
    return g_pDir->Path();
}

// ---- LinkTest ----

void LinkTest::SetUp() {
    // The key is marked as already agreed, so requests on the new link are encrypted without a key
    // exchange unless a test runs one.
    g_iHandled = g_iCloses = g_iConnects = 0;
    memcpy(g_StatusMgr.aucSKey, TEST_SKEY, sizeof(TEST_SKEY));
    g_StatusMgr.bSKeyOk = true;
    g_StatusMgr.bConnConnected = false;
    CConnApi::Instance()->RecRcvEvent(0);

    // TcpListen picks a free port and reports it in m_usPort, which the client link and stCurConn
    // both use.
    m_iListenFd = satest::TcpListen(&m_usPort);
    ASSERT_GE(m_iListenFd, 0);

    StartFramework();
    g_ConfMgr.m_stTmpCnf.stCurConn = tCurConn{0x7F000001, m_usPort};
}

void LinkTest::StartFramework() {
    SrvFrameworkSetBufSize(65536, 65536, 8);
    SrvFrameworkSetExtraFdNum(256);
    SrvFrameworkSetWaitTime(5);
    const std::string sFwLog = TestDir() + "/fw";
    SrvFwLogInit(&m_stFwLog, sFwLog.c_str(), 0, 3, 1 << 20);
    tSocketDefine stClt{};
    snprintf(stClt.szAddr, sizeof(stClt.szAddr), "127.0.0.1");
    stClt.usPort = m_usPort;
    stClt.iAddrName = S_TCP_CLT_CONN;
    // The framework reads exactly a head's worth of bytes before calling OnHead.
    stClt.iPkgHeadLen = sizeof(tTulipHead);
    // Positional initialisation must follow the field order of tSrvFwCallbacks; the seventh slot
    // is left null.
    tSrvFwCallbacks stCb{OnHead,         OnPkg,  OnAccept, OnConnect,
                         OnConnectError, OnLoop, nullptr,  OnClose};
    ASSERT_EQ(0, SrvFrameworkInit(nullptr, 0, 1, &m_stFwLog, 0, 0, nullptr, 16, 0, nullptr, 1,
                                  &stClt, &stCb));
    ASSERT_EQ(0, SrvFrameworkStart());
}

bool LinkTest::Restart() {
    SrvFrameworkFini();
    // Clearing the flag makes Connect wait for the new link's OnConnect instead of returning on a
    // stale true.
    g_StatusMgr.bConnConnected = false;
    StartFramework();
    // An ASSERT failing inside StartFramework returns only from that function, so HasFatalFailure
    // is checked before trying to connect.
    return !HasFatalFailure() && Connect();
}

void LinkTest::TearDown() {
    // The framework stops before the peer and listener sockets close.
    SrvFrameworkFini();
    if (m_iPeerFd >= 0)
        close(m_iPeerFd);
    if (m_iListenFd >= 0)
        close(m_iListenFd);
    m_iPeerFd = m_iListenFd = -1;
}

bool LinkTest::Pump(const std::function<bool()>& fnDone, int iTimeoutMs) {
    return satest::PumpLoop(fnDone, iTimeoutMs);
}

bool LinkTest::Connect() {
    // Any earlier peer socket and the bytes buffered from it are dropped, so ReadReq starts on the
    // new link.
    if (m_iPeerFd >= 0)
        close(m_iPeerFd);
    m_iPeerFd = -1;
    m_vPending.clear();
    return Pump([this] {
        if (m_iPeerFd < 0) {
            // Each pump step polls the listener without blocking and accepts at most once; the
            // wait ends only when the peer holds the socket and the agent has also seen its
            // connect.
            struct pollfd stPfd = {m_iListenFd, POLLIN, 0};
            if (poll(&stPfd, 1, 0) == 1)
                m_iPeerFd = accept4(m_iListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return m_iPeerFd >= 0 && g_StatusMgr.bConnConnected;
    });
}

bool LinkTest::ReadReq(tPeerReq* pstReq, int iTimeoutMs) {
    int iTaken = 0;
    const bool bGot = Pump(
        [&] {
            uint8_t auc[4096];
            struct pollfd stPfd = {m_iPeerFd, POLLIN, 0};
            if (poll(&stPfd, 1, 0) == 1) {
                // Up to 4096 bytes per step are appended, so a request split across several reads
                // is reassembled in m_vPending.
                const ssize_t n = recv(m_iPeerFd, auc, sizeof(auc), 0);
                if (n > 0)
                    m_vPending.insert(m_vPending.end(), auc, auc + n);
            }
            // Any nonzero result ends the wait, but only 1 counts as a request read.
            iTaken = TakePeerReq(&m_vPending, TEST_SKEY, pstReq);
            return iTaken != 0;
        },
        iTimeoutMs);
    return bGot && iTaken == 1;
}

bool LinkTest::NoReq(int iWaitMs) {
    tPeerReq stReq;
    return !ReadReq(&stReq, iWaitMs);
}

bool LinkTest::Respond(const tPeerReq& stReq, uint32_t ulRet, const void* pRec, uint32_t ulSeq) {
    // Only a successful answer to a command other than 201 is encrypted; refusals and key exchange
    // answers go in clear.
    const bool bEncrypt = ulRet == 0 && stReq.stHead.stTulipHead_V0.ulCmd != 201;
    const std::vector<uint8_t> vPkt =
        PeerAnswer(stReq.stHead, ulRet, pRec, TEST_SKEY, bEncrypt, ulSeq);
    if (vPkt.empty() || send(m_iPeerFd, vPkt.data(), vPkt.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(vPkt.size()))
        return false;
    // The target is taken before pumping, so the wait ends once the agent has handled exactly one
    // more package.
    const int iWant = g_iHandled + 1;
    return Pump([&] { return g_iHandled >= iWant; });
}

bool LinkTest::PeerClosed(int iTimeoutMs) {
    return Pump(
        [this] {
            uint8_t auc[4096];
            // MSG_DONTWAIT keeps the step from blocking; 0 means an orderly close and any error
            // other than would-block means the link broke, while received data is discarded.
            const ssize_t n = recv(m_iPeerFd, auc, sizeof(auc), MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        iTimeoutMs);
}

}  // namespace conntest
