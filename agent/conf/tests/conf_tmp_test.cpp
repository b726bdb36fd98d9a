/*
 * Tests the temporary configuration file from end to end. Each case writes the file, either
 * through the manager or as raw text, loads it into a manager on the same base directory as after
 * a restart, and checks the loaded fields and the captured log. The data type list is parsed
 * through the manager's hook. The fixture installs a small group parser, and some cases swap in a
 * failing parser or none, to show how the list result decides whether disaster mode survives
 * loading.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "conf_test_util.h"

namespace {

// A stand-in for the data cache's parser of "{plugin,function}" groups.
bool ParseGroups(const char* pszText, tLocalDisasterPolicy* pstPolicy) {
    // The count is reset first, so a failed parse never leaves an earlier list behind.
    pstPolicy->ucDataTypeCnt = 0;
    const char* p = pszText;
    unsigned int uiPlugIn = 0;
    unsigned int uiFunc = 0;
    int iUsed = 0;
    while ((p = strchr(p, '{')) != nullptr) {
        // %n is written only once the closing brace has matched, and iUsed is reset after each
        // group. So "{1001,5" without '}' fails through iUsed == 0, and "{1001,}" fails because
        // only one number converts.
        if (sscanf(p, "{%u,%u}%n", &uiPlugIn, &uiFunc, &iUsed) != 2 || iUsed == 0)
            return false;
        // A list longer than MAX_DATA_TYPE_CNT groups fails as a whole instead of being cut short.
        if (pstPolicy->ucDataTypeCnt == MAX_DATA_TYPE_CNT)
            return false;
        pstPolicy->astDataType[pstPolicy->ucDataTypeCnt++] = {uiPlugIn, uiFunc};
        p += iUsed;
        iUsed = 0;
    }
    // A text with no '{' at all yields no groups and counts as a failure.
    return pstPolicy->ucDataTypeCnt > 0;
}
// Always fails, so even a well-formed list switches disaster mode off.
bool FailParse(const char*, tLocalDisasterPolicy*) {
    return false;
}

class TmpConfTest : public ConfTest {
protected:
    void SetUp() override {
        ConfTest::SetUp();
        m_stHooks.pfnParseDataType = ParseGroups;
        m_stConf.SetHooks(m_stHooks);
    }
    // The text goes to the file that the restarted manager reads. The result is a copy of that
    // manager's tmp record, taken before the manager is destroyed.
    tTmpCnf LoadTmp(const std::string& sText, const tConfHooks* pstHooks = nullptr) {
        satest::WriteAll(TmpPath(), sText);
        auto p = Restarted();
        p->SetHooks(pstHooks != nullptr ? *pstHooks : m_stHooks);
        p->LoadTmpCnfFile();
        return p->m_stTmpCnf;
    }
    tConfHooks m_stHooks;
};

TEST_F(TmpConfTest, RoundTripWithDisasterSettings) {
    tTmpCnf& st = m_stConf.m_stTmpCnf;
    st.stCurConn = {0x7F000005, 9988};
    st.ulAgentLastQuitRsn = 3;
    st.stDisasterPolicy.bDisasterMode = true;
    st.stDisasterPolicy.ulDisasterPolicy = 1;
    st.stDisasterPolicy.ulDiscardPercent = 40;
    st.stDisasterPolicy.ucDataTypeCnt = 2;
    st.stDisasterPolicy.astDataType[0] = {1001, 5};
    st.stDisasterPolicy.astDataType[1] = {1031, 65535};
    m_stConf.WriteTmpCnfFile();
    EXPECT_EQ(satest::ReadAll(TmpPath()),
              "#tulip_v5 tmp conf\n"
              "stCurConnIp\t\t127.0.0.5\n"
              "stCurConnPort\t\t9988\n"
              "ulAgentLastQuitRsn\t\t3\n"
              "\n\n"
              "bDisasterMode\t\ty\n"
              "ulDisasterPolicy\t\t1\n"
              "ulDiscardPercent\t\t40\n"
              "astDataType\t\t{1001,5}{1031,65535}\n\n");
    // The restarted manager needs the same parser hook, or the list line would not round-trip.
    auto p = Restarted();
    p->SetHooks(m_stHooks);
    p->LoadTmpCnfFile();
    const tTmpCnf& stBack = p->m_stTmpCnf;
    EXPECT_EQ(stBack.stCurConn.ulIp, st.stCurConn.ulIp);
    EXPECT_EQ(stBack.stCurConn.usPort, st.stCurConn.usPort);
    EXPECT_EQ(stBack.ulAgentLastQuitRsn, 3u);
    EXPECT_TRUE(stBack.stDisasterPolicy.bDisasterMode);
    EXPECT_EQ(stBack.stDisasterPolicy.ulDisasterPolicy, 1u);
    EXPECT_EQ(stBack.stDisasterPolicy.ulDiscardPercent, 40u);
    ASSERT_EQ(stBack.stDisasterPolicy.ucDataTypeCnt, 2u);
    EXPECT_EQ(stBack.stDisasterPolicy.astDataType[1].ulPlugInId, 1031u);
    EXPECT_EQ(stBack.stDisasterPolicy.astDataType[1].ulFuncId, 65535u);
    // A clean round trip logs no warning at all.
    EXPECT_EQ(m_stLog.Count("WARN|"), 0u);
}

TEST_F(TmpConfTest, PolicyTwoTurnsDisasterModeOffAtStart) {
    const tTmpCnf st = LoadTmp(
        "bDisasterMode\t\ty\nulDisasterPolicy\t\t2\nulDiscardPercent\t\t30\n"
        "astDataType\t\t{1001,5}\n");
    // Policy 2 is kept as read, but only policy 1 may leave disaster mode on.
    EXPECT_FALSE(st.stDisasterPolicy.bDisasterMode);
    EXPECT_EQ(st.stDisasterPolicy.ulDisasterPolicy, 2u);
    EXPECT_TRUE(m_stLog.Has("WARN|tmp_conf.cpp|"));
    EXPECT_TRUE(m_stLog.Has("unvalid ulDisasterPolicy: 2\n"));
}

TEST_F(TmpConfTest, DisasterModeNeedsExactlyYAndAParsableList) {
    EXPECT_FALSE(
        LoadTmp("bDisasterMode\t\tyes\nulDisasterPolicy\t\t1\n").stDisasterPolicy.bDisasterMode);
    EXPECT_TRUE(
        LoadTmp("bDisasterMode\t\ty\nulDisasterPolicy\t\t1\n").stDisasterPolicy.bDisasterMode);
    // The list may come before the mode line; a failed list still wins.
    const std::string sBadList =
        "astDataType\t\t{1001,}\nbDisasterMode\t\ty\nulDisasterPolicy\t\t1\n";
    // The list line fails before the mode line sets the flag. The flag is still cleared, because
    // the list result is checked after the whole file.
    EXPECT_FALSE(LoadTmp(sBadList).stDisasterPolicy.bDisasterMode);
    tConfHooks stFailing;
    stFailing.pfnParseDataType = FailParse;
    const std::string sGoodList =
        "bDisasterMode\t\ty\nulDisasterPolicy\t\t1\nastDataType\t\t{1001,5}\n";
    EXPECT_FALSE(LoadTmp(sGoodList, &stFailing).stDisasterPolicy.bDisasterMode);
    const tConfHooks stNone;  // no parser installed: the safe side, drop nothing
    const tTmpCnf stNoParser = LoadTmp(sGoodList, &stNone);
    EXPECT_FALSE(stNoParser.stDisasterPolicy.bDisasterMode);
    // The list count is cleared too, so nothing from the list line is kept.
    EXPECT_EQ(stNoParser.stDisasterPolicy.ucDataTypeCnt, 0u);
}

TEST_F(TmpConfTest, DiscardPercentAbove100BecomesHundred) {
    // Without an astDataType line the list check passes, so the mode stays on and only the percent
    // is capped.
    const tTmpCnf st =
        LoadTmp("bDisasterMode\t\ty\nulDisasterPolicy\t\t1\nulDiscardPercent\t\t150\n");
    EXPECT_TRUE(st.stDisasterPolicy.bDisasterMode);
    EXPECT_EQ(st.stDisasterPolicy.ulDiscardPercent, 100u);
}

TEST_F(TmpConfTest, MissingFileIsIgnoredSilently) {
    // No tmp file exists in the fresh directory, so loading must leave this value as it was.
    m_stConf.m_stTmpCnf.ulAgentLastQuitRsn = 9;
    m_stConf.LoadTmpCnfFile();
    EXPECT_EQ(m_stConf.m_stTmpCnf.ulAgentLastQuitRsn, 9u);
    // A missing file is not even logged.
    EXPECT_EQ(m_stLog.Text(), "");
}

TEST_F(TmpConfTest, BadValuesAndUnknownKeysAreLogged) {
    // The bad address line leaves the address unchanged, and the second address line then sets it,
    // so the last valid line for a key wins.
    const tTmpCnf st = LoadTmp(
        "stCurConnIp\t\t300.1.1."
        "1\nstCurConnPort\t\t70000\nulAgentLastQuitRsn\t\t2\nlegacyKey\t\t1\n"
        "stCurConnIp\t\t127.0.0.9\n");
    EXPECT_EQ(st.stCurConn.ulIp, 0x7F000009u);
    // 70000 exceeds the 0xFFFF limit, so the port keeps its earlier value, 0 here.
    EXPECT_EQ(st.stCurConn.usPort, 0u);
    EXPECT_EQ(st.ulAgentLastQuitRsn, 2u);
    EXPECT_TRUE(m_stLog.Has("'stCurConnIp' configure error. val:[300.1.1.1]"));
    EXPECT_TRUE(m_stLog.Has("'stCurConnPort' configure error. val:[70000]"));
    EXPECT_TRUE(m_stLog.Has("unkonwn key conf : legacyKey"));
}

TEST_F(TmpConfTest, UncreatableFileIsLogged) {
    // The directory "gone" is never created, so opening the replacement file fails with ENOENT.
    strcpy(m_stConf.m_stCnf.szTmpCnfFileName, m_stDir.File("gone/x.tmp").c_str());
    m_stConf.WriteTmpCnfFile();
    EXPECT_TRUE(m_stLog.Has("open tmp cnf file fail: " + m_stDir.File("gone/x.tmp") +
                            ", errmsg: No such file or directory"));
}

}  // namespace
