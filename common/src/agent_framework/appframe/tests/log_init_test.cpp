// The shell's two log set-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "agent_framework/appframe/config.h"
#include "agent_framework/appframe/log.h"
#include "agent_framework/appframe/log_init.h"
#include "log_test_env.h"
#include "agent_framework/appframe/mnt_attr.h"
#include "socket_framework/srvfw_log.h"

using satest::ReadAll;
using satest::TempDir;

namespace {

// InitAppLog and InitAppLogFromConfig configure the CLog singleton, so it is reset before and
// after each test. m_stFwLog is zeroed so any field checked later must have been written by the
// init call. The clock carries 7 microseconds so the stamp format is visible.
class LogInitTest : public ::testing::Test {
protected:
    void SetUp() override {
        SEC::CLog::Instance().Reset();
        logtest::SetFakeClock(2024, 3, 1, 9, 0, 0, 7);
        memset(&m_stFwLog, 0, sizeof(m_stFwLog));
    }
    void TearDown() override {
        SEC::CLog::Instance().Reset();
        logtest::ResetClock();
    }
    void WriteConf(const std::string& sText) {
        std::ofstream(m_stDir.File("shell.cnf")) << sText;
        ASSERT_TRUE(m_stConf.LoadFile(m_stDir.File("shell.cnf"), 100));
    }

    TempDir m_stDir;
    LogFile m_stFwLog;
    SEC::CConfig m_stConf;
};

TEST_F(LogInitTest, AgentFormConfiguresOneFileForAllLevels) {
    std::string sPath = m_stDir.File("brisca-agent");
    // A threshold of 4 admits INFO and everything above it. The 5000-byte size and count of 3 pass
    // the setter rules and reach the framework log unchanged.
    ASSERT_TRUE(SEC::InitAppLog(4, 5000, 3, sPath.c_str(), &m_stFwLog));
    SEC::CLog& stLog = SEC::CLog::Instance();
    EXPECT_EQ(stLog.GetLevel(), 4u);
    EXPECT_EQ(stLog.GetOutputMode(), SEC::LOG_OUTPUT_FILE);
    AGENT_LOG(DBG, "below");
    AGENT_LOG(ASSERT, "above");
    std::string sText = ReadAll(sPath + ".log");
    // The file's first line is an INFO line that log_init.cpp writes itself, reporting the monitor
    // attributes.
    EXPECT_EQ(sText.find("[2024-03-01 09:00:00.000007] INFO|log_init.cpp|"), 0u);
    EXPECT_NE(sText.find("|log mnt attr=0:0:0\n"), std::string::npos);
    EXPECT_EQ(sText.find("below"), std::string::npos);
    EXPECT_NE(sText.find("|above\n"), std::string::npos);

    // The framework log gets the same path with "_srvframework" appended, and a shift type of 0.
    EXPECT_STREQ(m_stFwLog.szBaseName, (sPath + "_srvframework").c_str());
    EXPECT_EQ(m_stFwLog.iShiftType, 0);
    EXPECT_EQ(m_stFwLog.iMaxLogNum, 3);
    EXPECT_EQ(m_stFwLog.lMaxSize, 5000);
}

TEST_F(LogInitTest, AgentFormAppliesTheSetterRules) {
    std::string sPath = m_stDir.File("a");
    // Size 10 is below the 1000 minimum and count 1 is below the minimum of 2, so both are
    // refused; the call still returns true.
    ASSERT_TRUE(SEC::InitAppLog(8, 10, 1, sPath.c_str(), &m_stFwLog));
    // Refused values leave the defaults.
    EXPECT_EQ(m_stFwLog.iMaxLogNum, 20);
    EXPECT_EQ(m_stFwLog.lMaxSize, 1000000000);
    // An empty or null path makes the whole call fail.
    EXPECT_FALSE(SEC::InitAppLog(8, 5000, 3, "", &m_stFwLog));
    EXPECT_FALSE(SEC::InitAppLog(8, 5000, 3, nullptr, nullptr));
}

TEST_F(LogInitTest, ConfigFormReadsTheLogBlock) {
    std::string sPath = m_stDir.File("shell");
    WriteConf("[LOG]\npath = " + sPath +
              "\nlevel = INFO|WARN\nmode = FILE\ncluster_type = DAY\ntime_format = MSEC\n"
              "max_file_size = 4000\nmax_file_count = 4\nmnt_err_attr = 7010\n"
              "mnt_warn_attr = 0\n");
    ASSERT_TRUE(SEC::InitAppLogFromConfig(m_stConf, &m_stFwLog));
    SEC::CLog& stLog = SEC::CLog::Instance();
    // The level text "INFO|WARN" is OR-ed into 4 | 8 = 12. As a threshold, 12 drops WARN (8) and
    // keeps ERR, which is why "filtered" is missing below.
    EXPECT_EQ(stLog.GetLevel(), 12u);
    EXPECT_EQ(stLog.GetMntAttr(LOG_LVL_ERR), 7010);
    EXPECT_EQ(stLog.GetMntAttr(LOG_LVL_WARN), 0);

    AGENT_LOG(WARN, "filtered");
    AGENT_LOG(ERR, "kept");
    int iVal = 0;
    // The one ERR line bumps attribute 7010, set by mnt_err_attr, to 1. The DAY cluster puts the
    // date in the file name.
    ASSERT_EQ(SEC::AttrGet(7010, &iVal), 0);
    EXPECT_EQ(iVal, 1);
    std::string sText = ReadAll(sPath + "_20240301.log");
    EXPECT_EQ(sText.find("filtered"), std::string::npos);
    EXPECT_EQ(sText.find("[2024-03-01 09:00:00.000007] ERR|"), 0u);

    EXPECT_STREQ(m_stFwLog.szBaseName, (sPath + "_srvframework").c_str());
    EXPECT_EQ(m_stFwLog.iMaxLogNum, 4);
    EXPECT_EQ(m_stFwLog.lMaxSize, 4000);
}

TEST_F(LogInitTest, ConfigFormForbidsFrameworkLogAndDropsBadNetConfig) {
    std::string sPath = m_stDir.File("shell");
    WriteConf("[LOG]\npath = " + sPath +
              "\nmode = FILE|NET\nserver_ip = nowhere\nserver_port = 514\nforbid_srvfw_log = 1\n");
    ::testing::internal::CaptureStdout();
    // The non-numeric server_ip makes the NET part be dropped with one stdout line while init
    // still succeeds. The output mode falls back to FILE alone.
    ASSERT_TRUE(SEC::InitAppLogFromConfig(m_stConf, &m_stFwLog));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[InitLog]invalid net config, ip=nowhere, port=514\n");
    EXPECT_EQ(SEC::CLog::Instance().GetOutputMode(), SEC::LOG_OUTPUT_FILE);
    EXPECT_EQ(SEC::CLog::Instance().GetLevel(), 8u);  // no level key: default
    // forbid_srvfw_log = 1 leaves the framework base name empty, which the zeroed fixture makes
    // observable.
    EXPECT_EQ(m_stFwLog.szBaseName[0], '\0');
}

TEST_F(LogInitTest, ConfigFormWithoutPathFails) {
    WriteConf("[LOG]\nlevel = ERR\n");
    ::testing::internal::CaptureStdout();
    // A [LOG] block without a path fails, and so does a configuration with no sections at all.
    EXPECT_FALSE(SEC::InitAppLogFromConfig(m_stConf, &m_stFwLog));
    ::testing::internal::GetCapturedStdout();
    SEC::CConfig stEmpty;
    EXPECT_FALSE(SEC::InitAppLogFromConfig(stEmpty, &m_stFwLog));
}

}  // namespace
