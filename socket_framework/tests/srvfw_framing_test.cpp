// Cutting streams into packages, and what a bad peer gets: its own
// connection closed with the reason logged, every other one untouched.
#include <sys/socket.h>
#include <unistd.h>

#include "srvfw_fixture.h"

namespace srvfw_test {
namespace {

class FramingTest : public FwTest {
protected:
    void SetUp() override {
        FwTest::SetUp();
        m_sSock = m_oDir.File("s.sock");
        Start({UnixDef(m_sSock, 3)}, 16);
    }
    int Connect() {
        int iFd = UnixConnect(m_sSock);
        size_t ulBefore = m_oRec.vAccepted.size();
        EXPECT_TRUE(Pump([&] { return m_oRec.vAccepted.size() > ulBefore; }));
        return iFd;
    }
    std::string m_sSock;
};

TEST_F(FramingTest, PackageSplitOverManyReadsIsDeliveredOnce) {
    int iFd = Connect();
    std::string sPkg = MakePkg(std::string(40, 'a') + "end");

    for (char c : sPkg) {  // data is ready, so each iteration reads one byte
        ASSERT_TRUE(WriteAll(iFd, std::string(1, c)));
        SrvFrameworkLoopOnce();
    }
    ASSERT_TRUE(Pump([&] { return !m_oRec.vPkgs.empty(); }));
    for (int i = 0; i < 5; i++) SrvFrameworkLoopOnce();
    ASSERT_EQ(1u, m_oRec.vPkgs.size());
    EXPECT_EQ(std::string(40, 'a') + "end", m_oRec.vPkgs[0]);
    close(iFd);
}

TEST_F(FramingTest, SeveralPackagesInOneReadArriveInOrder) {
    int iFd = Connect();
    // The last one is incomplete and must wait for its tail.
    std::string sAll = MakePkg("one") + MakePkg("two") + MakePkg("three") + MakePkg("four");

    ASSERT_TRUE(WriteAll(iFd, sAll.substr(0, sAll.size() - 2)));
    ASSERT_TRUE(Pump([&] { return m_oRec.vPkgs.size() >= 3; }));
    ASSERT_TRUE(WriteAll(iFd, sAll.substr(sAll.size() - 2)));
    ASSERT_TRUE(Pump([&] { return m_oRec.vPkgs.size() >= 4; }));
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three", "four"}), m_oRec.vPkgs);
    EXPECT_TRUE(m_oRec.vCloses.empty());
    close(iFd);
}

// With the agent's 1 MiB buffers, a burst larger than one read (64 KiB) is
// delivered within one turn: the reads go on while each fills its room, so
// the turn's answers can leave together.
class BurstTest : public FramingTest {
protected:
    void SetUp() override {
        FwTest::SetUp();
        SrvFrameworkSetBufSize(1 << 20, 1 << 20, 4);
        m_sSock = m_oDir.File("s.sock");
        Start({UnixDef(m_sSock, 3)}, 4);
    }
};

TEST_F(BurstTest, BurstOfTwoReadsIsDeliveredInOneTurn) {
    int iFd = Connect();
    std::string sBurst;
    for (int i = 0; i < 120; i++) sBurst += MakePkg(std::to_string(i) + std::string(1000, 'x'));
    ASSERT_GT(sBurst.size(), 64u * 1024);  // more than one read takes
    ASSERT_TRUE(WriteAll(iFd, sBurst));
    SrvFrameworkLoopOnce();
    ASSERT_EQ(120u, m_oRec.vPkgs.size());
    EXPECT_EQ("119" + std::string(1000, 'x'), m_oRec.vPkgs.back());
    close(iFd);
}

struct BadPeerCase {
    const char* pszName;
    std::string sBytes;
    bool bHangUp;           // the peer closes right after writing
    const char* pszReason;  // reason given to the close callback
    bool bLogged;           // "close socket[..]. sErr:<reason>" in the framework log
};

class BadPeerTest : public FramingTest, public ::testing::WithParamInterface<BadPeerCase> {};

TEST_P(BadPeerTest, OnlyTheBadConnectionIsClosed) {
    const BadPeerCase& stCase = GetParam();
    m_oRec.bRejectHead = true;
    int iGood = Connect();
    int iBad = Connect();

    ASSERT_TRUE(WriteAll(iGood, MakePkg("before").substr(0, 5)));  // good peer mid-package
    ASSERT_TRUE(WriteAll(iBad, stCase.sBytes));
    if (stCase.bHangUp)
        close(iBad);
    ASSERT_TRUE(Pump([&] { return !m_oRec.vCloses.empty(); }));
    ASSERT_EQ(1u, m_oRec.vCloses.size());
    EXPECT_EQ(3, m_oRec.vCloses[0].first);
    EXPECT_EQ(stCase.pszReason, m_oRec.vCloses[0].second);
    if (stCase.bLogged) {
        EXPECT_NE(std::string::npos, FwLog().find(std::string("sErr:") + stCase.pszReason));
    }
    if (!stCase.bHangUp) {
        EXPECT_TRUE(Pump([&] { return PeerClosed(iBad); }));
        close(iBad);
    }

    // The loop and the other connection go on.
    ASSERT_TRUE(WriteAll(iGood, MakePkg("before").substr(5) + MakePkg("after")));
    ASSERT_TRUE(Pump([&] { return m_oRec.vPkgs.size() >= 2; }));
    EXPECT_EQ((std::vector<std::string>{"before", "after"}), m_oRec.vPkgs);
    EXPECT_EQ(1u, m_oRec.vCloses.size());
    close(iGood);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPeerTest,
    ::testing::Values(
        BadPeerCase{"Garbage", "GET / HTTP/1.0\r\n\r\n", false, "Package overflow", true},
        BadPeerCase{"LengthAboveBuffer", MakeHead(4097), false, "Package overflow", true},
        BadPeerCase{"LengthBelowHead", MakeHead(2) + "xx", false, "iPkgLen < iPkgHeadLen", true},
        BadPeerCase{"ZeroLength", MakeHead(0), false, "iPkgLen < iPkgHeadLen", true},
        BadPeerCase{"HeadRejected", std::string("\xFF\x00\x00\x08pkg!", 8), false,
                    "HandlePkgHead error", true},
        BadPeerCase{"PackageRejected", MakePkg("Xbad"), false, "HandlePkg failed!", true},
        BadPeerCase{"VanishesMidPackage", MakePkg("half a package").substr(0, 9), true, "<null>",
                    false}),
    [](const ::testing::TestParamInfo<BadPeerCase>& stInfo) { return stInfo.param.pszName; });

TEST_F(FramingTest, LastPackagesBeforeHangUpAreDelivered) {
    int iFd = Connect();

    ASSERT_TRUE(WriteAll(iFd, MakePkg("last") + MakePkg("words")));
    close(iFd);
    ASSERT_TRUE(Pump([&] { return !m_oRec.vCloses.empty(); }));
    EXPECT_EQ((std::vector<std::string>{"last", "words"}), m_oRec.vPkgs);
}

// 32 connections each hold a pair with half a head; the 33rd finds the pool
// empty and is closed; the others complete their packages.
TEST_F(FramingTest, FullBufferPoolClosesOnlyTheConnectionThatFindsItEmpty) {
    SrvFrameworkFini();
    Start({UnixDef(m_sSock, 3)}, 40);
    std::vector<int> vFds;
    for (int i = 0; i < 33; i++) vFds.push_back(Connect());
    for (int i = 0; i < 32; i++) {
        ASSERT_TRUE(WriteAll(vFds[i], MakePkg("p").substr(0, 2)));
        tSocketContext* pstCtx = m_oRec.vAccepted[i];
        ASSERT_TRUE(Pump([&] { return pstCtx->iRecvLen == 2; }));
    }
    ASSERT_TRUE(WriteAll(vFds[32], MakePkg("p").substr(0, 2)));
    ASSERT_TRUE(Pump([&] { return !m_oRec.vCloses.empty(); }));
    EXPECT_EQ("get one send buffer fail", m_oRec.vCloses[0].second);
    EXPECT_TRUE(Pump([&] { return PeerClosed(vFds[32]); }));

    for (int i = 0; i < 32; i++) ASSERT_TRUE(WriteAll(vFds[i], MakePkg("p").substr(2)));
    ASSERT_TRUE(Pump([&] { return m_oRec.vPkgs.size() == 32; }));
    EXPECT_EQ(1u, m_oRec.vCloses.size());
    for (int iFd : vFds) close(iFd);
}

}  // namespace
}  // namespace srvfw_test
