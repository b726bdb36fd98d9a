// Deferred sends: what one turn queues for a connection leaves with one
// send, in order; a peer that stops reading is closed once its buffer
// cannot take a whole package; a peer that goes away mid-turn costs only
// its own connection.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <string>

#include "srvfw_fixture.h"

namespace srvfw_test {
namespace {

std::string NumberedPkg(int i) {
    return MakePkg("package " + std::to_string(i) + ".");
}

// Everything the peer has, until it is quiet for a moment or closed.
std::string Drain(int iPeer) {
    std::string sGot;
    char acBuf[65536];
    for (;;) {
        struct timeval stTv = {0, 200000};
        setsockopt(iPeer, SOL_SOCKET, SO_RCVTIMEO, &stTv, sizeof(stTv));
        ssize_t lRet = recv(iPeer, acBuf, sizeof(acBuf), 0);
        if (lRet <= 0)
            return sGot;
        sGot.append(acBuf, static_cast<size_t>(lRet));
    }
}

// Queues iCount numbered packages, each with ulPad bytes before its number;
// returns the bytes queued.
std::string QueueNumbered(tSocketContext* pstCtx, char* pUserInfo, int iCount, size_t ulPad) {
    std::string sQueued;
    for (int i = 0; i < iCount; i++) {
        std::string sPkg = MakePkg(std::string(ulPad, 'p') + "package " + std::to_string(i) + ".");
        if (SrvFrameworkSendDeferred(pstCtx, pUserInfo, sPkg.data(),
                                     static_cast<int>(sPkg.size())) != 0) {
            ADD_FAILURE() << "package " << i << " not queued";
            break;
        }
        sQueued += sPkg;
    }
    return sQueued;
}

TEST_F(FwTest, PackagesQueuedInOneTurnLeaveTogetherInOrderWithOneSend) {
    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    int iPeer = StartWithAcceptedPeer(&pstCtx, &pUserInfo);
    ASSERT_GE(iPeer, 0);

    std::string sExpected = QueueNumbered(pstCtx, pUserInfo, 150, 0);
    // A buffered send on the same connection keeps its place behind them.
    std::string sLast = NumberedPkg(150);
    ASSERT_EQ(0, SrvFrameworkSend(pstCtx, pUserInfo, sLast.data(), static_cast<int>(sLast.size())));
    sExpected += sLast;
    ASSERT_LE(sExpected.size(), 4096u);
    char c;
    EXPECT_EQ(-1, recv(iPeer, &c, 1, MSG_DONTWAIT)) << "nothing leaves before the turn ends";

    const unsigned long ulSends = SrvFrameworkStreamSendCalls();
    SrvFrameworkFlushDeferred();
    EXPECT_EQ(1u, SrvFrameworkStreamSendCalls() - ulSends);
    EXPECT_EQ(0, pstCtx->iSendLen);
    EXPECT_EQ(sExpected, Drain(iPeer));

    // The loop flushes by itself at the end of its turn.
    std::string sMore = NumberedPkg(151) + NumberedPkg(152);
    ASSERT_EQ(0, SrvFrameworkSendDeferred(pstCtx, pUserInfo, sMore.data(),
                                          static_cast<int>(sMore.size())));
    SrvFrameworkLoopOnce();
    EXPECT_EQ(sMore, Drain(iPeer));
    close(iPeer);
}

// A turn that produces more than the 4096-byte send buffer holds, for a peer
// that reads, writes early to make room: nothing is closed or lost.
TEST_F(FwTest, TurnThatQueuesMoreThanTheBufferWritesEarlyAndKeepsTheLink) {
    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    int iPeer = StartWithAcceptedPeer(&pstCtx, &pUserInfo);
    ASSERT_GE(iPeer, 0);
    const std::string sExpected = QueueNumbered(pstCtx, pUserInfo, 50, 300);
    ASSERT_GT(sExpected.size(), 3u * 4096);
    SrvFrameworkLoopOnce();
    EXPECT_EQ(sExpected, Drain(iPeer));
    EXPECT_TRUE(m_oRec.vCloses.empty());
    close(iPeer);
}

TEST_F(FwTest, PeerThatStopsReadingIsClosedWhenAPackageNoLongerFitsWhole) {
    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    int iPeer = StartWithAcceptedPeer(&pstCtx, &pUserInfo);
    ASSERT_GE(iPeer, 0);
    const int iFd = pstCtx->iSocket;

    // One package a turn; the peer reads nothing, so the kernel's buffer
    // fills, then the framework's 4096 bytes.
    std::string sQueued;
    std::string sRefused;
    int iRet = 0;
    for (int i = 0; i < 100000 && iRet == 0; i++) {
        std::string sPkg =
            MakePkg(std::string(300, static_cast<char>('a' + i % 26)) + std::to_string(i));
        iRet =
            SrvFrameworkSendDeferred(pstCtx, pUserInfo, sPkg.data(), static_cast<int>(sPkg.size()));
        if (iRet == 0)
            sQueued += sPkg;
        else
            sRefused = sPkg;
        SrvFrameworkFlushDeferred();
    }
    ASSERT_EQ(-2, iRet);
    ASSERT_EQ(1u, m_oRec.vCloses.size());
    EXPECT_EQ("send buffer full", m_oRec.vCloses[0].second);
    EXPECT_NE(iFd, pstCtx->iSocket);
    EXPECT_EQ(-1, SrvFrameworkSendDeferred(pstCtx, pUserInfo, sRefused.data(),
                                           static_cast<int>(sRefused.size())));

    // The wire holds queued packages only, in order: none skipped, nothing
    // of the refused one, then the end of the stream.
    std::string sGot = Drain(iPeer);
    ASSERT_GT(sGot.size(), 0u);
    ASSERT_LE(sGot.size(), sQueued.size());
    EXPECT_TRUE(sQueued.compare(0, sGot.size(), sGot) == 0);
    EXPECT_TRUE(PeerClosed(iPeer));
    close(iPeer);
}

TEST_F(FwTest, PeerClosingMidTurnLosesOnlyItsOwnBatch) {
    std::string sSock = m_oDir.File("s.sock");
    Start({UnixDef(sSock, 3)}, 4);
    int iGone = UnixConnect(sSock);
    int iStays = UnixConnect(sSock);
    ASSERT_TRUE(Pump([&] { return m_oRec.vAccepted.size() == 2; }));
    tSocketContext* apstCtx[2] = {m_oRec.vAccepted[0], m_oRec.vAccepted[1]};
    char* apUser[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(0, SrvFrameworkGetContext(apstCtx[i]->iSocket, &apstCtx[i], &apUser[i]));

    // Answers for both are queued; one peer goes away before they leave.
    std::string sExpected;
    for (int i = 0; i < 20; i++) {
        std::string sPkg = NumberedPkg(i);
        for (int j = 0; j < 2; j++)
            ASSERT_EQ(0, SrvFrameworkSendDeferred(apstCtx[j], apUser[j], sPkg.data(),
                                                  static_cast<int>(sPkg.size())));
        sExpected += sPkg;
    }
    close(iGone);
    SrvFrameworkFlushDeferred();
    ASSERT_TRUE(Pump([&] { return !m_oRec.vCloses.empty(); }));
    EXPECT_EQ(1u, m_oRec.vCloses.size());
    EXPECT_EQ(sExpected, Drain(iStays));
    EXPECT_FALSE(PeerClosed(iStays));
    close(iStays);
}

// Answers queued in the turn that closes the connection still leave first.
TEST_F(FwTest, ConnectionClosedInTheTurnItsPackagesWereQueuedSendsThemFirst) {
    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    int iPeer = StartWithAcceptedPeer(&pstCtx, &pUserInfo);
    ASSERT_GE(iPeer, 0);
    std::string sExpected;
    for (int i = 0; i < 5; i++) {
        std::string sPkg = NumberedPkg(i);
        ASSERT_EQ(0, SrvFrameworkSendDeferred(pstCtx, pUserInfo, sPkg.data(),
                                              static_cast<int>(sPkg.size())));
        sExpected += sPkg;
    }
    ASSERT_EQ(0, SrvFrameworkCloseTcpConnection(pstCtx));
    EXPECT_EQ(sExpected, Drain(iPeer));
    EXPECT_TRUE(PeerClosed(iPeer));
    close(iPeer);
}

// Resident pages in [p, p + n); p is page aligned.
size_t ResidentPages(const char* p, size_t n) {
    const size_t ulPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> v((n + ulPage - 1) / ulPage);
    if (mincore(const_cast<char*>(p), n, v.data()) != 0)
        return 0;
    size_t ul = 0;
    for (unsigned char c : v) ul += c & 1;
    return ul;
}

// A burst that filled much of a 1 MiB send buffer does not keep it resident
// once the peer has read everything.
TEST_F(FwTest, SendBufferGivesBackItsPagesAfterABurst) {
    constexpr int kBuf = 1 << 20;
    constexpr int kKeep = 64 * 1024;
    SrvFrameworkSetBufSize(kBuf, 64 * 1024, 32);
    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    int iPeer = StartWithAcceptedPeer(&pstCtx, &pUserInfo);
    ASSERT_GE(iPeer, 0);

    const std::string sChunk = MakePkg(std::string(16 * 1024, 'x'));
    size_t ulQueued = 0;
    for (int i = 0; i < 1000 && pstCtx->iSendLen < kBuf / 2; i++) {
        ASSERT_EQ(0, SrvFrameworkSendDeferred(pstCtx, pUserInfo, sChunk.data(),
                                              static_cast<int>(sChunk.size())));
        ulQueued += sChunk.size();
        SrvFrameworkFlushDeferred();
    }
    ASSERT_GE(pstCtx->iSendLen, kBuf / 2);
    const char* pSend = pstCtx->pSendBuf;
    EXPECT_GT(ResidentPages(pSend + kKeep, kBuf - kKeep), 0u);

    size_t ulRead = 0;
    char acBuf[65536];
    ASSERT_TRUE(Pump([&] {
        ssize_t lRet = recv(iPeer, acBuf, sizeof(acBuf), MSG_DONTWAIT);
        if (lRet > 0)
            ulRead += static_cast<size_t>(lRet);
        return ulRead == ulQueued && ResidentPages(pSend + kKeep, kBuf - kKeep) == 0;
    }));
    close(iPeer);
}

}  // namespace
}  // namespace srvfw_test
