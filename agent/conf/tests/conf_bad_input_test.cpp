/*
 * Feeds the configuration loader malformed input and checks that each bad line is logged and
 * skipped while the settings struct keeps its earlier values. The malformed input covers an
 * unreadable path, truncated text, overlong lines, out-of-range values, binary junk and random
 * lines. The fixture copies the settings right after the base set-up. StillDefaults can then
 * compare the whole struct byte for byte after any load. The random tests use fixed seeds, so each
 * run sees the same text.
 */
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>

#include "conf_test_util.h"

namespace {

// Adds to the shared fixture a byte copy of the settings as they stand before a test loads any
// text.
class ConfBadInputTest : public ConfTest {
protected:
    void SetUp() override {
        ConfTest::SetUp();
        // Taken after ConfTest::SetUp, so the copy holds exactly what the base fixture produced,
        // which StillDefaults later compares with memcmp.
        memcpy(&m_stDefaults, &m_stConf.m_stCnf, sizeof(m_stDefaults));
    }
    bool StillDefaults() const {
        return memcmp(&m_stDefaults, &m_stConf.m_stCnf, sizeof(m_stDefaults)) == 0;
    }
    tAgentCnf m_stDefaults;
};

TEST_F(ConfBadInputTest, UnreadableFileFailsStartUpWithItsMessage) {
    // Root reads any file whatever its mode; a directory cannot be read by anyone.
    mkdir(CnfPath().c_str(), 0700);
    // The same code the missing-file test expects; the log line carries the path followed by the
    // system error text.
    EXPECT_EQ(m_stConf.LoadFromFile(), 15003u);
    EXPECT_TRUE(m_stLog.Has("open cnf file fail: " + CnfPath() + ", errmsg: "));
}

// The unterminated fragment "ulMaxFil" has no value, so it is logged as unexpectable while the
// complete first line is applied. Loading an empty text afterwards changes nothing, so level 2
// survives.
TEST_F(ConfBadInputTest, TruncatedFileKeepsWhatWasComplete) {
    ASSERT_EQ(LoadText("ulLogLevel\t\t2\nulMaxFil"), 0u);
    EXPECT_EQ(m_stConf.m_stCnf.ulLogLevel, 2u);
    EXPECT_TRUE(m_stLog.Has("read conf unexpectable: ulMaxFil\n"));
    ASSERT_EQ(LoadText(""), 0u);
    EXPECT_EQ(m_stConf.m_stCnf.ulLogLevel, 2u);
}

TEST_F(ConfBadInputTest, OverLongLineIsSkippedWholeWithoutLeakingItsTail) {
    // The tail beyond the line buffer looks like a setting of its own.
    std::string sLine = "szLogFile\t\t/" + std::string(1100, 'a');
    // Places a complete-looking "ulLogLevel 1" just beyond what the line buffer holds. If the
    // reader resumed mid-line, the level would become 1; the test requires the default 8 instead.
    sLine.replace(1023, 14, "ulLogLevel\t\t1 ");
    ASSERT_EQ(LoadText(sLine + "\nulMaxFileCnt\t\t7\n"), 0u);
    EXPECT_EQ(m_stConf.m_stCnf.ulLogLevel, 8u);
    EXPECT_STREQ(m_stConf.m_stCnf.szLogFile, m_stDefaults.szLogFile);
    // The next normal line still applies, so the reader resumes at the real line feed after
    // discarding the long one.
    EXPECT_EQ(m_stConf.m_stCnf.ulMaxFileCnt, 7u);
    EXPECT_TRUE(m_stLog.Has("read conf unexpectable: szLogFile"));
    // A line of exactly 1022 characters still counts.
    const std::string sFits = "ConnIpList\t\t" + std::string(1022 - 12, '1');
    // 12 characters of key and tabs plus 1010 digits make 1022, the longest line the loader still
    // takes, so the field ends up 1010 long.
    ASSERT_EQ(LoadText(sFits + "\n"), 0u);
    EXPECT_EQ(strlen(m_stConf.m_stCnf.szConnIpList), 1010u);
}

// Each case must be refused: a sign, trailing letters, a value above 4294967295 or a port above
// 65535, a string as long as its field, or a key with no value. The second load shows the largest
// values that still fit are accepted.
TEST_F(ConfBadInputTest, ValuesThatDoNotFitKeepThePreviousSetting) {
    struct {
        const char* pszLine;
        const char* pszKey;
    } astCases[] = {
        {"ulLogLevel\t\t-4", "ulLogLevel"},
        {"ulLogLevel\t\t+4", "ulLogLevel"},
        {"ulLogLevel\t\t4abc", "ulLogLevel"},
        {"ulLogLevel\t\t4294967296", "ulLogLevel"},
        {"ulLogLevel\t\t99999999999999999999999", "ulLogLevel"},
        {"usConnPort\t\t65536", "usConnPort"},
        {"szParam_G\t\t0123456789abcdef", "szParam_G"},  // 16 characters
        {"szConnPubKey\t\t", nullptr},                   // key only
    };
    std::string sText;
    for (const auto& st : astCases) sText += std::string(st.pszLine) + "\n";
    sText += "szLogFile\t\t/" + std::string(255, 'p') + "\n";  // 256 characters
    sText += "szParam_P\t\t" + std::string(257, 'A') + "\n";
    ASSERT_EQ(LoadText(sText), 0u);
    EXPECT_TRUE(StillDefaults());
    for (const auto& st : astCases) {
        // The key-only case has a null key, so no configure-error message is looked for.
        if (st.pszKey != nullptr) {
            EXPECT_TRUE(m_stLog.Has("'" + std::string(st.pszKey) + "' configure error. val:["))
                << st.pszLine;
        }
    }
    // These two lines were appended outside the table, so their messages are matched by the start
    // of the logged value.
    EXPECT_TRUE(m_stLog.Has("'szLogFile' configure error. val:[/ppp"));
    EXPECT_TRUE(m_stLog.Has("'szParam_P' configure error. val:[AAA"));

    ASSERT_EQ(
        LoadText("ulLogLevel\t\t4294967295\nusConnPort\t\t65535\nszParam_G\t\t0123456789abcde\n"
                 "szLogFile\t\t/" +
                 std::string(254, 'p') + "\n"),
        0u);
    EXPECT_EQ(m_stConf.m_stCnf.ulLogLevel, 4294967295u);
    EXPECT_EQ(m_stConf.m_stCnf.usConnPort, 65535u);
    EXPECT_STREQ(m_stConf.m_stCnf.szParam_G, "0123456789abcde");
    EXPECT_EQ(strlen(m_stConf.m_stCnf.szLogFile), 255u);
}

TEST_F(ConfBadInputTest, BinaryFileChangesNothing) {
    std::mt19937 stRng(7);
    std::string sJunk(64 * 1024, '\0');
    for (char& c : sJunk) {
        c = static_cast<char>(stRng() % 256);
        // Replacing line feeds, blanks and tabs with 0x01 leaves one huge line with no key and
        // value split.
        if (c == '\n' || c == ' ' || c == '\t')
            c = '\x01';  // no line or key structure
    }
    ASSERT_EQ(LoadText(sJunk), 0u);
    EXPECT_TRUE(StillDefaults());
    // A line that only looks right up to a NUL byte.
    ASSERT_EQ(LoadText(std::string("ulLogLevel\t\t4\0\t3\n", 17)), 0u);
    EXPECT_EQ(m_stConf.m_stCnf.ulLogLevel, 8u);
    EXPECT_TRUE(m_stLog.Has("read conf unexpectable: ulLogLevel"));
}

// Twenty rounds of fifty lines, each a known key, one to three blanks or tabs, and up to 1499
// printable characters. After each load every string field must still end inside its own size,
// which strnlen bounded by sizeof checks.
TEST_F(ConfBadInputTest, RandomLinesNeverBreakTheFixedFields) {
    std::mt19937 stRng(99);
    const char* apszKeys[] = {"szWorkDir",  "szParam_G",        "ulLogLevel", "usConnPort",
                              "ConnIpList", "allow_send_limit", "szLogFile"};
    for (int iRound = 0; iRound < 20; ++iRound) {
        std::string sText;
        for (int i = 0; i < 50; ++i) {
            sText += apszKeys[stRng() % 7];
            sText += std::string(1 + stRng() % 3, stRng() % 2 ? ' ' : '\t');
            const size_t ulLen = stRng() % 1500;
            for (size_t k = 0; k < ulLen; ++k) sText += static_cast<char>(32 + stRng() % 95);
            sText += "\n";
        }
        ASSERT_EQ(LoadText(sText), 0u);
        const tAgentCnf& st = m_stConf.m_stCnf;
        EXPECT_LT(strnlen(st.szWorkDir, sizeof(st.szWorkDir)), sizeof(st.szWorkDir));
        EXPECT_LT(strnlen(st.szParam_G, sizeof(st.szParam_G)), sizeof(st.szParam_G));
        EXPECT_LT(strnlen(st.szLogFile, sizeof(st.szLogFile)), sizeof(st.szLogFile));
        EXPECT_LT(strnlen(st.szConnIpList, sizeof(st.szConnIpList)), sizeof(st.szConnIpList));
    }
}

}  // namespace
