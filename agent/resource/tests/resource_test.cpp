// The plugin reports and the agent's processor budget: rate texts, the
// file-digest record, the throttle's windows and sleeps, the base-info
// report of a real plugin process and the digest report over a base
// directory (with links the truncation must not follow).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/conf/conf_mgr.h"
#include "agent/plugin/plugin_mgr.h"
#include "agent/report/report_send.h"
#include "agent/resource/plugin_report.h"
#include "agent/resource/resource_records.h"
#include "agent/resource/self_throttle.h"
#include "agent/status_mgr.h"
#include "base/loop_clock.h"
#include "sa_test/files.h"
#include "sa_test/log_capture.h"
#include "sa_test/temp_dir.h"
#include "util/tulip_records.h"

namespace {

using satest::ReadAll;
using satest::WriteAll;

// One captured send: the table id, the record count carried in the data sequence field, and the
// body bytes.
struct tSent {
    uint32_t ulTbl, ulCnt;
    std::vector<uint8_t> vBody;
};
std::vector<tSent> g_vSent;

// Acts as the report sender. It copies the request's table, count and content, and returns true so
// every report counts as sent.
bool Capture(uint32_t, const void* pReq, uint8_t) {
    const auto* pst = static_cast<const tDPRpOpLogReq*>(pReq);
    const auto* puc = reinterpret_cast<const uint8_t*>(pst->stData.acContent);
    g_vSent.push_back({pst->ulTblId, pst->stData.ulDataSeq,
                       std::vector<uint8_t>(puc, puc + pst->stData.usContentLen)});
    return true;
}

// Starts the suite log once before all tests and stops it after them.
class LogEnv : public ::testing::Environment {
public:
    void SetUp() override { satest::StartSuiteLog(); }
    void TearDown() override { satest::StopSuiteLog(); }
};
const ::testing::Environment* const g_pEnv = ::testing::AddGlobalTestEnvironment(new LogEnv);

uint32_t Be32(const uint8_t* puc) {
    uint32_t ul;
    memcpy(&ul, puc, 4);
    return ntohl(ul);
}

TEST(ResourceRecords, RatesTakeAUnitPerThousandAboveTenThousand) {
    const struct {
        uint64_t ull;
        const char* pszText;
    } astCases[] = {
        {0, "   0.00 B/s"},         {10000, "10000.00 B/s"},   {12345, "  12.35 K/s"},
        {10000000, "10000.00 K/s"}, {12345678, "  12.35 M/s"}, {UINT64_MAX, "18446744.07 T/s"},
    };
    // 10000 stays in B/s because division needs strictly more than 10000. UINT64_MAX is divided
    // four times and still prints in T/s.
    for (const auto& c : astCases) EXPECT_EQ(FormatRate(c.ull), c.pszText) << c.ull;
    EXPECT_DOUBLE_EQ(RoundCpu(12.3456), 12.35);
    EXPECT_EQ(CounterDiff(7, 3), 4u);
    EXPECT_EQ(CounterDiff(3, 7), 3u);  // a counter that went back
}

TEST(ResourceRecords, AScriptRecordCarriesFourCutStrings) {
    tScriptInfo st{std::string(2000, 'p'), "10.0.0.1", "00:11:22:33:44:55",
                   "0123456789abcdef0123456789abcdef"};
    std::vector<uint8_t> v(ScriptInfoLen(st));
    // 16 is 8 zero head bytes plus four 2-byte lengths. The path is cut from 2000 to 1024 bytes,
    // then come 8, 17 and 32 bytes for the IP, MAC and MD5.
    EXPECT_EQ(v.size(), 16u + 1024 + 8 + 17 + 32);
    EncodeScriptInfo(st, v.data());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i], 0);
    tScriptInfo stBack;
    EXPECT_EQ(DecodeScriptInfo(v.data(), v.size(), &stBack), v.size());
    EXPECT_EQ(stBack.sPath, std::string(1024, 'p'));
    EXPECT_EQ(stBack.sMac, st.sMac);
    EXPECT_EQ(stBack.sMd5, st.sMd5);
    // One byte short leaves the MD5 string incomplete, so nothing decodes.
    EXPECT_EQ(DecodeScriptInfo(v.data(), v.size() - 1, &stBack), 0u);
}

// ---- the processor budget ----

uint64_t g_ullTicks = 0;
int g_iSleeps = 0;
bool Ticks(uint64_t* pull) {
    *pull = g_ullTicks;
    return true;
}
// Counts the sleeps and checks that each one asks for 15 ms.
void Sleep(uint32_t ulMs) {
    EXPECT_EQ(ulMs, 15u);
    ++g_iSleeps;
}

class ThrottleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sources are set before Reset because Reset keeps them.
        m_o.SetSources(Ticks, Sleep);
        m_o.Reset();
        g_ullTicks = 1000;
        g_iSleeps = 0;
    }
    // Runs the loop every 5 ms from ullFrom to ullTo, the ticks growing at
    // ulPerSec.
    void Run(uint64_t ullFrom, uint64_t ullTo, uint32_t ulPerSec) {
        for (uint64_t ull = ullFrom; ull <= ullTo; ull += 5) {
            // Ticks grow once per whole second, so each 3 s window sees three steps.
            if (ull % 1000 == 0)
                g_ullTicks += ulPerSec;
            m_o.Check(ull);
        }
    }
    CSelfThrottle m_o;
};

TEST_F(ThrottleTest, NineteenTicksASecondRunFree) {
    // 19 per second gives 57 ticks per 3000 ms window, a use of 19, which is below the default
    // limit of 20.
    Run(0, 30000, 19);
    EXPECT_FALSE(m_o.Throttled());
    EXPECT_EQ(g_iSleeps, 0);
}

TEST_F(ThrottleTest, TwentyTicksASecondSleepFifteenOfEveryTwentyMsForFiveWindows) {
    const uint32_t ulOver = g_StatusMgr.stMonitor.ulCpuOverTimes;
    Run(0, 6000, 20);  // the first window keeps the reading, the second measures
    // At 3000 ms the baseline is stored. At 6000 ms, 60 ticks over 3000 ms give 20, which reaches
    // the limit and sets 20 / 5 + 1 = 5 cycles.
    ASSERT_TRUE(m_o.Throttled());
    EXPECT_EQ(m_o.Cycles(), 5u);
    EXPECT_EQ(g_StatusMgr.stMonitor.ulCpuOverTimes, ulOver + 1);
    g_iSleeps = 0;
    // Passes every 5 ms, with a sleep at most every 20 ms, give about 15000 / 20 = 750 sleeps over
    // the 15 s span.
    Run(6005, 6000 + 15000, 0);
    EXPECT_TRUE(m_o.Throttled());
    EXPECT_NEAR(g_iSleeps, 15000 / 20, 2);
    // At 21005 the span is 15005 ms, which is above 5 * 3000, so the throttle ends.
    Run(21005, 21010, 0);
    EXPECT_FALSE(m_o.Throttled());
    // Quiet afterwards: no new throttle from the ticks of the throttled span.
    Run(21015, 40000, 0);
    EXPECT_FALSE(m_o.Throttled());
}

TEST_F(ThrottleTest, ABudgetOfZeroNeverSlowsAndEndsARunningThrottle) {
    m_o.SetLimit(0);
    // At 90 per second the use would be 90, yet a zero limit keeps Check idle.
    Run(0, 30000, 90);
    EXPECT_FALSE(m_o.Throttled());
    EXPECT_EQ(g_iSleeps, 0);
    m_o.SetLimit(20);
    Run(30005, 37000, 90);  // one window to keep the reading, one to measure
    // The zero limit cleared m_bStarted, so the window starts at 30005. The baseline is stored at
    // 33005, and 270 ticks give 90 at 36005.
    ASSERT_TRUE(m_o.Throttled());
    m_o.SetLimit(0);
    g_iSleeps = 0;
    Run(37005, 40000, 90);
    // Setting the limit back to 0 ends the running throttle at the next pass, before any sleep.
    EXPECT_FALSE(m_o.Throttled());
    EXPECT_EQ(g_iSleeps, 0);
    m_o.SetLimit(20);
}

// ---- the reports on a base directory ----

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        char szReal[PATH_MAX];
        // The real path is used so the plugin's /proc exe link and the reported paths equal
        // strings built from m_sBase.
        ASSERT_NE(realpath(m_oDir.Path().c_str(), szReal), nullptr);
        m_sBase = szReal;
        ASSERT_TRUE(g_ConfMgr.SetBaseDir(m_sBase.c_str()));
        for (const char* psz : {"/plugins", "/plugins/tmp", "/zuzazevu"})
            mkdir((m_sBase + psz).c_str(), 0700);
        SetReportSender(Capture);
        // A random part of 0 removes the jitter from both report delays.
        SetReportRand([]() -> uint32_t { return 0; });
        g_vSent.clear();
        // The reporter is a singleton, so its times, samples and maxima are cleared for each test.
        CPlugInReporter::Instance().Reset();
    }
    void TearDown() override {
        SetReportSender(nullptr);
        SetReportRand(nullptr);
        // Clearing the mask leaves no plugin marked for the next test.
        PlugInMask() = 0;
    }
    satest::TempDir m_oDir{"sa_res"};
    std::string m_sBase;
};

TEST_F(ReportTest, ABaseInfoReportGoesEvenWithoutPlugins) {
    CPlugInReporter::Instance().ReportPlugInBaseInfo();
    ASSERT_EQ(g_vSent.size(), 1u);
    EXPECT_EQ(g_vSent[0].ulTbl, PLUGIN_BASE_INFO_TBL_ID);
    EXPECT_EQ(g_vSent[0].ulCnt, 0u);
    EXPECT_TRUE(g_vSent[0].vBody.empty());
    CPlugInReporter::Instance().ReportPlugInBaseInfo();
    EXPECT_EQ(g_vSent.size(), 1u);  // the next one is five minutes away
}

TEST_F(ReportTest, ANormalPluginIsSampledAndReportedWithItsDescriptorsAndMemory) {
    const std::string sExe = m_sBase + "/plugins/sap1002";
    // The copy of sleep carries the plugin's name under the plugin directory, so its exe link
    // points inside the base.
    std::filesystem::copy_file("/bin/sleep", sExe);
    chmod(sExe.c_str(), 0755);
    const pid_t iPid = fork();
    if (iPid == 0) {
        execl(sExe.c_str(), "sap1002", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(iPid, 0);
    struct Reap {
        pid_t iPid;
        // Kills and reaps the child on every way out of the test, including a failed ASSERT.
        ~Reap() {
            kill(iPid, SIGKILL);
            waitpid(iPid, nullptr, 0);
        }
    } oReap{iPid};
    // Waits up to 200 * 10 ms = 2 s for exec to replace the child's image, so the exe link names
    // the copy.
    for (int i = 0;
         i < 200 && std::filesystem::read_symlink("/proc/" + std::to_string(iPid) + "/exe") != sExe;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Bit 2 of the mask, a normal status and the child's pid together make the reporter treat 1002
    // as a running normal plugin.
    PlugInMask() |= 1u << 2;
    PlugInStatus(1002).ulStatus = PLUGIN_STU_NORMAL;
    PlugInStatus(1002).ulPid = static_cast<uint32_t>(iPid);
    memcpy(PlugInCnf(1002).sMd5, "0123456789abcdef0123456789abcdef", 32);

    CPlugInReporter::Instance().ReportPlugInBaseInfo();
    ASSERT_EQ(g_vSent.size(), 1u);
    ASSERT_EQ(g_vSent[0].ulCnt, 1u);
    ASSERT_EQ(g_vSent[0].vBody.size(), PLUGIN_BASE_INFO_LEN);
    const uint8_t* puc = g_vSent[0].vBody.data();
    // The record starts with a zero 32-bit field; the later fields are read at the BI_ offsets.
    EXPECT_EQ(Be32(puc), 0u);
    EXPECT_EQ(Be32(puc + BI_PLUGIN_ID), 1002u);
    EXPECT_STREQ(reinterpret_cast<const char*>(puc + BI_MD5), "0123456789abcdef0123456789abcdef");
    // A live process has some resident memory and at least the three standard descriptors.
    EXPECT_GT(Be32(puc + BI_RSS), 0u);
    EXPECT_GE(Be32(puc + BI_FD_NUM), 3u);
    // Only the shapes of the texts are checked, since the sampled values depend on the machine.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(puc + BI_CPU_TEXT)).find('%'),
              std::string::npos);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(puc + BI_READ_RATE)).find("/s"),
              std::string::npos);
    // Clears the status so later tests find no plugin 1002.
    PlugInStatus(1002) = tPlugInRunStatus{};
}

TEST_F(ReportTest, TheDigestReportEmptiesDataCollectFilesButFollowsNoLink) {
    // The base and extra-directory scripts are expected in the report. The .mgc file is expected
    // only in later rounds. The DataCollect files are truncated, except through the link.
    WriteAll(m_sBase + "/watchdog.sh", "#!/bin/sh\n");
    WriteAll(m_sBase + "/zuzazevu/extra.sh", "echo\n");
    WriteAll(m_sBase + "/zuzazevu/tulip_magic_file.mgc", "m");
    WriteAll(m_sBase + "/plugins/tmp/DataCollect", "collected");
    WriteAll(m_oDir.File("victim"), "keep me");
    // DataCollect-v10001 is a symlink to a file outside the base directory, and that file's
    // content must survive.
    symlink(m_oDir.File("victim").c_str(), (m_sBase + "/plugins/tmp/DataCollect-v10001").c_str());

    CPlugInReporter& o = CPlugInReporter::Instance();
    // The digest timer counts from this loop time; the second round below adds four hours to it.
    g_stLoopClock.ullMonoMs = 1000000;
    o.ReportScriptInfo();
    EXPECT_EQ(ReadAll(m_sBase + "/plugins/tmp/DataCollect"), "");
    EXPECT_EQ(ReadAll(m_oDir.File("victim")), "keep me");
    ASSERT_FALSE(g_vSent.empty());
    std::vector<tScriptInfo> vRecs;
    // Every send must be a digest table, and its records lie back to back, filling the body
    // exactly.
    for (const tSent& st : g_vSent) {
        EXPECT_EQ(st.ulTbl, SCRIPT_INFO_TBL_ID);
        size_t ulOff = 0;
        for (uint32_t i = 0; i < st.ulCnt; ++i) {
            tScriptInfo stRec;
            const size_t n =
                DecodeScriptInfo(st.vBody.data() + ulOff, st.vBody.size() - ulOff, &stRec);
            ASSERT_GT(n, 0u);
            ulOff += n;
            vRecs.push_back(stRec);
        }
        EXPECT_EQ(ulOff, st.vBody.size());
    }
    auto Find = [&](const std::string& sPath) -> const tScriptInfo* {
        for (const tScriptInfo& st : vRecs)
            if (st.sPath == sPath)
                return &st;
        return nullptr;
    };
    ASSERT_NE(Find(m_sBase + "/watchdog.sh"), nullptr);
    EXPECT_EQ(Find(m_sBase + "/watchdog.sh")->sMd5.size(), 32u);
    ASSERT_NE(Find(m_sBase + "/zuzazevu/extra.sh"), nullptr);
    // conn_set.cnf was never written, yet it is listed with a digest of 32 '0' characters.
    ASSERT_NE(Find(m_sBase + "/zuzazevu/conn_set.cnf"), nullptr);
    EXPECT_EQ(Find(m_sBase + "/zuzazevu/conn_set.cnf")->sMd5, std::string(32, '0'));
    EXPECT_EQ(Find(m_sBase + "/zuzazevu/tulip_magic_file.mgc"), nullptr);  // not the first time
    // The first round lists seventeen files and leaves out the .mgc file.
    EXPECT_EQ(vRecs.size(), 17u);

    g_vSent.clear();
    o.ReportScriptInfo();
    EXPECT_TRUE(g_vSent.empty());  // four hours away
    // Exactly four hours later, with a random part of 0, the report is due again.
    g_stLoopClock.ullMonoMs += 14400ULL * 1000;
    o.ReportScriptInfo();
    ASSERT_FALSE(g_vSent.empty());
    // The second round carries one more record than the first.
    EXPECT_EQ(g_vSent[0].ulCnt, 18u);
}

}  // namespace
