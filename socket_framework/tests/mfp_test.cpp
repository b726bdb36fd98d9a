// The multiplexer's tolerance of a descriptor's registration, and its flags.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "socket_framework/mfp.h"

namespace {

// Each test gets a fresh multiplexer and a connected UNIX stream pair; tests register end 0, and
// end 1 acts as the peer.
class MfpTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pstMng = MfpInit(nullptr, 0, 16);
        ASSERT_NE(nullptr, m_pstMng);
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, m_aiPair));
    }
    // A test may already have closed end 1 and set it to -1, so only a still open end is closed.
    void TearDown() override {
        MfpFini(m_pstMng);
        close(m_aiPair[0]);
        if (m_aiPair[1] >= 0)
            close(m_aiPair[1]);
    }
    // Flags of the one ready descriptor after a short wait, 0 when none.
    int WaitFlags() {
        int iIndex = 0, iFlags = 0;
        EXPECT_EQ(0, MfpWaitForFd(m_pstMng, 20));
        // At most one descriptor may be ready, and it must be end 0: the second call must report
        // MFP_NO_MORE_FD.
        int iFd = MfpGetReadyFd(m_pstMng, &iIndex, &iFlags);
        if (iFd == MFP_NO_MORE_FD)
            return 0;
        EXPECT_EQ(m_aiPair[0], iFd);
        EXPECT_EQ(MFP_NO_MORE_FD, MfpGetReadyFd(m_pstMng, &iIndex, &iFlags));
        return iFlags;
    }
    MfpMng* m_pstMng = nullptr;
    int m_aiPair[2] = {-1, -1};
};

TEST_F(MfpTest, RegistrationIsToleratedWhateverItsState) {
    EXPECT_EQ(nullptr, MfpInit(nullptr, 0, 0));
    EXPECT_EQ(-1, MfpAddFd(m_pstMng, -1, MFP_EV_READ));
    EXPECT_EQ(0, MfpDelFd(m_pstMng, m_aiPair[0]));                // not registered
    EXPECT_EQ(0, MfpModFd(m_pstMng, m_aiPair[0], MFP_EV_READ));   // adds
    EXPECT_EQ(0, MfpAddFd(m_pstMng, m_aiPair[0], MFP_EV_WRITE));  // modifies
    // Only the write flag shows: the Add replaced read interest, and an idle stream socket is
    // writable with nothing to read.
    EXPECT_EQ(MFP_EV_WRITE, WaitFlags());
    EXPECT_EQ(0, MfpDelFd(m_pstMng, m_aiPair[0]));
    EXPECT_EQ(0, WaitFlags());
    int iIndex = -1, iFlags = 0;
    // Called with an index of -1, the call returns -1.
    EXPECT_EQ(-1, MfpGetReadyFd(m_pstMng, &iIndex, &iFlags));
}

TEST_F(MfpTest, HangUpIsTheErrorFlagBesideReadableData) {
    ASSERT_EQ(0, MfpAddFd(m_pstMng, m_aiPair[0], MFP_EV_READ | MFP_EV_ERROR));
    // With no data and no hang-up, nothing is ready even though the error flag is registered.
    EXPECT_EQ(0, WaitFlags());
    ASSERT_EQ(1, write(m_aiPair[1], "x", 1));
    EXPECT_EQ(MFP_EV_READ, WaitFlags());
    close(m_aiPair[1]);
    m_aiPair[1] = -1;
    // The byte written earlier is never read, so after the peer closes, the error flag appears
    // beside the read flag.
    EXPECT_EQ(MFP_EV_READ | MFP_EV_ERROR, WaitFlags());
}

}  // namespace
