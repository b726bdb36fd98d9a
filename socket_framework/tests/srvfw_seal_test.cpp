// Sealed deferred sends: a part queued clear is encrypted in the send buffer
// before any byte of that buffer leaves, on every way out (the end of the
// turn, the early write of a full buffer, the last try of a close), two parts
// at a time where a turn queued more than one; parts of a connection that is
// gone are never sealed into a buffer someone else holds.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "srvfw_fixture.h"

namespace srvfw_test {
namespace {

// The test's cipher: flips the case of every letter with the key's first
// byte (0x20), so a clear part reads in capitals and a sealed one in small
// letters. Records how the parts came: 2 for a pair, 1 for a single part.
std::vector<int> g_vSealCalls;

void FlipCase(char* p, int n, const unsigned char* pucKey) {
    for (int i = 0; i < n; i++) p[i] = static_cast<char>(p[i] ^ pucKey[0]);
}

void TestSeal(char* pA, int iA, const unsigned char* pucKeyA, char* pB, int iB,
              const unsigned char* pucKeyB) {
    FlipCase(pA, iA, pucKeyA);
    if (pB != nullptr)
        FlipCase(pB, iB, pucKeyB);
    g_vSealCalls.push_back(pB != nullptr ? 2 : 1);
}

const unsigned char kKey[SRVFW_SEAL_KEY_LEN] = {0x20};

// "head-" in clear, then the part to seal.
std::string SealedBody(int i, size_t ulPad = 0) {
    return "head-" + std::string(ulPad, 'P') + "PART" + std::to_string(i);
}

int QueueSealed(tSocketContext* pstCtx, char* pUserInfo, int i, size_t ulPad = 0) {
    const std::string sPkg = MakePkg(SealedBody(i, ulPad));
    const int iPartOff = static_cast<int>(kHeadLen + 5);
    return SrvFrameworkSendDeferredSealed(pstCtx, pUserInfo, sPkg.data(),
                                          static_cast<int>(sPkg.size()), iPartOff,
                                          static_cast<int>(sPkg.size()) - iPartOff, TestSeal, kKey);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c ^ 0x20);
    return s;
}

// What the peer should read for sealed package i.
std::string Wire(int i, size_t ulPad = 0) {
    const std::string sBody = SealedBody(i, ulPad);
    return MakePkg("head-" + Lower(sBody.substr(5)));
}

std::string ReadAvailable(int iPeer) {
    std::string sGot;
    char acBuf[65536];
    for (int i = 0; i < 100; i++) {
        struct timeval stTv = {0, 100000};
        setsockopt(iPeer, SOL_SOCKET, SO_RCVTIMEO, &stTv, sizeof(stTv));
        const ssize_t lRet = recv(iPeer, acBuf, sizeof(acBuf), 0);
        if (lRet <= 0)
            break;
        sGot.append(acBuf, static_cast<size_t>(lRet));
    }
    return sGot;
}

class SealTest : public FwTest {
protected:
    void SetUp() override {
        FwTest::SetUp();
        g_vSealCalls.clear();
        m_iPeer = StartWithAcceptedPeer(&m_pstCtx, &m_pUserInfo);
        ASSERT_GE(m_iPeer, 0);
    }
    void TearDown() override {
        if (m_iPeer >= 0)
            close(m_iPeer);
        FwTest::TearDown();
    }
    tSocketContext* m_pstCtx = nullptr;
    char* m_pUserInfo = nullptr;
    int m_iPeer = -1;
};

TEST_F(SealTest, PartsOfATurnAreSealedInPairsBeforeTheyLeaveInOrder) {
    std::string sExpected;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(0, QueueSealed(m_pstCtx, m_pUserInfo, i));
        sExpected += Wire(i);
    }
    const std::string sPlain = MakePkg("plain PACKAGE");
    ASSERT_EQ(0, SrvFrameworkSendDeferred(m_pstCtx, m_pUserInfo, sPlain.data(),
                                          static_cast<int>(sPlain.size())));
    sExpected += sPlain;
    EXPECT_TRUE(g_vSealCalls.empty()) << "nothing is sealed before the buffer is written";
    SrvFrameworkLoopOnce();
    EXPECT_EQ(sExpected, ReadAvailable(m_iPeer));
    EXPECT_EQ((std::vector<int>{2, 1}), g_vSealCalls);
}

TEST_F(SealTest, EveryWayOutSealsFirst) {
    // A turn that queues more than the 4096-byte buffer writes early.
    std::string sExpected;
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(0, QueueSealed(m_pstCtx, m_pUserInfo, i, 300));
        sExpected += Wire(i, 300);
    }
    ASSERT_GT(sExpected.size(), 2u * 4096);
    SrvFrameworkLoopOnce();
    EXPECT_EQ(sExpected, ReadAvailable(m_iPeer));

    // A connection closed mid-turn gives its queued packages one last try.
    ASSERT_EQ(0, QueueSealed(m_pstCtx, m_pUserInfo, 99));
    ASSERT_EQ(0, SrvFrameworkCloseTcpConnection(m_pstCtx));
    EXPECT_EQ(Wire(99), ReadAvailable(m_iPeer));
    EXPECT_TRUE(m_oRec.vCloses.size() == 1u);
}

TEST_F(SealTest, PartOutsideThePackageOrWithoutACipherIsRefused) {
    const std::string sPkg = MakePkg("0123456789");
    const int iLen = static_cast<int>(sPkg.size());
    EXPECT_EQ(-1, SrvFrameworkSendDeferredSealed(m_pstCtx, m_pUserInfo, sPkg.data(), iLen, 4,
                                                 iLen - 3, TestSeal, kKey));
    EXPECT_EQ(-1, SrvFrameworkSendDeferredSealed(m_pstCtx, m_pUserInfo, sPkg.data(), iLen, -1, 2,
                                                 TestSeal, kKey));
    EXPECT_EQ(-1, SrvFrameworkSendDeferredSealed(m_pstCtx, m_pUserInfo, sPkg.data(), iLen, 4, 0,
                                                 TestSeal, kKey));
    EXPECT_EQ(-1, SrvFrameworkSendDeferredSealed(m_pstCtx, m_pUserInfo, sPkg.data(), iLen, 4, 2,
                                                 nullptr, kKey));
    EXPECT_EQ(-1, SrvFrameworkSendDeferredSealed(m_pstCtx, m_pUserInfo, sPkg.data(), iLen, 4, 2,
                                                 TestSeal, nullptr));
    SrvFrameworkLoopOnce();
    EXPECT_EQ("", ReadAvailable(m_iPeer));
    EXPECT_TRUE(g_vSealCalls.empty());
}

}  // namespace
}  // namespace srvfw_test
