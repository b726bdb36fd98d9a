/*
 * Tests CStatusMgr against fixed inputs: the clock g_ulSysTime is pinned at kNow, other modules'
 * data arrives through FillCtx from g_stCtx, and process lookups read a temporary directory set
 * with SetProcDir. LoadFixture fills both the manager's own record and g_stCtx with known values
 * and writes a fake status file for pid 4242. The tests then compare, as exact strings, the log
 * lines RefreshStatus writes (captured by LogCapture) and the text BuildStatusReport returns.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_clock.h"
#include "agent/status_mgr.h"
#include "sa_test/files.h"
#include "sa_test/log_capture.h"
#include "sa_test/temp_dir.h"

namespace {

constexpr uint32_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC

// What the other modules would report.
tStatusContext g_stCtx;
// Copies g_stCtx wholesale. Tests vary what the other modules report by changing g_stCtx, never
// the manager.
void FillCtx(tStatusContext& stCtx) {
    stCtx = g_stCtx;
}

class StatusMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The report formats times in local time; forcing UTC with tzset makes the expected
        // strings independent of the host.
        setenv("TZ", "UTC", 1);
        tzset();
        g_ulSysTime = kNow;
        g_stCtx = {};
        // A fresh manager for each test keeps counters and summary throttling from leaking between
        // tests. The filler and proc directory are set before any refresh or report.
        m_pMgr.reset(new CStatusMgr());
        m_pMgr->SetContextFiller(FillCtx);
        m_pMgr->SetProcDir(m_stProc.Path());
    }
    void WriteProcStatus(uint32_t ulPid, const std::string& sText) {
        const std::string sDir = m_stProc.File(std::to_string(ulPid));
        // mkdir errors are ignored, so a second call for the same pid simply replaces the file.
        mkdir(sDir.c_str(), 0700);
        satest::WriteAll(sDir + "/status", sText);
    }
    // The record and context of the fixture: plugins 1001 and 1005
    // configured, plugin 1003 running but not configured, two scheduler
    // items, counter i holding i.
    void LoadFixture() {
        CStatusMgr& st = *m_pMgr;
        st.ulAgentPid = 4242;
        st.ulProcStatus = PROC_STU_NORMAL;
        st.ulLstNormalTime = 1699999999;
        st.ulStartTime = 1699990000;
        st.ulLastSndHbTime = 1699999980;
        st.iTimeOffSet = -3;
        st.bSKeyOk = true;
        st.bConnConnected = true;
        st.ulConnSocketFd = 17;
        st.bGetConnIPList = true;
        st.bSyncDirectSend = true;
        st.astPlugInStatus[1].ulStatus = PLUGIN_STU_NORMAL;
        st.astPlugInStatus[1].ulForkTime = 1699990000;
        st.astPlugInStatus[1].ulFirstHbTime = 1699990005;
        st.astPlugInStatus[1].ulLastHbTime = 1699999990;
        st.astPlugInStatus[1].ulLastOpTime = 1699999990;
        st.astPlugInStatus[3].ulStatus = PLUGIN_STU_NORMAL;
        st.astPlugInStatus[5].ulStatus = PLUGIN_STU_CLOSED;
        st.stSchedTable.usItemCnt = 2;
        // Fields in the order the report prints them: plugin, func id, interval, first time, last
        // time, scheduled count, received count.
        st.stSchedTable.astItem[0] = {1003, 7, 60, 1699990100, 1699999900, 5, 4};
        st.stSchedTable.astItem[1] = {1004, 8, 0, 0, 0, 0, 0};
        // stMonitor is filled as 29 consecutive 32-bit counters, so counter index i holds i + 1;
        // ulUserDataReq holds 1 and ulRemoveTmpFile holds 5.
        uint32_t* pulCounter = reinterpret_cast<uint32_t*>(&st.stMonitor);
        for (uint32_t i = 0; i < 29; ++i) pulCounter[i] = i + 1;

        g_stCtx.ulAgentId = 123456;
        g_stCtx.ulAgentVer = 50809;
        g_stCtx.ulCurConnIp = 0x7F000001;
        strcpy(g_stCtx.szLocalIp, "127.0.0.2");
        const uint8_t aucMac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
        memcpy(g_stCtx.aucMac, aucMac, sizeof(aucMac));
        g_stCtx.ulGlobalCnfVer = 7;
        g_stCtx.ulIdcId = 11;
        g_stCtx.ulConnSetId = 12;
        g_stCtx.ulManaZoneId = 13;
        // Bits 1 and 5 select plugins 1001 and 1005 in both summaries. Entry 3 is running but
        // masked out, and it never appears.
        g_stCtx.ulPlugInMask = (1u << 1) | (1u << 5);
        g_stCtx.bDirectDiscard = true;
        g_stCtx.ulDirectDiscardPercent = 30;
        g_stCtx.stLocalPolicy.bDisasterMode = true;
        g_stCtx.stLocalPolicy.ulDisasterPolicy = 2;
        g_stCtx.stLocalPolicy.ulDiscardPercent = 40;
        g_stCtx.stLocalPolicy.ucDataTypeCnt = 2;
        g_stCtx.stLocalPolicy.astDataType[0] = {1001, 5};
        g_stCtx.stLocalPolicy.astDataType[1] = {1005, 6};
        g_stCtx.ulDataCachePkgCnt = 9;
        // Only the VmSize line counts; the VmPeak line before it shows that the parser matches the
        // field name, not the first Vm line.
        WriteProcStatus(4242, "Name:\tbrisca-agent\nVmPeak:\t 2 kB\nVmSize:\t  123456 kB\n");
    }

    satest::LogCapture m_stLog;
    satest::TempDir m_stProc;
    std::unique_ptr<CStatusMgr> m_pMgr;
};

// A new manager starts in PROC_STU_INIT with the key not ok, zeroed counters, and a global config
// update pending since time 0.
TEST_F(StatusMgrTest, StartsZeroedWithTheUpdatePending) {
    EXPECT_EQ(m_pMgr->ulProcStatus, PROC_STU_INIT);
    EXPECT_TRUE(m_pMgr->bGCnfUpdtPending);
    EXPECT_EQ(m_pMgr->ulGCnfUpdtTime, 0u);
    EXPECT_FALSE(m_pMgr->bSKeyOk);
    EXPECT_EQ(m_pMgr->stMonitor.ulUserDataReq, 0u);
}

TEST_F(StatusMgrTest, SummaryLinesFromAKnownRecord) {
    LoadFixture();
    m_pMgr->RefreshStatus();
    EXPECT_TRUE(m_stLog.Has(
        "|RefreshStatus|agent status. "
        "[ulAgentPid[4242],ulProcStatus[1],ulLstNormalTime[1699999999],"
        "ulStartTime[1699990000],ulLastSndHbTime[1699999980],iTimeOffSet[-3],bSKeyOk[y],"
        "bConnConnected[y],ulConnSocketFd[17],bHasGetCnf[n],bGetConnIPList[y]]\n"));
    // Each enabled plugin gives "id:status,fork time,last op time;" in ascending id order; 1005 is
    // closed and all its times are zero.
    EXPECT_TRUE(
        m_stLog.Has("|RefreshStatus|agent plugin. [1001:1,1699990000,1699999990;1005:2,0,0;]\n"));
    // Counters 1 to 23 without ulRemoveTmpFile; VmSize and the cache count
    // are stored by the refresh itself.
    EXPECT_TRUE(m_stLog.Has(
        "|RefreshStatus|agent monitor. [1,2,3,4,6,7,123456,9,10,11,12,13,14,15,16,17,18,19,20,21,9,"
        "23]\n"));
    EXPECT_EQ(m_stLog.Count("WARN|status_mgr.cpp|"), 3u);
    EXPECT_EQ(m_pMgr->stMonitor.ulVSSSize, 123456u);
    EXPECT_EQ(m_pMgr->stMonitor.ulDataCachePkgCnt, 9u);
    // The refresh leaves the other counters alone: ulRemoveTmpFile keeps 5 even though the monitor
    // line omits it.
    EXPECT_EQ(m_pMgr->stMonitor.ulRemoveTmpFile, 5u);
}

// A captureless lambda can reach a counter only as a global.
int g_iRefreshHookCalls = 0;

// The summary is rare; the refresh hook (the status file) runs on every call.
TEST_F(StatusMgrTest, SummaryRepeatsOnlyAfterMoreThan599SecondsEitherWay) {
    g_iRefreshHookCalls = 0;
    m_pMgr->SetRefreshHook([] { ++g_iRefreshHookCalls; });
    m_pMgr->RefreshStatus();
    EXPECT_EQ(m_stLog.Count("agent status. ["), 1u);
    // With g_stCtx zeroed, the plugin mask is 0 and the list is empty.
    EXPECT_TRUE(m_stLog.Has("agent plugin. []\n"));  // no plugin configured
    for (uint32_t ulNow : {kNow + 1, kNow + 599, kNow - 599}) {
        g_ulSysTime = ulNow;
        m_pMgr->RefreshStatus();
    }
    EXPECT_EQ(m_stLog.Count("agent status. ["), 1u);
    g_ulSysTime = kNow + 600;
    m_pMgr->RefreshStatus();
    EXPECT_EQ(m_stLog.Count("agent status. ["), 2u);
    g_ulSysTime = kNow - 1;  // clock stepped back by 601 s
    m_pMgr->RefreshStatus();
    EXPECT_EQ(m_stLog.Count("agent status. ["), 3u);
    EXPECT_EQ(m_stLog.Count("agent monitor. ["), 3u);
    EXPECT_EQ(g_iRefreshHookCalls, 6);
}

// Bits 1 to 31 enabled, each entry at the maximum value: every piece is
// "10NN:4294967295,4294967295,4294967295;" of 38 characters, 31 of them make 1178. The list is cut
// to 511 characters and still closed with "]\n".
TEST_F(StatusMgrTest, PluginSummaryIsCutAt511Characters) {
    g_stCtx.ulPlugInMask = 0xFFFFFFFEu;
    for (tPlugInRunStatus& st : m_pMgr->astPlugInStatus) {
        st.ulStatus = st.ulForkTime = st.ulLastOpTime = 4294967295u;
    }
    m_pMgr->RefreshStatus();
    const std::string sText = m_stLog.Text();
    const size_t ulBegin = sText.find("agent plugin. [") + strlen("agent plugin. [");
    const size_t ulEnd = sText.find("]\n", ulBegin);
    ASSERT_NE(ulEnd, std::string::npos);
    EXPECT_EQ(ulEnd - ulBegin, 511u);
}

TEST_F(StatusMgrTest, AgentVssFromTheStatusFile) {
    EXPECT_EQ(m_pMgr->GetAgentVSS(), 0u);  // pid unknown
    m_pMgr->ulAgentPid = 77;
    EXPECT_EQ(m_pMgr->GetAgentVSS(), 0u);
    // A missing file logs its full path under the proc directory and yields 0.
    EXPECT_TRUE(m_stLog.Has("open file fail: " + m_stProc.Path() + "/77/status"));
    // A status file without a VmSize line yields 0.
    WriteProcStatus(77, "Name:\tx\nVmRSS:\t 10 kB\n");
    EXPECT_EQ(m_pMgr->GetAgentVSS(), 0u);
    // A 3000-character line ahead of VmSize does not hide the field.
    WriteProcStatus(77, std::string(3000, 'x') + "\nVmSize:\t 4096 kB\n");
    EXPECT_EQ(m_pMgr->GetAgentVSS(), 4096u);
    EXPECT_TRUE(m_stLog.Has("get agent vss size: 4096"));
    // No SetProcDir call here, so this manager reads this test process's real status through its
    // default directory and must find a positive size.
    CStatusMgr stReal;
    stReal.ulAgentPid = static_cast<uint32_t>(getpid());
    EXPECT_GT(stReal.GetAgentVSS(), 0u);
}

const char kExpectedReport[] =
    "agent status report. time: 2023-11-14 22:13:20\n\n"
    "---------base info--------\n\n"
    "agent_id: 123456\n"
    "ulAgentVer: 50809\n"
    "agent_status: 1\n"
    "cur conn ip: 127.0.0.1\n"
    "local ip: 127.0.0.2\n"
    "mac: 00:1a:2b:3c:4d:5e\n"
    "global ver: 7\n"
    "iTimeOffSet: -3\n"
    "ulIdcId: 11\n"
    "ulConnSetId: 12\n"
    "ulManaZoneId: 13\n"
    "bSyncDirectSend: y\n"
    "\n---------plugin info--------\n\n"
    "plugin 1001: status[1], fork_time[1699990000], first_hb[1699990005], last_hb[1699999990], "
    "last_op[2023-11-14 22:13:10]\n"
    "plugin 1005: status[2], fork_time[0], first_hb[0], last_hb[0], last_op[1970-01-01 00:00:00]\n"
    "\n---------disaster policy--------\n\n"
    "heart beat action discard user data: y, percent: 30\n"
    "local policy discard user data: y, type: 2, percent: 40. discard data type:\n"
    "{1001,5}{1005,6}"
    "\n\n---------data report info--------\n\n"
    "idx 0: plugin[1003],func_id[7],interval[60],fstSchedTime[1699990100],"
    "lastSchedTime[2023-11-14 22:11:40],schedCnt[5],recvCnt[4]\n"
    "idx 1: plugin[1004],func_id[8],interval[0],fstSchedTime[0],"
    "lastSchedTime[1970-01-01 00:00:00],schedCnt[0],recvCnt[0]\n"
    "\n---------monitor report info--------\n\n"
    "ulUserDataReq: 1\nulTaskReq: 2\nulGetOrigCnfReq: 3\nulLBReq: 4\nulRemoveTmpFile: 5\n"
    "ulCloseConn: 6\nulConnectConnOk: 7\nulVSSSize: 8\nulPkgTooBig: 9\nulUnvalidPkg: 10\n"
    "ulUnvalidPlugInPkg: 11\nulNetTimeOut: 12\nulEnDecryptErr: 13\nulFileWriteErr: 14\n"
    "ulDiscardUserData: 15\nulBEReturnErr: 16\nulTaskFail: 17\nulCpuOverTimes: 18\n"
    "ulMemOverTimes: 19\nulDisacrdPlugInMsg: 20\nulPlugInNotValid: 21\nulDataCachePkgCnt: 22\n"
    "ulPlyDiscardUserData: 23\n";

TEST_F(StatusMgrTest, ReportTextFromAKnownRecord) {
    LoadFixture();
    char szBuf[10240];
    // The returned length equals the text length, without the terminator.
    const size_t ulLen = m_pMgr->BuildStatusReport(szBuf, sizeof(szBuf));
    EXPECT_EQ(std::string(szBuf), kExpectedReport);
    EXPECT_EQ(ulLen, strlen(kExpectedReport));
}

// Sentinel '#' bytes past the given size must stay untouched. A cut report is a prefix of the full
// text, length size - 1, and always terminated; size 1 gives an empty string, and size 0 returns
// 0.
TEST_F(StatusMgrTest, ReportIsCutAtTheBufferAndAlwaysTerminated) {
    LoadFixture();
    tSchedTable& stTable = m_pMgr->stSchedTable;
    stTable.usItemCnt = MAX_SCHED_ITEM_CNT;
    // Maximum field values on every item make each line as long as possible, so the report
    // overflows 10240 bytes.
    for (tSchedItem& st : stTable.astItem) st = {1031, 65535, 4294967295u, 4294967295u, 0, 1, 2};
    std::vector<char> vBuf(10240 + 16, '#');
    EXPECT_EQ(m_pMgr->BuildStatusReport(vBuf.data(), 10240), 10239u);
    EXPECT_EQ(vBuf[10239], '\0');
    EXPECT_EQ(strlen(vBuf.data()), 10239u);
    for (size_t i = 10240; i < vBuf.size(); ++i) ASSERT_EQ(vBuf[i], '#');

    const std::string sFull = kExpectedReport;
    for (size_t ulSize : {1, 2, 17, 200, 1000}) {
        LoadFixture();
        std::vector<char> vSmall(ulSize + 8, '#');
        const size_t ulLen = m_pMgr->BuildStatusReport(vSmall.data(), ulSize);
        EXPECT_EQ(ulLen, ulSize - 1);
        EXPECT_EQ(std::string(vSmall.data()), sFull.substr(0, ulSize - 1));
        for (size_t i = ulSize; i < vSmall.size(); ++i) ASSERT_EQ(vSmall[i], '#');
    }
    EXPECT_EQ(m_pMgr->BuildStatusReport(vBuf.data(), 0), 0u);
}

// With no filler set and no plugins configured, every section header is still written and the
// plugin, data-type and schedule sections stay empty.
TEST_F(StatusMgrTest, ReportWithoutPluginsOrFillerHasEmptySections) {
    CStatusMgr stBare;
    char szBuf[4096];
    stBare.BuildStatusReport(szBuf, sizeof(szBuf));
    const std::string sText = szBuf;
    EXPECT_NE(sText.find("\n---------plugin info--------\n\n\n---------disaster policy"),
              std::string::npos);
    EXPECT_NE(sText.find("discard data type:\n\n\n---------data report info--------\n\n\n-"),
              std::string::npos);
}

}  // namespace
