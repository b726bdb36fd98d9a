// CServerAddrSet: down, retry and weak timelines on an injected clock, the
// backup order and the set's limits.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "agent_framework/appframe/server_addr_set.h"
#include "svc_test_env.h"

using namespace SEC;
using svctest::AssertText;
using svctest::LogHas;

namespace {

constexpr uint32_t T0 = 1700000010;  // a multiple of 30: a weak window starts here

class AddrSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        svctest::MarkLog();
        At(T0);
    }
    void At(uint32_t dwSec) { svctest::SetNowSec(dwSec); }
    // The agent's parameters: 10 failures / 30 s, weak 16 / 30 s, retry 60 s.
    void AddServers(int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(set.AddTcpServerAddrName(i + 1));
        ASSERT_TRUE(set.SetFailOverParam({10, 30, 16, 30, 60}));
    }
    void Fail(int iIdx, int n) {
        for (int i = 0; i < n; ++i) set.RecFailEvent(iIdx);
    }
    // A down server is offered for a retry at once (no retry yet): take that
    // offer, then read the plain state.
    bool DownAfterOffer(int iIdx) {
        set.IsServerStatDown(iIdx, true);
        return set.IsServerStatDown(iIdx, false);
    }
    CServerAddrSet set;
};

TEST_F(AddrSetTest, DownNeedsManyFailuresAndNoResponseForTheFailInterval) {
    AddServers(1);
    set.RecRcvEvent(0);
    At(T0 + 30);
    Fail(0, 11);  // eleven failures, all within 30 s of the response
    EXPECT_FALSE(DownAfterOffer(0));
    At(T0 + 31);
    Fail(0, 1);  // the next one more than 30 s after the response
    EXPECT_TRUE(DownAfterOffer(0));
    set.RecRcvEvent(0);  // a response clears it at once
    EXPECT_FALSE(set.IsServerStatDown(0, false));

    // Ten failures never mark it, however late.
    At(T0 + 1000);
    Fail(0, 10);
    EXPECT_FALSE(DownAfterOffer(0));
}

TEST_F(AddrSetTest, DownServerIsOfferedOncePerRetryInterval) {
    AddServers(1);
    Fail(0, 11);                                  // never answered: down at once
    EXPECT_FALSE(set.IsServerStatDown(0, true));  // first offer, recorded at T0
    EXPECT_TRUE(set.IsServerStatDown(0, true));
    At(T0 + 60);
    EXPECT_TRUE(set.IsServerStatDown(0, true));
    At(T0 + 61);
    EXPECT_FALSE(set.IsServerStatDown(0, false));  // offered, not recorded
    EXPECT_FALSE(set.IsServerStatDown(0, false));
    EXPECT_FALSE(set.IsServerStatDown(0, true));  // offered and recorded
    EXPECT_TRUE(set.IsServerStatDown(0, true));
    At(T0 + 121);
    EXPECT_TRUE(set.IsServerStatDown(0, true));
    At(T0 + 122);
    EXPECT_FALSE(set.IsServerStatDown(0, true));
}

// The source clock steps back an hour after the first offer: the next offer
// still comes one retry interval later, and a failing server still goes down
// once the fail interval has passed.
TEST_F(AddrSetTest, ClockSteppedBackKeepsTheRetryAndFailIntervals) {
    AddServers(2);
    Fail(0, 11);
    EXPECT_FALSE(set.IsServerStatDown(0, true));  // first offer, at T0
    set.RecRcvEvent(1);
    At(T0 - 3600);
    EXPECT_TRUE(set.IsServerStatDown(0, true));
    At(T0 - 3600 + 60);
    EXPECT_TRUE(set.IsServerStatDown(0, true));
    Fail(1, 11);
    EXPECT_TRUE(DownAfterOffer(1));  // 60 s after its response, not 60 - 3600
    At(T0 - 3600 + 61);
    EXPECT_FALSE(set.IsServerStatDown(0, true));
}

TEST_F(AddrSetTest, WeakLastsThroughTheNextWindowAndClearsAfterAQuietOne) {
    AddServers(1);
    set.RecRcvEvent(0);
    At(T0 + 1);
    Fail(0, 15);
    EXPECT_FALSE(set.IsServerStatWeak(0));
    Fail(0, 1);  // sixteenth in the window
    EXPECT_TRUE(set.IsServerStatWeak(0));

    At(T0 + 31);  // next window: a send starts it, the flag stays
    set.RecSndEvent(0);
    EXPECT_TRUE(set.IsServerStatWeak(0));
    Fail(0, 3);
    At(T0 + 59);
    set.RecSndEvent(0);
    EXPECT_TRUE(set.IsServerStatWeak(0));

    At(T0 + 61);  // the window after a quiet one clears it
    set.RecSndEvent(0);
    EXPECT_FALSE(set.IsServerStatWeak(0));
    set.RecRcvEvent(0);
    EXPECT_FALSE(set.IsServerStatWeak(0));
}

TEST_F(AddrSetTest, ResponseLeavesWeakAsItIs) {
    AddServers(1);
    Fail(0, 16);
    set.RecRcvEvent(0);
    EXPECT_TRUE(set.IsServerStatWeak(0));
}

TEST_F(AddrSetTest, SingleServerIsAlwaysTheAnswer) {
    AddServers(1);
    EXPECT_EQ(set.GetRandServerIdx(0), 0);
    Fail(0, 11);
    set.IsServerStatDown(0, true);
    ASSERT_TRUE(set.IsServerStatDown(0, false));
    EXPECT_EQ(set.GetRandServerIdx(0), 0);
}

TEST_F(AddrSetTest, BackupRowIsAFixedPermutation) {
    AddServers(3);
    const int32_t* piRow = set.GetBackupRow(0);
    ASSERT_NE(piRow, nullptr);
    std::vector<int> v(piRow, piRow + 3);
    EXPECT_EQ(v, (std::vector<int>{2, 1, 0}));
    for (int r = 0; r < 3; ++r) {
        std::vector<int> row(set.GetBackupRow(r), set.GetBackupRow(r) + 3);
        std::sort(row.begin(), row.end());
        EXPECT_EQ(row, (std::vector<int>{0, 1, 2})) << "row " << r;
    }
}

TEST_F(AddrSetTest, DownServerIsReplacedByItsBackupsInMatrixOrder) {
    AddServers(3);  // row 0: 2, 1, 0
    auto MarkDown = [&](int i) {
        Fail(i, 11);
        set.IsServerStatDown(i, true);  // use up the first offer
    };
    MarkDown(0);
    EXPECT_EQ(set.GetRandServerIdx(0), 2);
    EXPECT_EQ(set.GetRandServerIdx(0), 2);  // kept as the current backup
    MarkDown(2);
    EXPECT_EQ(set.GetRandServerIdx(0), 1);
    MarkDown(1);
    EXPECT_EQ(set.GetRandServerIdx(0), 0);  // nothing qualifies
    set.RecRcvEvent(2);
    EXPECT_EQ(set.GetRandServerIdx(0), 2);
    set.RecRcvEvent(0);  // the preferred server is back
    EXPECT_EQ(set.GetRandServerIdx(0), 0);
}

TEST_F(AddrSetTest, SetIsLimitedToAHundredServers) {
    for (int i = 0; i < MAX_SERVER_ADDR_SET_CNT; ++i) ASSERT_TRUE(set.AddTcpServerAddrName(i));
    EXPECT_FALSE(set.AddTcpServerAddrName(100));
    EXPECT_FALSE(set.AddUdpServerAddr(sockaddr_in{}));
    EXPECT_EQ(svctest::LogCount("server count is too larger than 100"), 2);
    EXPECT_EQ(set.GetServerCnt(), 100);
    EXPECT_EQ(set.GetBakServerIdx(99), 0);
}

TEST_F(AddrSetTest, FailOverParametersNeedAllFourLimits) {
    const tFailOverParam stDefault = set.GetFailOverParam();
    EXPECT_EQ(stDefault.dwMaxFailNums, 100u);
    EXPECT_EQ(stDefault.dwMaxFailInterval, 20u);
    EXPECT_FALSE(set.SetFailOverParam({10, 30, 0, 30, 60}));
    EXPECT_FALSE(set.SetFailOverParam({0, 30, 16, 30, 60}));
    EXPECT_EQ(set.GetFailOverParam().dwMaxFailNums, 100u);
    ASSERT_TRUE(set.SetFailOverParam({10, 30, 16, 30, 0}));
    EXPECT_EQ(set.GetFailOverParam().dwDownRetryInterval, 20u);
    EXPECT_TRUE(
        LogHas("api fail over param, max_interval=30s, max_fail_nums=10, "
               "max_weak_interval=30, max_weak_nums=16, downRetryInterval=0"));
}

TEST_F(AddrSetTest, IndexOutsideTheSetIsRefused) {
    AddServers(2);
    EXPECT_EQ(set.GetBakServerIdx(0), 1);
    EXPECT_EQ(set.GetBakServerIdx(1), 0);
    svctest::MarkLog();
    EXPECT_EQ(set.GetBakServerIdx(2), -1);
    EXPECT_EQ(set.GetRandServerIdx(-1), -1);
    EXPECT_EQ(set.GetTcpServerAddrName(5), -1);
    EXPECT_EQ(set.GetUdpServerAddr(5), nullptr);
    EXPECT_FALSE(set.IsServerStatDown(7, true));
    set.RecFailEvent(9);
    EXPECT_EQ(svctest::LogCount(AssertText("iIdx >= 0 && iIdx < m_iServerCnt")), 6);

    CServerAddrSet empty;
    EXPECT_EQ(empty.GetBakServerIdx(0), -1);
    EXPECT_EQ(empty.GetRandServerIdx(0), -1);
}

}  // namespace
