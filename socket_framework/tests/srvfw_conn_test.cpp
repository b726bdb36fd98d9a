// Connections: the accept limit, buffered sends, outgoing connections and
// their reconnection, re-created UNIX listeners, datagrams, own descriptors.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "sa_test/test_clock.h"
#include "srvfw_fixture.h"

namespace srvfw_test {
namespace {

TEST_F(FwTest, ConnectionOverTheAcceptLimitIsClosedWithoutCallback) {
    std::string sSock = m_oDir.File("s.sock");
    Start({UnixDef(sSock, 3)}, 2);
    std::vector<int> vFds;
    for (int i = 0; i < 3; i++) vFds.push_back(UnixConnect(sSock));

    ASSERT_TRUE(Pump([&] { return PeerClosed(vFds[2]); }));
    EXPECT_EQ(2u, m_oRec.vAccepted.size());
    EXPECT_TRUE(m_oRec.vCloses.empty());
    EXPECT_FALSE(PeerClosed(vFds[0]));

    // A freed slot is usable again.
    close(vFds[0]);
    ASSERT_TRUE(Pump([&] { return m_oRec.vCloses.size() == 1; }));
    vFds.push_back(UnixConnect(sSock));
    ASSERT_TRUE(Pump([&] { return m_oRec.vAccepted.size() == 3; }));
    for (size_t i = 1; i < vFds.size(); i++) close(vFds[i]);
}

TEST_F(FwTest, SendThatDoesNotFitThePendingBufferKeepsWhatWasQueued) {
    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    int iPeer = StartWithAcceptedPeer(&pstCtx, &pUserInfo);
    ASSERT_GE(iPeer, 0);

    // The peer reads nothing until the kernel buffer is full and output queues.
    std::string sChunk(1000, '\0');
    std::string sExpected;
    for (int i = 0; i < 100000 && pstCtx->iSendLen == 0; i++) {
        std::fill(sChunk.begin(), sChunk.end(), static_cast<char>('a' + i % 26));
        ASSERT_EQ(0, SrvFrameworkSend(pstCtx, pUserInfo, sChunk.data(), 1000));
        sExpected += sChunk;
    }
    ASSERT_GT(pstCtx->iSendLen, 0);
    while (pstCtx->iSendLen + 1000 <= 4096) {
        ASSERT_EQ(0, SrvFrameworkSend(pstCtx, pUserInfo, sChunk.data(), 1000));
        sExpected += sChunk;
    }
    int iPending = pstCtx->iSendLen;
    EXPECT_EQ(-2, SrvFrameworkSend(pstCtx, pUserInfo, sChunk.data(), 1000));
    EXPECT_EQ(iPending, pstCtx->iSendLen);

    std::string sGot;
    char acBuf[65536];
    ASSERT_TRUE(Pump([&] {
        ssize_t lRet = recv(iPeer, acBuf, sizeof(acBuf), MSG_DONTWAIT);
        if (lRet > 0)
            sGot.append(acBuf, static_cast<size_t>(lRet));
        return sGot.size() >= sExpected.size();
    }));
    EXPECT_TRUE(sGot == sExpected);
    EXPECT_EQ(0, pstCtx->iSendLen);
    EXPECT_EQ(0, SrvFrameworkSyncSend(pstCtx, pUserInfo, "sync", 4, 2));
    ASSERT_EQ(4, recv(iPeer, acBuf, sizeof(acBuf), 0));
    close(iPeer);
}

// The first attempt meets a closed port; the next one, about three seconds
// later, goes to the address set meanwhile.
TEST_F(FwTest, OutgoingConnectionRetriesAndTakesTheNewAddress) {
    uint16_t usLivePort = 0;
    int iLsn = TcpListen(&usLivePort);
    Start({}, 4, {}, {TcpDef(FreeLoopbackPort(), 7)});
    auto Attempts = [&] { return m_oRec.vCloses.size() + m_oRec.vConnectErrors.size(); };

    ASSERT_TRUE(Pump([&] { return Attempts() >= 1; }));
    EXPECT_TRUE(m_oRec.vConnects.empty());
    EXPECT_EQ(-1, SrvFrameworkSetTcpCltAddr(8, "127.0.0.1", usLivePort));  // not defined
    ASSERT_EQ(0, SrvFrameworkSetTcpCltAddr(7, "127.0.0.1", usLivePort));
    ASSERT_TRUE(Pump([&] { return !m_oRec.vConnects.empty(); }, 10000));
    EXPECT_EQ(1u, Attempts());
    EXPECT_EQ(7, m_oRec.vConnects[0]);

    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    ASSERT_EQ(0, SrvFrameworkGetTcpClientContextbyName(7, &pstCtx, &pUserInfo));
    EXPECT_EQ(CTX_STAT_CONNECTED, pstCtx->iStat);
    EXPECT_EQ(-1, SrvFrameworkGetTcpClientContextbyName(500, &pstCtx, &pUserInfo));
    int iSrv = accept(iLsn, nullptr, nullptr);
    std::string sPkg = MakePkg("hello");
    ASSERT_EQ(0, SrvFrameworkSend(pstCtx, pUserInfo, sPkg.data(), static_cast<int>(sPkg.size())));
    char acBuf[64];
    EXPECT_EQ(static_cast<ssize_t>(sPkg.size()), recv(iSrv, acBuf, sizeof(acBuf), 0));
    ASSERT_TRUE(WriteAll(iSrv, MakePkg("reply")));
    ASSERT_TRUE(Pump([&] { return !m_oRec.vPkgs.empty(); }));
    EXPECT_EQ("reply", m_oRec.vPkgs[0]);
    close(iSrv);
    close(iLsn);
}

uint64_t HostHourBackMs() {
    return static_cast<uint64_t>(time(nullptr) - 3600) * 1000u;
}

// A wall clock stepped back an hour after the first connection neither holds
// the reconnect nor a connect in progress.
TEST_F(FwTest, LostOutgoingConnectionIsRetriedAfterTheWallClockStepsBack) {
    uint16_t usPort = 0;
    int iLsn = TcpListen(&usPort);
    Start({}, 4, {}, {TcpDef(usPort, 7)});
    ASSERT_TRUE(Pump([&] { return m_oRec.vConnects.size() == 1; }));
    int iSrv = accept(iLsn, nullptr, nullptr);
    ASSERT_GE(iSrv, 0);

    LoopClockSetSource(HostHourBackMs, nullptr);
    close(iSrv);
    ASSERT_TRUE(Pump([&] { return m_oRec.vCloses.size() == 1; }));
    ASSERT_TRUE(Pump([&] { return m_oRec.vConnects.size() == 2; }, 10000));
    close(iLsn);
}

// Accepted connections age on the monotonic clock: a host clock a day ahead
// closes nothing; a minute of real silence does.
TEST_F(FwTest, IdleCheckAgesAcceptedConnectionsOnTheMonotonicClock) {
    satest::TestClock oClock;
    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    const int iPeer = StartWithAcceptedPeer(&pstCtx, &pUserInfo);
    ASSERT_GE(iPeer, 0);
    ASSERT_EQ(0, SrvFrameworkSetTcpSrvSideChkAlive(1, 60, 1, 64));

    satest::TestClock::Pass(2000, 86400000);
    int iTurns = 0;
    EXPECT_TRUE(Pump([&] { return ++iTurns >= 20; }));
    EXPECT_TRUE(m_oRec.vCloses.empty());

    satest::TestClock::Pass(61000);
    EXPECT_TRUE(Pump([&] { return !m_oRec.vCloses.empty(); }));
    ASSERT_EQ(1u, m_oRec.vCloses.size());
    EXPECT_EQ("close by check alive", m_oRec.vCloses[0].second);
    SrvFrameworkSetTcpSrvSideChkAlive(0, 0, 0, 0);
    close(iPeer);
}

// The peer stops reading in the middle of a package larger than any socket
// buffer: the send fails, and the connection closes rather than carry the
// cut package and whatever follows it.
TEST_F(FwTest, SyncSendThatTimesOutMidPackageClosesTheConnection) {
    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    int iPeer = StartWithAcceptedPeer(&pstCtx, &pUserInfo);
    ASSERT_GE(iPeer, 0);

    std::string sPkg(2 << 20, '\0');
    for (size_t i = 0; i < sPkg.size(); i++) sPkg[i] = static_cast<char>(i * 7 + i / 251);
    EXPECT_EQ(
        -3, SrvFrameworkSyncSend(pstCtx, pUserInfo, sPkg.data(), static_cast<int>(sPkg.size()), 1));
    ASSERT_EQ(1u, m_oRec.vCloses.size());
    EXPECT_EQ("SrvFrameworkSyncSend package cut", m_oRec.vCloses[0].second);
    EXPECT_EQ(-1, SrvFrameworkSend(pstCtx, pUserInfo, "8 bytes!", 8));

    // The peer gets a prefix of the package and then the end of the stream.
    std::string sGot;
    char acBuf[65536];
    ssize_t lRet = 1;
    for (int i = 0; i < 1000 && lRet > 0; i++) {
        lRet = recv(iPeer, acBuf, sizeof(acBuf), 0);
        if (lRet > 0)
            sGot.append(acBuf, static_cast<size_t>(lRet));
    }
    EXPECT_EQ(0, lRet);
    ASSERT_LT(sGot.size(), sPkg.size());
    EXPECT_TRUE(sPkg.compare(0, sGot.size(), sGot) == 0);
    close(iPeer);
}

TEST_F(FwTest, DeletedUnixSocketFileIsRestoredWithItsMode) {
    std::string sSock = m_oDir.File("s.sock");
    mode_t tOld = umask(022);
    Start({UnixDef(sSock, 3)}, 4);
    umask(tOld);
    struct stat stSt {};
    ASSERT_EQ(0, stat(sSock.c_str(), &stSt));
    EXPECT_EQ(0777u, stSt.st_mode & 0777);
    int iOld = UnixConnect(sSock);
    ASSERT_TRUE(Pump([&] { return m_oRec.vAccepted.size() == 1; }));

    ASSERT_EQ(0, unlink(sSock.c_str()));
    EXPECT_EQ(-1, UnixConnect(sSock));
    EXPECT_EQ(-1, ReCreateUnixSocketSvr(9));
    ASSERT_EQ(0, ReCreateUnixSocketSvr(3));
    ASSERT_EQ(0, stat(sSock.c_str(), &stSt));
    EXPECT_EQ(0777u, stSt.st_mode & 0777);

    int iNew = UnixConnect(sSock);
    ASSERT_GE(iNew, 0);
    ASSERT_TRUE(Pump([&] { return m_oRec.vAccepted.size() == 2; }));
    ASSERT_TRUE(WriteAll(iOld, MakePkg("old")));
    ASSERT_TRUE(WriteAll(iNew, MakePkg("new")));
    ASSERT_TRUE(Pump([&] { return m_oRec.vPkgs.size() == 2; }));
    EXPECT_TRUE(m_oRec.vCloses.empty());
    close(iOld);
    close(iNew);
}

TEST_F(FwTest, DatagramsAreReceivedAndAnswered) {
    uint16_t usPort = FreeLoopbackPort();
    tSocketDefine stUdp = TcpDef(usPort, 5, 0);
    Start({}, 4, {stUdp});
    int iPeer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in stTo{};
    stTo.sin_family = AF_INET;
    stTo.sin_port = htons(usPort);
    stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    ASSERT_EQ(4, sendto(iPeer, "ping", 4, 0, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo)));
    ASSERT_TRUE(Pump([&] { return !m_oRec.vUdp.empty(); }));
    EXPECT_EQ("ping", m_oRec.vUdp[0]);
    sockaddr_in stBack{};
    socklen_t iLen = sizeof(stBack);
    getsockname(iPeer, reinterpret_cast<sockaddr*>(&stBack), &iLen);
    EXPECT_EQ(0, SrvFrameworkSendUdp(5, &stBack, "pong", 4));
    EXPECT_EQ(-1, SrvFrameworkSendUdp(6, &stBack, "pong", 4));
    char acBuf[16];
    EXPECT_EQ(4, recv(iPeer, acBuf, sizeof(acBuf), 0));
    close(iPeer);
}

TEST_F(FwTest, OwnDescriptorGetsItsCallbackUntilDeleted) {
    Start({}, 4);
    int aiPipe[2];
    ASSERT_EQ(0, pipe(aiPipe));
    static int s_iCalls;
    s_iCalls = 0;
    auto OnFd = [](int iFd, int iEvents, void* pData) {
        char c;
        s_iCalls += (iEvents & MFP_EV_READ) && read(iFd, &c, 1) == 1 && pData != nullptr;
        return 0;
    };
    ASSERT_EQ(0, SrvFrameworkMfpAddFd(aiPipe[0], MFP_EV_READ, OnFd, &s_iCalls));
    ASSERT_EQ(1, write(aiPipe[1], "x", 1));
    ASSERT_TRUE(Pump([&] { return s_iCalls == 1; }));
    ASSERT_EQ(0, SrvFrameworkMfpDeleteFd(aiPipe[0]));
    EXPECT_EQ(-1, SrvFrameworkMfpDeleteFd(aiPipe[0]));
    ASSERT_EQ(1, write(aiPipe[1], "y", 1));
    for (int i = 0; i < 5; i++) SrvFrameworkLoopOnce();
    EXPECT_EQ(1, s_iCalls);
    close(aiPipe[0]);
    close(aiPipe[1]);
}

// A duty due sooner than the usual wait asks for an earlier wake-up: the next
// wait ends without events, and the one after it is the usual length again.
// (Bounds are loose: the first wait must end long before the usual two
// seconds, the second must not end much before them.)
TEST_F(FwTest, WakeWithinShortensOnlyTheNextWait) {
    SrvFrameworkSetWaitTime(2000);
    Start({}, 4);
    const auto Elapsed = [](std::chrono::steady_clock::time_point t0) {
        return std::chrono::steady_clock::now() - t0;
    };
    SrvFrameworkWakeWithin(30);
    SrvFrameworkWakeWithin(0);  // the shortest request counts
    SrvFrameworkWakeWithin(500);
    auto t0 = std::chrono::steady_clock::now();
    SrvFrameworkLoopOnce();
    EXPECT_LT(Elapsed(t0), std::chrono::milliseconds(1000));
    t0 = std::chrono::steady_clock::now();
    SrvFrameworkLoopOnce();
    EXPECT_GE(Elapsed(t0), std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace srvfw_test
