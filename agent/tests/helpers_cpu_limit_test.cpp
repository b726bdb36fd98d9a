#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/cpu_limit.h"
#include "sa_test/files.h"
#include "sa_test/log_capture.h"
#include "sa_test/temp_dir.h"

namespace {

// A /proc/<pid>/stat line; the fields 14 to 17 are 1000, 200, 30 and 4.
const char kStatLine[] =
    "4242 (my prog) S 1 4242 4242 0 -1 4194560 100 0 0 0 1000 200 30 4 20 0 1 0 123 "
    "4096 100 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";

class JiffiesTest : public ::testing::Test {
protected:
    void WriteStat(int iPid, const std::string& sText) {
        const std::string sDir = m_stDir.File(std::to_string(iPid));
        mkdir(sDir.c_str(), 0700);
        satest::WriteAll(sDir + "/stat", sText);
    }
    satest::LogCapture m_stLog;
    satest::TempDir m_stDir;
};

TEST_F(JiffiesTest, SumsTheFourTimeFieldsEvenWithBlanksInTheName) {
    WriteStat(4242, kStatLine);
    uint64_t ullTicks = 0;
    ASSERT_TRUE(GetJiffies(4242, ullTicks, m_stDir.Path().c_str()));
    EXPECT_EQ(ullTicks, 1234u);
    ASSERT_TRUE(GetJiffies(getpid(), ullTicks));  // the real file
}

TEST_F(JiffiesTest, FailuresAreLoggedAndReturnFalse) {
    uint64_t ullTicks = 77;
    EXPECT_FALSE(GetJiffies(1, ullTicks, m_stDir.Path().c_str()));
    EXPECT_TRUE(m_stLog.Has("Get jiffies failed, open file error. file_path:[" + m_stDir.Path() +
                            "/1/stat]"));
    WriteStat(2, "");
    EXPECT_FALSE(GetJiffies(2, ullTicks, m_stDir.Path().c_str()));
    EXPECT_TRUE(m_stLog.Has("Get jiffies failed, read file error."));
    WriteStat(3, "3 (x) S 1 2 3 4 5 6 7 8 9 10 11 12\n");
    EXPECT_FALSE(GetJiffies(3, ullTicks, m_stDir.Path().c_str()));
    EXPECT_TRUE(m_stLog.Has("Get jiffies failed, sscanf error. data:[3 (x) S"));
    WriteStat(4, std::string(5000, '7'));  // no name at all, over-long
    EXPECT_FALSE(GetJiffies(4, ullTicks, m_stDir.Path().c_str()));
    EXPECT_EQ(ullTicks, 77u);
}

// A scripted clock and tick counter.
struct FakeSystem {
    static uint64_t s_ullNowUs;
    static uint64_t s_ullTicks;
    static int s_iReads;
    static bool s_bReadOk;
    static std::vector<uint64_t> s_vSleeps;

    static uint64_t Now() { return s_ullNowUs; }
    static bool Ticks(uint64_t& ull) {
        ++s_iReads;
        ull = s_ullTicks;
        return s_bReadOk;
    }
    static void Sleep(uint64_t ullUs) { s_vSleeps.push_back(ullUs); }
    static void Reset() {
        s_ullNowUs = 1000000000;
        s_ullTicks = 0;
        s_iReads = 0;
        s_bReadOk = true;
        s_vSleeps.clear();
    }
};
uint64_t FakeSystem::s_ullNowUs;
uint64_t FakeSystem::s_ullTicks;
int FakeSystem::s_iReads;
bool FakeSystem::s_bReadOk;
std::vector<uint64_t> FakeSystem::s_vSleeps;

class CpuLimiterTest : public ::testing::Test {
protected:
    void SetUp() override { FakeSystem::Reset(); }
    // Advances the clock by ullUs, with ullTicks of processor time used.
    void Spend(uint64_t ullUs, uint64_t ullTicks) {
        FakeSystem::s_ullNowUs += ullUs;
        FakeSystem::s_ullTicks += ullTicks;
    }
    CCpuLimiter m_stLimiter{{FakeSystem::Now, FakeSystem::Ticks, FakeSystem::Sleep}};
};

TEST_F(CpuLimiterTest, SamplesAtMostEvery100MsAndNeverSleepsOnOneSample) {
    m_stLimiter.Limit(0.05f);
    Spend(99999, 100);
    m_stLimiter.Limit(0.05f);
    EXPECT_EQ(FakeSystem::s_iReads, 1);
    EXPECT_TRUE(FakeSystem::s_vSleeps.empty());
}

TEST_F(CpuLimiterTest, SleepsLongEnoughToBringUseDownToTheRatio) {
    m_stLimiter.Limit(0.05f);
    Spend(100000, 10);  // a whole processor for 100 ms
    m_stLimiter.Limit(0.05f);
    ASSERT_EQ(FakeSystem::s_vSleeps.size(), 1u);
    EXPECT_EQ(FakeSystem::s_vSleeps[0], 1900000u);  // 100 ms at 5 % needs 2 s of wall time
}

TEST_F(CpuLimiterTest, UseAtOrBelowTheRatioDoesNotSleep) {
    m_stLimiter.Limit(0.05f);
    for (int i = 0; i < 30; ++i) {
        Spend(200000, 1);  // 10 ms in 200 ms: exactly 5 %
        m_stLimiter.Limit(0.05f);
    }
    EXPECT_EQ(FakeSystem::s_iReads, 31);
    EXPECT_TRUE(FakeSystem::s_vSleeps.empty());
}

TEST_F(CpuLimiterTest, WindowSlidesPastAnOldBurst) {
    const float fRatio = 0.12f;
    m_stLimiter.Limit(fRatio);
    Spend(100000, 10);  // burst: a whole processor for one interval
    m_stLimiter.Limit(fRatio);
    // Idle intervals dilute the burst to 1/k of k intervals: over 12 % up to
    // k = 8, under it at k = 9, the widest window.
    for (int i = 0; i < 8; ++i) {
        Spend(100000, 0);
        m_stLimiter.Limit(fRatio);
    }
    EXPECT_EQ(FakeSystem::s_vSleeps.size(), 8u);
    // 5 ticks more: 15 % if the burst still counted, 5.6 % once the window
    // has moved past it.
    Spend(100000, 5);
    m_stLimiter.Limit(fRatio);
    EXPECT_EQ(FakeSystem::s_vSleeps.size(), 8u);
}

TEST_F(CpuLimiterTest, UnreadableTicksOrNoShareDoNothing) {
    FakeSystem::s_bReadOk = false;
    for (int i = 0; i < 5; ++i) {
        m_stLimiter.Limit(0.05f);
        Spend(100000, 10);
    }
    EXPECT_TRUE(FakeSystem::s_vSleeps.empty());
    FakeSystem::s_bReadOk = true;
    const int iReads = FakeSystem::s_iReads;
    m_stLimiter.Limit(0.0f);
    m_stLimiter.Limit(-1.0f);
    EXPECT_EQ(FakeSystem::s_iReads, iReads);
}

TEST(DoCpuLimit, RealLimiterReturnsPromptlyWhenIdle) {
    DoCpuLimit(1.0f);  // a test process does not use a whole processor per 100 ms
    DoCpuLimit(1.0f);
    SUCCEED();
}

}  // namespace
