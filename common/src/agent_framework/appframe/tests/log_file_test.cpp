// The file driver: setter rules, size rotation, day and hour file names,
// reopening after a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "agent_framework/appframe/log.h"
#include "agent_framework/appframe/log_file_driver.h"
#include "log_test_env.h"

using satest::ReadAll;
using satest::TempDir;

namespace {

// Each test starts one second before midnight on 2024-03-01 so the day and hour tests can cross
// the boundary by moving the clock; TearDown puts the wall clock back so later suites get real
// stamps.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override { logtest::SetFakeClock(2024, 3, 1, 23, 59, 59); }
    void TearDown() override { logtest::ResetClock(); }
};

// Each setter returns false on a value outside its range and keeps the old value: size 999 and
// count 1 are refused, while 1000 and 2 are the lowest accepted. Cluster type 3, time format 2 and
// an empty path are refused too, so the final getters show only the accepted calls.
TEST(LogFileConfigTest, SetterRules) {
    SEC::CFileLogConfig st;
    EXPECT_EQ(st.GetClusterType(), SEC::LOG_CLUSTER_ONE);
    EXPECT_EQ(st.GetTimeFormat(), SEC::LOG_TIME_SEC);
    EXPECT_TRUE(st.GetForceFlush());
    EXPECT_EQ(st.GetMaxFileSize(), 1000000000);
    EXPECT_EQ(st.GetMaxFileCount(), 20);

    EXPECT_FALSE(st.SetClusterType(3));
    EXPECT_TRUE(st.SetClusterType(SEC::LOG_CLUSTER_DAY));
    EXPECT_FALSE(st.SetTimeFormat(2));
    EXPECT_TRUE(st.SetTimeFormat(SEC::LOG_TIME_USEC));
    EXPECT_FALSE(st.SetFilePath(""));
    EXPECT_FALSE(st.SetMaxFileSize(999));
    EXPECT_TRUE(st.SetMaxFileSize(1000));
    EXPECT_FALSE(st.SetMaxFileCount(1));
    EXPECT_TRUE(st.SetMaxFileCount(2));
    EXPECT_EQ(st.GetClusterType(), SEC::LOG_CLUSTER_DAY);
    EXPECT_EQ(st.GetTimeFormat(), SEC::LOG_TIME_USEC);
    EXPECT_EQ(st.GetMaxFileSize(), 1000);
    EXPECT_EQ(st.GetMaxFileCount(), 2);
}

// One line is the 22-byte stamp, a 77-byte text and the line feed: 100 bytes.
std::string Text77(int iLine) {
    char sz[32];
    snprintf(sz, sizeof(sz), "line%03d ", iLine);
    return sz + std::string(77 - 8, 'x');
}

TEST_F(LogFileTest, RotationKeepsExactlyNFiles) {
    TempDir stDir;
    SEC::CFileLogConfig stCfg;
    stCfg.SetFilePath(stDir.File("agent"));
    ASSERT_TRUE(stCfg.SetMaxFileSize(1000));
    ASSERT_TRUE(stCfg.SetMaxFileCount(3));
    SEC::CLogFileDriver stDriver;
    ASSERT_TRUE(stDriver.SetConfig(stCfg));

    for (int i = 0; i < 40; ++i) ASSERT_TRUE(stDriver.Write(Text77(i).c_str(), "", ""));

    // The listing is compared as a whole, so a leftover agent_3.log would also fail here.
    EXPECT_EQ(stDir.List(), (std::vector<std::string>{"agent.log", "agent_1.log", "agent_2.log"}));
    // Rotation follows every tenth line, so the current file is empty, number 1
    // holds the last ten lines and number 2 the ten before them.
    EXPECT_EQ(ReadAll(stDir.File("agent.log")), "");
    std::string s1 = ReadAll(stDir.File("agent_1.log"));
    std::string s2 = ReadAll(stDir.File("agent_2.log"));
    EXPECT_EQ(s1.size(), 1000u);
    EXPECT_EQ(s2.size(), 1000u);
    EXPECT_EQ(s1.find("[2024-03-01 23:59:59] line030 "), 0u);
    EXPECT_EQ(s2.find("[2024-03-01 23:59:59] line020 "), 0u);
    // The expected 4 equals the number of times a file reached 1000 bytes in this run.
    EXPECT_EQ(stDriver.GetFile().GetWriteCount(), 4);
}

TEST_F(LogFileTest, RotationFillsTheFirstGap) {
    TempDir stDir;
    SEC::CFileLogConfig stCfg;
    stCfg.SetFilePath(stDir.File("a"));
    stCfg.SetMaxFileSize(1000);
    stCfg.SetMaxFileCount(5);
    SEC::CLogFileDriver stDriver;
    ASSERT_TRUE(stDriver.SetConfig(stCfg));
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(stDriver.Write(Text77(i).c_str(), "", ""));
    EXPECT_EQ(stDir.List(), (std::vector<std::string>{"a.log", "a_1.log", "a_2.log"}));
    EXPECT_EQ(ReadAll(stDir.File("a.log")).size(), 500u);
    EXPECT_EQ(ReadAll(stDir.File("a_2.log")).find("[2024-03-01 23:59:59] line000 "), 0u);
}

TEST_F(LogFileTest, DayChangeSwitchesFileAtFirstLineOfNewDay) {
    TempDir stDir;
    SEC::CFileLogConfig stCfg;
    stCfg.SetFilePath(stDir.File("agent"));
    stCfg.SetClusterType(SEC::LOG_CLUSTER_DAY);
    SEC::CLogFileDriver stDriver;
    ASSERT_TRUE(stDriver.SetConfig(stCfg));
    // GetLogFileName returns the path without ".log", and the day form appends the date as
    // YYYYMMDD.
    EXPECT_EQ(stDriver.GetLogFileName(stCfg), stDir.File("agent_20240301"));

    ASSERT_TRUE(stDriver.Write("before midnight", "", ""));
    logtest::SetFakeClock(2024, 3, 2, 0, 0, 1);
    // Moving the clock alone creates no file; the switch happens inside the next Write.
    EXPECT_EQ(stDir.List(), (std::vector<std::string>{"agent_20240301.log"}));  // not yet
    ASSERT_TRUE(stDriver.Write("after midnight", "", ""));

    EXPECT_EQ(stDir.List(), (std::vector<std::string>{"agent_20240301.log", "agent_20240302.log"}));
    EXPECT_EQ(ReadAll(stDir.File("agent_20240301.log")), "[2024-03-01 23:59:59] before midnight\n");
    EXPECT_EQ(ReadAll(stDir.File("agent_20240302.log")), "[2024-03-02 00:00:01] after midnight\n");
}

// In hour mode the name carries YYYYMMDDHH, so 23:59:59 and 00:00:00 on the next day land in files
// ending 2024030123 and 2024030200.
TEST_F(LogFileTest, HourClusterNamesCarryTheHour) {
    TempDir stDir;
    SEC::CFileLogConfig stCfg;
    stCfg.SetFilePath(stDir.File("agent"));
    stCfg.SetClusterType(SEC::LOG_CLUSTER_HOUR);
    SEC::CLogFileDriver stDriver;
    ASSERT_TRUE(stDriver.SetConfig(stCfg));
    ASSERT_TRUE(stDriver.Write("a", "", ""));
    logtest::SetFakeClock(2024, 3, 2, 0, 0, 0);
    ASSERT_TRUE(stDriver.Write("b", "", ""));
    EXPECT_EQ(stDir.List(),
              (std::vector<std::string>{"agent_2024030123.log", "agent_2024030200.log"}));
}

TEST_F(LogFileTest, MicrosecondStampAndAffixes) {
    TempDir stDir;
    logtest::SetFakeClock(2024, 12, 31, 8, 5, 9, 42);
    SEC::CFileLogConfig stCfg;
    stCfg.SetFilePath(stDir.File("agent"));
    stCfg.SetTimeFormat(SEC::LOG_TIME_USEC);
    SEC::CLogFileDriver stDriver;
    ASSERT_TRUE(stDriver.SetConfig(stCfg));
    ASSERT_TRUE(stDriver.Write("msg", "pre|", "|suf"));
    // The microseconds are zero-padded to six digits (42 becomes 000042). The prefix comes right
    // before the text, and the suffix comes after it, before the line feed.
    EXPECT_EQ(ReadAll(stDir.File("agent.log")), "[2024-12-31 08:05:09.000042] pre|msg|suf\n");
    // An empty message is refused rather than written as a bare stamp.
    EXPECT_FALSE(stDriver.Write("", "", ""));
}

// SetConfig fails and prints the path to stdout. Once the directory exists, IsReady turns true and
// Write succeeds without a second SetConfig, so the driver tries to open the file again by itself.
TEST_F(LogFileTest, MissingDirectoryIsRetriedOnTheNextWrite) {
    TempDir stDir;
    std::string sSub = stDir.File("later");
    SEC::CFileLogConfig stCfg;
    stCfg.SetFilePath(sSub + "/agent");
    SEC::CLogFileDriver stDriver;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(stDriver.SetConfig(stCfg));
    EXPECT_FALSE(stDriver.IsReady());
    std::string sOut = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(sOut.find("InitLogFile failed! filepath=" + sSub + "/agent\n"), std::string::npos);

    ASSERT_EQ(mkdir(sSub.c_str(), 0755), 0);
    EXPECT_TRUE(stDriver.IsReady());
    ASSERT_TRUE(stDriver.Write("recovered", "", ""));
    EXPECT_EQ(ReadAll(sSub + "/agent.log"), "[2024-03-01 23:59:59] recovered\n");
    // The file and subdirectory made here are removed by hand before stDir goes out of scope.
    unlink((sSub + "/agent.log").c_str());
    rmdir(sSub.c_str());
}

// A 300-character base name makes SetConfig fail before any file is created. The captured stdout
// is discarded only to keep the failure message out of the test output.
TEST_F(LogFileTest, OverlongBaseNameIsRefused) {
    TempDir stDir;
    SEC::CFileLogConfig stCfg;
    stCfg.SetFilePath(stDir.File(std::string(300, 'n')));
    SEC::CLogFileDriver stDriver;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(stDriver.SetConfig(stCfg));
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(stDir.List().empty());
}

}  // namespace
