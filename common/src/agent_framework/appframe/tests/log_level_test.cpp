// SEC::CLog: threshold, levels, monitor counters, prefix and suffix, the
// standard-error fallback and the AgentLog buffer.
#include <gtest/gtest.h>

#include <string>

#include "agent_framework/appframe/agent_log.h"
#include "agent_framework/appframe/log.h"
#include "log_test_env.h"
#include "agent_framework/appframe/mnt_attr.h"

using satest::ReadAll;
using satest::TempDir;

namespace {

// Every level is routed to agent.log through one file driver. The clock carries 42 microseconds,
// but the default second format hides them.
class LogLevelTest : public ::testing::Test {
protected:
    void SetUp() override {
        SEC::CLog::Instance().Reset();
        logtest::SetFakeClock(2024, 3, 1, 12, 30, 45, 42);
        SEC::CFileLogConfig stCfg;
        ASSERT_TRUE(stCfg.SetFilePath(m_stDir.File("agent")));
        ASSERT_TRUE(SEC::CLog::Instance().SetFileLogConfig(SEC::LOG_LVL_ALL, stCfg));
        m_sFile = m_stDir.File("agent.log");
    }
    void TearDown() override {
        SEC::CLog::Instance().Reset();
        logtest::ResetClock();
    }

    TempDir m_stDir;
    std::string m_sFile;
};

// A line below the threshold is neither written nor counted: its attribute is never created, so
// AttrGet returns -1. Each ERR line adds 1 to its counter, giving 1 and then 2.
TEST_F(LogLevelTest, InfoBelowThresholdWritesAndCountsNothing) {
    SEC::CLog& stLog = SEC::CLog::Instance();
    ASSERT_EQ(stLog.GetLevel(), LOG_LVL_WARN);  // default threshold 8
    stLog.SetMntAttr(LOG_LVL_INFO, 7001);
    stLog.SetMntAttr(LOG_LVL_ERR, 7002);

    AGENT_LOG(INFO, "not written %d", 1);
    EXPECT_EQ(ReadAll(m_sFile), "");
    int iVal = 0;
    EXPECT_EQ(SEC::AttrGet(7001, &iVal), -1);  // never created

    AGENT_LOG(ERR, "written %d", 2);
    ASSERT_EQ(SEC::AttrGet(7002, &iVal), 0);
    EXPECT_EQ(iVal, 1);
    EXPECT_EQ(SEC::AttrGet(7001, &iVal), -1);

    AGENT_LOG(ERR, "again");
    ASSERT_EQ(SEC::AttrGet(7002, &iVal), 0);
    EXPECT_EQ(iVal, 2);
}

TEST_F(LogLevelTest, LineLayoutIsStampPrefixLevelFileLineFunctionText) {
    SEC::CLog::Instance().SetLinePrefix("10.1.2.3|");
    SEC::CLog::Instance().SetLineSuffix("<end>");
    // __LINE__ + 1 is the line of the macro call that follows, which the log line must report.
    int iLine = __LINE__ + 1;
    AGENT_LOG(WARN, "close conn. iAddrName: %d, errInfo: %s", 1, "reset");
    // "TestBody" is the name of the method gtest generates for the test body. The prefix comes
    // before the level, and the suffix after the text.
    std::string sExpected = "[2024-03-01 12:30:45] 10.1.2.3|WARN|log_level_test.cpp|" +
                            std::to_string(iLine) +
                            "|TestBody|close conn. iAddrName: 1, errInfo: reset<end>\n";
    EXPECT_EQ(ReadAll(m_sFile), sExpected);
}

struct tThresholdCase {
    uint32_t uiThreshold;
    const char* pszWritten;  // level names expected in the file, in order
};

// Each row sets a threshold and logs every level once. A level is written only when it is not
// below the threshold, so 12 behaves like 16, and 33 lies above every level.
TEST_F(LogLevelTest, ThresholdTable) {
    const tThresholdCase astCases[] = {
        {1, "TRACE DBG INFO WARN ERR ASSERT "},
        {8, "WARN ERR ASSERT "},
        {12, "ERR ASSERT "},  // "INFO" + "WARN" in a level text
        {16, "ERR ASSERT "},
        {33, ""},
    };
    for (const tThresholdCase& st : astCases) {
        SEC::CLog::Instance().Reset();
        TempDir stDir;
        SEC::CFileLogConfig stCfg;
        stCfg.SetFilePath(stDir.File("t"));
        ASSERT_TRUE(SEC::CLog::Instance().SetFileLogConfig(SEC::LOG_LVL_ALL, stCfg));
        SEC::CLog::Instance().SetLevel(st.uiThreshold);
        AGENT_LOG(TRACE, "x");
        AGENT_LOG(DBG, "x");
        AGENT_LOG(INFO, "x");
        AGENT_LOG(WARN, "x");
        AGENT_LOG(ERR, "x");
        AGENT_LOG(ASSERT, "x");
        std::string sText = ReadAll(stDir.File("t.log"));
        std::string sLevels;
        // Each line's level name sits between the stamp's "] " and the next '|'. The loop collects
        // the names with a trailing space to match the expected strings.
        for (size_t uiPos = 0; (uiPos = sText.find("] ", uiPos)) != std::string::npos;) {
            uiPos += 2;
            sLevels += sText.substr(uiPos, sText.find('|', uiPos) - uiPos) + " ";
        }
        EXPECT_EQ(sLevels, st.pszWritten) << "threshold " << st.uiThreshold;
    }
}

TEST_F(LogLevelTest, LevelOnFollowsThreshold) {
    SEC::CLog::Instance().SetLevel(LOG_LVL_ERR);
    EXPECT_FALSE(SEC::LogLevelOn(LOG_LVL_WARN));
    EXPECT_TRUE(SEC::LogLevelOn(LOG_LVL_ERR));
    EXPECT_TRUE(SEC::LogLevelOn(LOG_LVL_ASSERT));
}

TEST_F(LogLevelTest, InvalidLevelIsRefused) {
    ::testing::internal::CaptureStdout();
    // 24 has two bits set (8 | 16), so it names no single level and is refused. The message
    // printed to stdout has no line feed.
    EXPECT_FALSE(SEC::CLog::Instance().Log(24, "two bits"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[CLog::Log]Invalid log level: 24");
    // LogLevelIndex maps a single-level value to its position and returns -1 for 0.
    EXPECT_EQ(SEC::LogLevelIndex(LOG_LVL_ASSERT), 5);
    EXPECT_EQ(SEC::LogLevelIndex(0), -1);
}

TEST_F(LogLevelTest, AssertMacroLogsExpressionAndYieldsTruth) {
    int iVal = 3;
    // AGENT_ASSERT yields the truth of its expression and logs only when it is false, quoting the
    // expression text.
    EXPECT_TRUE(AGENT_ASSERT(iVal == 3));
    EXPECT_FALSE(AGENT_ASSERT(iVal == 4));
    std::string sText = ReadAll(m_sFile);
    EXPECT_NE(sText.find("ASSERT|log_level_test.cpp|"), std::string::npos);
    EXPECT_NE(sText.find("|assert \"iVal == 4\" failed\n"), std::string::npos);
    EXPECT_EQ(sText.find("iVal == 3"), std::string::npos);
}

TEST_F(LogLevelTest, MessageIsCutAt6144Bytes) {
    std::string sLong(10000, 'x');
    // The formatting buffer is 6144 bytes, so 6143 characters survive plus the terminator.
    // AgentLog adds no level, file or function fields, only the stamp.
    AgentLog(LOG_LVL_ERR, "%s", sLong.c_str());
    std::string sText = ReadAll(m_sFile);
    std::string sStamp = "[2024-03-01 12:30:45] ";
    EXPECT_EQ(sText, sStamp + std::string(6143, 'x') + "\n");
}

TEST_F(LogLevelTest, WithoutReadyDriverLineGoesToStandardError) {
    // Reset drops every driver, so with no ready driver the formatted line goes to standard error.
    SEC::CLog::Instance().Reset();
    ::testing::internal::CaptureStderr();
    AGENT_LOG(ERR, "nowhere else");
    std::string sErr = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(sErr.find("|nowhere else\n"), std::string::npos);
}

TEST_F(LogLevelTest, OutputModeZeroIsIgnored) {
    // A mode of 0 is ignored, and the mode stays at FILE.
    SEC::CLog::Instance().SetOutputMode(0);
    EXPECT_EQ(SEC::CLog::Instance().GetOutputMode(), SEC::LOG_OUTPUT_FILE);
    SEC::CLog::Instance().SetOutputMode(SEC::LOG_OUTPUT_NET);
    // File output off and no network driver: the line falls back to stderr.
    ::testing::internal::CaptureStderr();
    AGENT_LOG(ERR, "fallback");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("fallback"), std::string::npos);
    EXPECT_EQ(ReadAll(m_sFile), "");
}

TEST_F(LogLevelTest, DriversAreSharedPerPathAndLimitedPerLevelMask) {
    SEC::CLog& stLog = SEC::CLog::Instance();
    SEC::CFileLogConfig stErr;
    stErr.SetFilePath(m_stDir.File("errors"));
    // A second configuration for ERR | ASSERT with another path gives those levels their own file.
    // WARN still goes to agent.log, but ERR no longer does.
    ASSERT_TRUE(stLog.SetFileLogConfig(LOG_LVL_ERR | LOG_LVL_ASSERT, stErr));
    AGENT_LOG(WARN, "to agent");
    AGENT_LOG(ERR, "to errors");
    EXPECT_NE(ReadAll(m_sFile).find("to agent"), std::string::npos);
    EXPECT_EQ(ReadAll(m_sFile).find("to errors"), std::string::npos);
    EXPECT_NE(ReadAll(m_stDir.File("errors.log")).find("to errors"), std::string::npos);
}

TEST_F(LogLevelTest, EmptyPathIsRefused) {
    ::testing::internal::CaptureStdout();
    // A default-constructed config has an empty path and is refused with a stdout message.
    EXPECT_FALSE(SEC::CLog::Instance().SetFileLogConfig(SEC::LOG_LVL_ALL, SEC::CFileLogConfig()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[CLog::SetFileLogConfig]config file path is empty\n");
}

TEST_F(LogLevelTest, AffixesAreCutAt4095Characters) {
    // A 5000-character prefix is kept as its first 4095 characters.
    SEC::CLog::Instance().SetLinePrefix(std::string(5000, 'p'));
    EXPECT_EQ(std::string(SEC::CLog::Instance().GetLinePrefix()).size(), 4095u);
}

}  // namespace
