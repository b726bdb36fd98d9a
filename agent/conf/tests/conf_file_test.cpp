/*
 * Tests the configuration manager's handling of its main file. This covers deriving paths from the
 * executable link, creating the directories, writing and reading the file, and rotating backups.
 * It also covers failure under write errors, the line-parsing rules and the built-in key-exchange
 * defaults. Most tests use the ConfTest fixture, with its temporary directory m_stDir, captured
 * log m_stLog, and helpers LoadText, CnfPath, TmpPath and Restarted. Write tests compare the
 * produced text or reload it through Restarted and compare the struct. SetHooks lets tests watch
 * the agent-id callback and the development log.
 */
#include <openssl/bn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "conf_test_util.h"
#include "sa_test/file_size_limit.h"
#include "agent/status_mgr.h"

namespace {

// Builds the exact text WriteFile gives for fresh settings under sBase. Sections come in fixed
// order, each line is key, two tabs, value, and paths derive from the base. The two long
// key-exchange values are copied from stCnf, not spelled out. The text stops at the remote heading
// because no agent id is set yet.
std::string ExpectedDefaultFile(const std::string& sBase, const tAgentCnf& stCnf) {
    return "#tulip_v5 conf\n"
           "\n#basic conf\n"
           "szWorkDir\t\t" +
           sBase +
           "\n"
           "szCnfFileName\t\t" +
           sBase +
           "/zuzazevu/brisca-agent-v5.cnf\n"
           "szTmpCnfFileName\t\t" +
           sBase +
           "/zuzazevu/brisca-agent-v5.tmp\n"
           "ulSendBuffer\t\t1024\n"
           "ulRecvBuffer\t\t1024\n"
           "ulBufferCnt\t\t64\n"
           "\n#log conf\n"
           "ulLogLevel\t\t8\n"
           "ulMaxFileSize\t\t5242880\n"
           "ulMaxFileCnt\t\t3\n"
           "szLogFile\t\t" +
           sBase +
           "/log/brisca-agent-v5\n"
           "\n#network conf\n"
           "ulMaxFailNums\t\t10\n"
           "ulMaxFailInterval\t\t30\n"
           "ulMaxWeakNums\t\t16\n"
           "ulRetryInterval\t\t60\n"
           "ulNetTimeOut\t\t2000\n"
           "szOldUSocketFile\t\t" +
           sBase +
           "/zuzazevu/brisca-agent.unix\n"
           "szUSocketFilePlugIn\t\t" +
           sBase +
           "/zuzazevu/brisca-agent-v5.unix\n"
           "szUSocketFileNotPlugIn\t\t" +
           sBase +
           "/zuzazevu/brisca-agent-v5-notpl.unix\n"
           "\n#diffie-hellman conf\n"
           "szConnPubKey\t\t" +
           std::string(stCnf.szConnPubKey) +
           "\n"
           "szParam_P\t\t" +
           std::string(stCnf.szParam_P) +
           "\n"
           "szParam_G\t\t2\n"
           "\n#sync service framework conf\n"
           "ulMaxSessCnt\t\t1000\n"
           "ulSessTimeout\t\t2000\n"
           "ulMaxCheckTimeoutCnt\t\t200\n"
           "ulPlunInHBLostTime\t\t300\n"
           "ulDataCacheSize\t\t12582912\n"
           "allow_send_limit\t\tno\n"
           "pkg_send_limit\t\t50000\n"
           "net_data_compress\t\tyes\n"
           "docpulimit_for_compress\t\tno\n"
           "\n#orig remote conf\n";
}

// GetBinDir resolves the link it is given and takes the directory of the link's target as base.
// The temporary, sample, connection-set and cache paths all follow from that base.
TEST_F(ConfTest, BaseDirComesFromTheExecutableLink) {
    satest::TempDir stDir;
    mkdir(stDir.File("bin").c_str(), 0755);
    satest::WriteAll(stDir.File("bin/brisca-agent"), "");
    ASSERT_EQ(symlink(stDir.File("bin/brisca-agent").c_str(), stDir.File("exe").c_str()), 0);
    CConfMgr stConf;
    ASSERT_TRUE(stConf.GetBinDir(stDir.File("exe").c_str()));
    EXPECT_EQ(std::string(stConf.Paths().szBaseDir), stDir.File("bin"));
    EXPECT_EQ(std::string(stConf.Paths().szTmpDir), stDir.File("bin/plugins/tmp"));
    EXPECT_EQ(std::string(stConf.Paths().szSampleFile),
              stDir.File("bin/zuzazevu/brisca-agent.sample"));
    EXPECT_EQ(std::string(stConf.Paths().szRequestConnSetFile),
              stDir.File("bin/zuzazevu/request_conn_set.cnf"));
    EXPECT_EQ(std::string(stConf.Paths().szDataCacheFile),
              stDir.File("bin/zuzazevu/brisca-agent-v5.cache"));
    // A path that is not a link makes GetBinDir fail.
    EXPECT_FALSE(stConf.GetBinDir(stDir.File("no-link").c_str()));
    EXPECT_TRUE(stConf.GetBinDir());  // this test program's own directory
    // A base whose derived paths would not fit 256 bytes is refused.
    EXPECT_FALSE(stConf.SetBaseDir(("/" + std::string(230, 'd')).c_str()));
    // A 200-character name is accepted and its trailing slash dropped, so the base is the leading
    // slash plus 200 characters, 201 in all.
    EXPECT_TRUE(stConf.SetBaseDir(("/" + std::string(200, 'd') + "/").c_str()));
    EXPECT_EQ(strlen(stConf.Paths().szBaseDir), 201u);
}

// The directories already exist from the fixture's set-up. Each must be a directory with exactly
// its mode: log readable by others, the other three owner-only.
TEST_F(ConfTest, CreateDirsMakesTheFourDirectoriesWithTheirModes) {
    const std::map<std::string, mode_t> mapModes = {
        {"log", 0755}, {"plugins", 0700}, {"plugins/tmp", 0700}, {"zuzazevu", 0700}};
    for (const auto& st : mapModes) {
        struct stat stInfo;
        ASSERT_EQ(stat(m_stDir.File(st.first).c_str(), &stInfo), 0) << st.first;
        EXPECT_TRUE(S_ISDIR(stInfo.st_mode));
        EXPECT_EQ(stInfo.st_mode & 07777, st.second) << st.first;
    }
    m_stConf.CreateDirs();  // again: nothing to do, nothing logged
    EXPECT_FALSE(m_stLog.Has("mkdir"));
}

// With no earlier file there is nothing to rotate, so no first backup appears.
TEST_F(ConfTest, FreshBaseDirGetsAllSectionsAndNoRemoteSettings) {
    ASSERT_FALSE(satest::Exists(CnfPath()));
    m_stConf.WriteFile();
    EXPECT_EQ(satest::ReadAll(CnfPath()), ExpectedDefaultFile(m_stDir.Path(), m_stConf.m_stCnf));
    EXPECT_FALSE(satest::Exists(CnfPath() + "_bak_1"));
}

// A nonzero ulAgentId makes WriteFile append the five remote values after the remote heading, in
// this order and at the very end.
TEST_F(ConfTest, RemoteSettingsAreWrittenOnceAnAgentIdExists) {
    m_stConf.m_stCnf.ulAgentId = 4711;
    m_stConf.m_stCnf.usConnPort = 9988;
    m_stConf.m_stCnf.ulIdcId = 1;
    m_stConf.m_stCnf.ulConnSetId = 2;
    m_stConf.m_stCnf.ulManaZoneId = 3;
    m_stConf.WriteFile();
    const std::string sText = satest::ReadAll(CnfPath());
    const std::string sTail =
        "\n#orig remote conf\nulAgentId\t\t4711\nusConnPort\t\t9988\nulIdcId\t\t1\n"
        "ulConnSetId\t\t2\nulManaZoneId\t\t3\n";
    ASSERT_GE(sText.size(), sTail.size());
    EXPECT_EQ(sText.substr(sText.size() - sTail.size()), sTail);
}

// Every field here differs from its default, including a log path with inner blanks, which must
// survive because only the ends are trimmed. The reloaded struct must match byte for byte.
TEST_F(ConfTest, WrittenFileReadsBackToTheSameSettings) {
    tAgentCnf& st = m_stConf.m_stCnf;
    st.ulAgentId = 99;
    st.usConnPort = 65535;
    st.bAllowSendLimit = true;
    st.bNetDataCompress = false;
    st.ulLogLevel = 2;
    strcpy(st.szLogFile, "/var/log/with inner blanks");
    st.bKeepDataCache = false;  // the agent's own settings are kept once changed
    st.ulSelfCpuLimit = 0;
    m_stConf.WriteFile();
    // Changed local settings make WriteFile add a local section holding them.
    EXPECT_NE(satest::ReadAll(CnfPath()).find("\n#local conf\nkeep_data_cache\t\tno\n"
                                              "self_cpu_limit\t\t0\n"),
              std::string::npos);
    // The reload goes through a separate manager from Restarted, so the comparison rests on what
    // is read from disk.
    auto pAfter = Restarted();
    ASSERT_EQ(pAfter->LoadFromFile(), 0u);
    EXPECT_EQ(memcmp(&pAfter->m_stCnf, &m_stConf.m_stCnf, sizeof(tAgentCnf)), 0);
}

// Each write shifts the backups up by one and moves the current file to _bak_1. After write 5,
// backup n holds level 5-n, e.g. _bak_1 holds 4 and _bak_4 holds 1. Write 6 drops that oldest
// level 1, leaves 2 in _bak_4, and creates no _bak_5.
TEST_F(ConfTest, FiveWritesKeepFourBackupsAndDropTheOldest) {
    for (uint32_t ulLevel = 1; ulLevel <= 6; ++ulLevel) {
        m_stConf.m_stCnf.ulLogLevel = ulLevel;
        m_stConf.WriteFile();
        if (ulLevel == 5) {
            for (int n = 1; n <= 4; ++n) {
                EXPECT_NE(satest::ReadAll(CnfPath() + "_bak_" + std::to_string(n))
                              .find("ulLogLevel\t\t" + std::to_string(5 - n) + "\n"),
                          std::string::npos)
                    << n;
            }
        }
    }
    EXPECT_NE(satest::ReadAll(CnfPath()).find("ulLogLevel\t\t6\n"), std::string::npos);
    EXPECT_NE(satest::ReadAll(CnfPath() + "_bak_4").find("ulLogLevel\t\t2\n"), std::string::npos);
    EXPECT_FALSE(satest::Exists(CnfPath() + "_bak_5"));
}

// A non-empty directory at _bak_4 makes renaming _bak_3 onto it fail. WriteFile then stops before
// any further shift or write, so no _bak_1 appears and the main file keeps the default level 8.
TEST_F(ConfTest, FailedBackupRenameWritesNothing) {
    m_stConf.WriteFile();
    satest::WriteAll(CnfPath() + "_bak_3", "old");
    mkdir((CnfPath() + "_bak_4").c_str(), 0700);
    satest::WriteAll(CnfPath() + "_bak_4/keep", "x");  // a non-empty directory cannot be replaced
    m_stConf.m_stCnf.ulLogLevel = 1;
    m_stConf.WriteFile();
    EXPECT_TRUE(m_stLog.Has("rename file fail: " + CnfPath() + "_bak_3, errmsg: "));
    EXPECT_FALSE(satest::Exists(CnfPath() + "_bak_1"));
    EXPECT_NE(satest::ReadAll(CnfPath()).find("ulLogLevel\t\t8\n"), std::string::npos);
}

// The main file and the temporary file, each rewritten under a file-size
// limit smaller than its new content: the write is a failure and the old
// content loads intact, with no backup rotated and no temporary file left.
TEST_F(ConfTest, WriteCutByAFileSizeLimitLeavesTheOldFileWhole) {
    tAgentCnf& st = m_stConf.m_stCnf;
    st.ulAgentId = 12345;
    st.usConnPort = 9988;
    tTmpCnf& stTmp = m_stConf.m_stTmpCnf;
    stTmp.stCurConn = {0x7F000005, 9988};
    // Ten-digit values in every disaster-policy entry make the temporary file long enough to pass
    // the 300-byte checks below.
    stTmp.stDisasterPolicy.ucDataTypeCnt = MAX_DATA_TYPE_CNT;
    for (auto& stType : stTmp.stDisasterPolicy.astDataType) stType = {4000000000u, 4000000000u};
    ASSERT_TRUE(m_stConf.WriteFile());
    ASSERT_TRUE(m_stConf.WriteTmpCnfFile());
    const std::string sOldMain = satest::ReadAll(CnfPath());
    const std::string sOldTmp = satest::ReadAll(TmpPath());
    ASSERT_GT(sOldMain.size(), 300u);
    ASSERT_GT(sOldTmp.size(), 300u);

    st.ulAgentId = 67890;
    stTmp.stCurConn.usPort = 7;
    {
        // While stLimit is in scope no file may grow past 300 bytes, so both rewrites are cut
        // short and must report failure. The block ends the limit before the checks.
        satest::FileSizeLimit stLimit(300);
        ASSERT_TRUE(stLimit.Active());
        EXPECT_FALSE(m_stConf.WriteFile());
        EXPECT_FALSE(m_stConf.WriteTmpCnfFile());
    }
    EXPECT_EQ(sOldMain, satest::ReadAll(CnfPath()));
    EXPECT_EQ(sOldTmp, satest::ReadAll(TmpPath()));
    EXPECT_FALSE(satest::Exists(CnfPath() + "_bak_1"));
    // Neither write leaves its ".tmp" companion behind after failing.
    EXPECT_FALSE(satest::Exists(CnfPath() + ".tmp"));
    EXPECT_FALSE(satest::Exists(TmpPath() + ".tmp"));

    auto pAfter = Restarted();
    ASSERT_EQ(pAfter->LoadFromFile(), 0u);
    EXPECT_EQ(pAfter->m_stCnf.ulAgentId, 12345u);
    EXPECT_EQ(pAfter->m_stCnf.usConnPort, 9988);
    EXPECT_STREQ(pAfter->m_stCnf.szConnPubKey, m_stConf.m_stCnf.szConnPubKey);
    pAfter->LoadTmpCnfFile();
    EXPECT_EQ(pAfter->m_stTmpCnf.stCurConn.usPort, 9988);

    // Without the limit the same writes go through and rotate once.
    EXPECT_TRUE(m_stConf.WriteFile());
    // The first successful write moves the old content unchanged into _bak_1.
    EXPECT_EQ(sOldMain, satest::ReadAll(CnfPath() + "_bak_1"));
    EXPECT_NE(satest::ReadAll(CnfPath()).find("ulAgentId\t\t67890\n"), std::string::npos);
}

// Records for the development-log hook: how many times it ran and the last text it received.
int g_iDevLogs = 0;
std::string g_sDevLog;
void CountDevLog(const char* pszText) {
    ++g_iDevLogs;
    g_sDevLog = pszText;
}

// A file name inside a nonexistent directory makes opening fail. WriteFile logs the system error
// text, sends exactly one development log, and raises the status manager's file-write error count
// by one.
TEST_F(ConfTest, UncreatableFileIsLoggedReportedAndCounted) {
    tConfHooks stHooks;
    stHooks.pfnSendDevLog = CountDevLog;
    m_stConf.SetHooks(stHooks);
    g_iDevLogs = 0;
    const uint32_t ulBefore = g_StatusMgr.stMonitor.ulFileWriteErr;
    strcpy(m_stConf.m_stCnf.szCnfFileName, m_stDir.File("missing/dir/x.cnf").c_str());
    m_stConf.WriteFile();
    EXPECT_TRUE(m_stLog.Has("open cnf file fail: " + m_stDir.File("missing/dir/x.cnf") +
                            ", errmsg: No such file or directory"));
    EXPECT_EQ(g_iDevLogs, 1);
    EXPECT_EQ(g_sDevLog, "open cnf fail. maybe disk read only");
    EXPECT_EQ(g_StatusMgr.stMonitor.ulFileWriteErr, ulBefore + 1);
}

uint32_t g_ulHookedAgentId = 0;
// Keeps the id passed to the agent-id hook, so LineRules can see that loading ulAgentId calls it.
void OnAgentId(uint32_t ulId) {
    g_ulHookedAgentId = ulId;
}

// Checks the parser's rules on one text. Blank, whitespace-only and comment lines are skipped, CR
// LF endings work, and blanks and tabs around key and value are trimmed. A key without value or an
// unknown key is logged and ignored, a bad yes/no keeps the earlier value, and a last line without
// a line feed still counts. bDoCpuLimitForCompress starts true so that the file's "no" visibly
// clears it.
TEST_F(ConfTest, LineRules) {
    tConfHooks stHooks;
    stHooks.pfnOnAgentId = OnAgentId;
    m_stConf.SetHooks(stHooks);
    m_stConf.m_stCnf.usCoreDumpOn = 1;
    m_stConf.m_stCnf.bDoCpuLimitForCompress = true;
    const uint32_t ulRet = LoadText(
        "#tulip_v5 conf\n"
        "\n"
        "\r\n"
        "   \t  \n"
        "  ulLogLevel \t 4  \t \r\n"
        "ulMaxFileCnt\n"
        "ulMaxFileSize   \t\r\n"
        "fooBar\t\t1\n"
        "net_data_compress\t\tmaybe\n"
        "allow_send_limit\t\tyes\n"
        "docpulimit_for_compress\t\tno\n"
        "szWorkDir\t\t/opt/agent//\n"
        "szLogFile\t\t/var/log/my agent  \n"
        "ulAgentId\t\t321\n"
        "ConnIpList\t\t127.0.0.1;127.0.0.2\n"
        "ulMaxWeakInterval\t\t45\n"
        "   # indented comment\n"
        "ulSendBuffer 2048");  // last line without a line feed
    ASSERT_EQ(ulRet, 0u);
    const tAgentCnf& st = m_stConf.m_stCnf;
    EXPECT_EQ(st.ulLogLevel, 4u);
    EXPECT_TRUE(m_stLog.Has("read conf unexpectable: ulMaxFileCnt\n"));
    EXPECT_TRUE(m_stLog.Has("read conf unexpectable: ulMaxFileSize\n"));
    EXPECT_EQ(st.ulMaxFileCnt, 3u);
    EXPECT_EQ(st.ulMaxFileSize, 5242880u);
    EXPECT_TRUE(m_stLog.Has("WARN|conf_file.cpp|"));
    EXPECT_TRUE(m_stLog.Has("unkonwn key conf : fooBar\n"));
    EXPECT_TRUE(m_stLog.Has("ERR|conf_file.cpp|"));
    EXPECT_TRUE(m_stLog.Has("'net_data_compress' configure error. val:[maybe]\n"));
    EXPECT_TRUE(st.bNetDataCompress);
    EXPECT_TRUE(st.bAllowSendLimit);
    EXPECT_FALSE(st.bDoCpuLimitForCompress);
    // "/opt/agent//" comes back with one of its two trailing slashes removed.
    EXPECT_STREQ(st.szWorkDir, "/opt/agent/");
    EXPECT_STREQ(st.szLogFile, "/var/log/my agent");
    EXPECT_EQ(st.ulAgentId, 321u);
    EXPECT_EQ(g_ulHookedAgentId, 321u);
    EXPECT_STREQ(st.szConnIpList, "127.0.0.1;127.0.0.2");
    EXPECT_EQ(st.ulMaxWeakInterval, 45u);
    EXPECT_EQ(st.usCoreDumpOn, 0u);  // reset before every load
    EXPECT_EQ(st.ulSendBuffer, 2048u);
    // Each bad line is logged once, and the indented comment is not taken as an unknown key.
    EXPECT_EQ(m_stLog.Count("unkonwn key conf"), 1u);
    EXPECT_EQ(m_stLog.Count("read conf unexpectable"), 2u);
}

// For each key, "yes" sets true, while "Yes" and "yes please" are refused and logged and leave
// true in place. Only "no" then clears keep_data_cache.
TEST_F(ConfTest, YesNoKeysAcceptExactlyYesOrNo) {
    for (const char* pszKey :
         {"allow_send_limit", "net_data_compress", "docpulimit_for_compress", "keep_data_cache"}) {
        m_stLog.Clear();
        ASSERT_EQ(LoadText(std::string(pszKey) + "\t\tyes\n"), 0u);
        ASSERT_EQ(LoadText(std::string(pszKey) + "\t\tYes\n" + pszKey + "\t\tyes please\n"), 0u);
        EXPECT_TRUE(m_stLog.Has("'" + std::string(pszKey) + "' configure error. val:[Yes]"));
        EXPECT_TRUE(m_stLog.Has("'" + std::string(pszKey) + "' configure error. val:[yes please]"));
    }
    EXPECT_TRUE(m_stConf.m_stCnf.bAllowSendLimit);
    EXPECT_TRUE(m_stConf.m_stCnf.bNetDataCompress);
    EXPECT_TRUE(m_stConf.m_stCnf.bDoCpuLimitForCompress);
    EXPECT_TRUE(m_stConf.m_stCnf.bKeepDataCache);
    ASSERT_EQ(LoadText("keep_data_cache\t\tno\n"), 0u);
    EXPECT_FALSE(m_stConf.m_stCnf.bKeepDataCache);
}

TEST_F(ConfTest, MissingMainFileFailsWith15003) {
    EXPECT_EQ(m_stConf.LoadFromFile(), 15003u);
    EXPECT_TRUE(m_stLog.Has("ERR|conf_file.cpp|"));
    EXPECT_TRUE(
        m_stLog.Has("open cnf file fail: " + CnfPath() + ", errmsg: No such file or directory\n"));
}

// The development group's prime and server public value must belong to the
// private value the test server keeps, or no key exchange could succeed.
TEST_F(ConfTest, DefaultDhValuesMatchTheDevelopmentServerKey) {
    // The key file holds key=value lines; blank lines, '#' comments and lines without '=' are
    // skipped.
    std::ifstream in(std::string(SA_SOURCE_DIR) + "/tools/test_server_keys/dev_dh_server.txt");
    std::map<std::string, std::string> mapKeys;
    for (std::string sLine; std::getline(in, sLine);) {
        const size_t ulEq = sLine.find('=');
        if (sLine.empty() || sLine[0] == '#' || ulEq == std::string::npos)
            continue;
        mapKeys[sLine.substr(0, ulEq)] = sLine.substr(ulEq + 1);
    }
    const tAgentCnf& st = m_stConf.m_stCnf;
    EXPECT_EQ(strlen(st.szParam_P), 128u);
    EXPECT_EQ(strlen(st.szConnPubKey), 128u);
    EXPECT_STREQ(st.szParam_G, "2");
    ASSERT_EQ(mapKeys["szParam_P"], st.szParam_P);
    ASSERT_EQ(mapKeys["szConnPubKey"], st.szConnPubKey);
    BIGNUM* pP = nullptr;
    BIGNUM* pPriv = nullptr;
    BIGNUM* pPub = nullptr;
    // BN_hex2bn returns the count of digits parsed, so zero means the text was not hex. The test
    // recomputes 2 to the private power modulo P and requires it to equal the configured public
    // value, then requires P to be prime.
    ASSERT_GT(BN_hex2bn(&pP, st.szParam_P), 0);
    ASSERT_GT(BN_hex2bn(&pPriv, mapKeys["szServerPrivKey"].c_str()), 0);
    BIGNUM* pG = BN_new();
    BN_set_word(pG, 2);
    BIGNUM* pCalc = BN_new();
    BN_CTX* pCtx = BN_CTX_new();
    ASSERT_EQ(BN_mod_exp(pCalc, pG, pPriv, pP, pCtx), 1);
    ASSERT_GT(BN_hex2bn(&pPub, st.szConnPubKey), 0);
    EXPECT_EQ(BN_cmp(pCalc, pPub), 0);
    EXPECT_EQ(BN_check_prime(pP, pCtx, nullptr), 1);
    BN_free(pP);
    BN_free(pPriv);
    BN_free(pPub);
    BN_free(pG);
    BN_free(pCalc);
    BN_CTX_free(pCtx);
}

}  // namespace
