// The run mode: settings parsing, the mode by memory size, the default mode,
// the re-decision interval and the 19407 report.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "agent/report/report_send.h"
#include "agent/runmode/run_mode_conf.h"
#include "agent/runmode/run_mode_mgr.h"
#include "agent/runmode/run_mode_record.h"
#include "protect_test_env.h"
#include "sa_test/files.h"
#include "sa_test/log_capture.h"
#include "util/tulip_records.h"

namespace {

using protect_test::ConfDir;

TEST(RunModeConfTest, LinesGiveAStateCode) {
    struct tCase {
        const char* pszText;
        uint16_t usState;
    };
    // Each row is settings text and the state code ParseRunModeConf returns. Unknown keys are
    // skipped and the thresholds default to 2 and 4. Equal thresholds, or mode_0_max_mem=5 against
    // the default 4, are invalid, as are ids 999 and 1033. Text that is not a number, a negative
    // version or a threshold of 2^32 is unreadable.
    const tCase astCases[] = {
        {"version=7\nmode_0_max_mem=2\nmode_1_max_mem=8\nmode_0_plugins=1001,0,1002\n",
         RUN_MODE_CONF_OK},
        {"colour=blue\n", RUN_MODE_CONF_OK},  // defaults 2 and 4
        {"mode_0_max_mem=4\nmode_1_max_mem=4\n", RUN_MODE_CONF_INVALID},
        {"mode_0_max_mem=5\n", RUN_MODE_CONF_INVALID},
        {"mode_2_plugins=1001,1033\n", RUN_MODE_CONF_INVALID},
        {"mode_1_plugins=999\n", RUN_MODE_CONF_INVALID},
        {"mode_1_plugins=1001,abc\n", RUN_MODE_CONF_UNREADABLE},
        {"version=-1\n", RUN_MODE_CONF_UNREADABLE},
        {"mode_0_max_mem=4294967296\n", RUN_MODE_CONF_UNREADABLE},
    };
    for (const tCase& c : astCases) {
        tRunModeConf st;
        EXPECT_EQ(ParseRunModeConf(c.pszText, &st), c.usState) << c.pszText;
    }
    tRunModeConf st;
    // The explicit length keeps the NUL inside the string; a NUL in the text makes the settings
    // unreadable.
    EXPECT_EQ(ParseRunModeConf(std::string("version=1\n\0", 11), &st), RUN_MODE_CONF_UNREADABLE);
    // Spaces around keys, values and list items, a CRLF line end and a trailing comma are all
    // accepted. Id 0 sets no bit, so only 1001 and 1032 remain in mode 0's mask.
    ASSERT_EQ(ParseRunModeConf(" version = 7 \r\nmode_0_plugins=1001, 0 ,1032,\n", &st),
              RUN_MODE_CONF_OK);
    EXPECT_EQ(st.ullVersion, 7u);
    EXPECT_EQ(st.aullPlugins[0], RunModeIdBit(1001) | RunModeIdBit(1032));
}

TEST(RunModeConfTest, UnknownKeysAreNamedByLineOnly) {
    satest::LogCapture stLog;
    tRunModeConf st;
    // The unknown key is reported by its line number (2), and its value never reaches the log.
    ParseRunModeConf("version=3\nsecret_key=hidden\n", &st);
    EXPECT_TRUE(stLog.Has("unknown settings for run mode: line 2"));
    EXPECT_FALSE(stLog.Has("hidden"));
    // The summary shows the default thresholds 2 and 4, since the text sets neither of them.
    EXPECT_TRUE(stLog.Has("Parse run mode conf, version: 3, m0_mem: 2, m1_mem: 4"));
}

// Public: the table of cases lays out the directory through lambdas.
class RunModeMgrTest : public ::testing::Test {
public:
    void SetUp() override {
        RunModeMgr::Instance().Reset();
        // Two processor lines; the report later gives the processor count as 2, so the flags line
        // is not counted.
        satest::WriteAll(m_stDir.File("cpuinfo"), "processor\t: 0\nflags\t: x\nprocessor\t: 1\n");
        // 4 GB in kB: 4 << 20 = 4194304.
        SetMemKb(4ull << 20);
        RunModeMgr::Instance().SetPaths(m_stDir.File("run_mode.sig"), m_stDir.File("cpuinfo"),
                                        m_stDir.File("meminfo"));
    }
    void TearDown() override {
        RunModeMgr::Instance().Reset();
        // Removes the capturing sender so it does not outlive the test.
        SetReportSender(nullptr);
    }
    void SetMemKb(uint64_t ullKb) {
        satest::WriteAll(m_stDir.File("meminfo"),
                         "MemTotal:       " + std::to_string(ullKb) + " kB\nMemFree: 1 kB\n");
    }
    void Seal(const std::string& sText) { m_stDir.WriteSealed("run_mode.sig", sText); }

    ConfDir m_stDir;
};

// Thresholds of 2 and 4 GB: up to 2 GB is mode 0, up to 4 GB mode 1, above that mode 2, each with
// its own plugin list.
const char kConf[] =
    "version=9\nmode_0_max_mem=2\nmode_1_max_mem=4\n"
    "mode_0_plugins=1001\nmode_1_plugins=1002,1003\nmode_2_plugins=1004\n";

TEST_F(RunModeMgrTest, MemorySizePicksTheMode) {
    Seal(kConf);
    struct tCase {
        uint64_t ullMemKb;
        uint16_t usMode;
        uint32_t ulAllowed;
        uint32_t ulRefused;
    };
    // Both thresholds are inclusive. 2 GB in kB is mode 0 and one kB more is mode 1. 4 GB is still
    // mode 1 and 4 GB plus 1 kB is mode 2.
    const tCase astCases[] = {
        {2ull << 20, 0, 1001, 1002},        // exactly mode_0_max_mem GB
        {(2ull << 20) + 1, 1, 1003, 1001},  // one kB more
        {4ull << 20, 1, 1002, 1004},       {(4ull << 20) + 1, 2, 1004, 1001}, {1, 0, 1001, 1004},
    };
    uint32_t ulNow = 1000;
    for (const tCase& c : astCases) {
        SetMemKb(c.ullMemKb);
        RunModeMgr& o = RunModeMgr::Instance();
        o.CheckAndSetRunMode(ulNow);
        // Steps 180 seconds so every call decides the mode again; a smaller step would keep the
        // previous decision.
        ulNow += 180;
        EXPECT_EQ(o.State(), RUN_MODE_CONF_OK);
        EXPECT_EQ(o.Mode(), c.usMode) << c.ullMemKb;
        EXPECT_TRUE(o.IsPluginValid(c.ulAllowed)) << c.ullMemKb;
        EXPECT_FALSE(o.IsPluginValid(c.ulRefused)) << c.ullMemKb;
    }
}

TEST_F(RunModeMgrTest, UnusableSettingsGiveTheDefaultMode) {
    RunModeMgr& o = RunModeMgr::Instance();
    // Before any decision every plugin is allowed.
    EXPECT_TRUE(o.IsPluginValid(1031));  // nothing decided yet
    struct tCase {
        const char* pszWhat;
        void (*pfnLayOut)(RunModeMgrTest*);
        uint16_t usState;
    };
    const tCase astCases[] = {
        {"missing", [](RunModeMgrTest*) {}, RUN_MODE_CONF_MISSING},
        {"not sealed",
         [](RunModeMgrTest* p) { satest::WriteAll(p->m_stDir.File("run_mode.sig"), kConf); },
         RUN_MODE_CONF_DECRYPT},
        {"equal thresholds",
         [](RunModeMgrTest* p) { p->Seal("mode_0_max_mem=4\nmode_1_max_mem=4\n"); },
         RUN_MODE_CONF_INVALID},
        {"id 1033", [](RunModeMgrTest* p) { p->Seal("mode_2_plugins=1001,1033\n"); },
         RUN_MODE_CONF_INVALID},
        {"bad number", [](RunModeMgrTest* p) { p->Seal("version=x\n"); }, RUN_MODE_CONF_UNREADABLE},
    };
    for (const tCase& c : astCases) {
        // Each case removes the settings file, lays out its own, then resets the manager so no
        // earlier decision carries over.
        unlink(m_stDir.File("run_mode.sig").c_str());
        c.pfnLayOut(this);
        o.Reset();
        o.SetPaths(m_stDir.File("run_mode.sig"), m_stDir.File("cpuinfo"), m_stDir.File("meminfo"));
        o.CheckAndSetRunMode(50);
        EXPECT_EQ(o.State(), c.usState) << c.pszWhat;
        // Every failure gives mode 2 with the default list 1001 to 1018, not kConf's mode 2 list.
        // GenValidPluginList writes each id followed by a comma.
        EXPECT_EQ(o.Mode(), 2) << c.pszWhat;
        EXPECT_TRUE(o.IsPluginValid(1001)) << c.pszWhat;
        EXPECT_TRUE(o.IsPluginValid(1018)) << c.pszWhat;
        EXPECT_FALSE(o.IsPluginValid(1019)) << c.pszWhat;
        std::string sWant;
        for (int i = 1001; i <= 1018; ++i) sWant += std::to_string(i) + ",";
        EXPECT_EQ(o.GenValidPluginList(), sWant);
    }
    // No memory figure: the default mode without reading the settings.
    Seal(kConf);
    // Without a MemTotal line no mode can be chosen from memory, so the default mode is taken even
    // though valid settings are sealed.
    satest::WriteAll(m_stDir.File("meminfo"), "nothing\n");
    o.Reset();
    o.SetPaths(m_stDir.File("run_mode.sig"), m_stDir.File("cpuinfo"), m_stDir.File("meminfo"));
    satest::LogCapture stLog;
    o.CheckAndSetRunMode(50);
    EXPECT_TRUE(stLog.Has("Get machine type error, use default mode"));
    EXPECT_EQ(o.Mode(), 2);
}

TEST_F(RunModeMgrTest, ModeIsReDecidedOnlyEvery180Seconds) {
    Seal(kConf);
    RunModeMgr& o = RunModeMgr::Instance();
    // 4 GB gives mode 1 at time 1000.
    o.CheckAndSetRunMode(1000);
    EXPECT_EQ(o.Mode(), 1);
    SetMemKb(1);
    // The drop to 1 kB is ignored 179 seconds later and picked up at exactly 180.
    o.CheckAndSetRunMode(1179);
    EXPECT_EQ(o.Mode(), 1);
    o.CheckAndSetRunMode(1180);
    EXPECT_EQ(o.Mode(), 0);
}

std::vector<std::string> g_vecSent;

// Accepts only the op-log command from plugin 1000 for the run-mode table with sequence 1, and
// keeps the content bytes. Anything else counts as a failed send.
bool CaptureSend(uint32_t ulCmd, const void* pReq, uint8_t) {
    const auto* pst = static_cast<const tDPRpOpLogReq*>(pReq);
    if (ulCmd != CMD_DP_DPT_OP_LOG_REQ || pst->ulPluginId != 1000 ||
        pst->ulTblId != RUN_MODE_TBL_ID || pst->stData.ulDataSeq != 1)
        return false;
    g_vecSent.emplace_back(pst->stData.acContent, pst->stData.usContentLen);
    return true;
}

// Reads ulWidth bytes at ulOff as a big-endian number, so bytes 00 00 00 02 give 2; the record's
// fields are checked in that byte order.
uint64_t Be(const std::string& s, size_t ulOff, size_t ulWidth) {
    uint64_t ull = 0;
    for (size_t i = 0; i < ulWidth; ++i) ull = ull << 8 | static_cast<uint8_t>(s[ulOff + i]);
    return ull;
}

TEST_F(RunModeMgrTest, ReportCarriesTheDecisionAtMostEvery300Seconds) {
    Seal(kConf);
    g_vecSent.clear();
    SetReportSender(CaptureSend);
    RunModeMgr& o = RunModeMgr::Instance();
    o.CheckAndSetRunMode(1000);
    // The first report goes out.
    EXPECT_TRUE(o.ReportRunModeData(1000));
    // A report at 1299, 299 seconds later, is refused and nothing more is sent.
    EXPECT_FALSE(o.ReportRunModeData(1299));
    ASSERT_EQ(g_vecSent.size(), 1u);
    const std::string& s = g_vecSent[0];
    // The record is 544 bytes. The processor count 2 comes from the cpuinfo lines; memory, mode 1,
    // version 9 and state 0 come from the decision.
    ASSERT_EQ(s.size(), 544u);
    EXPECT_EQ(s.substr(0, 8), std::string(8, '\0'));
    EXPECT_EQ(Be(s, offsetof(tRunModeRecord, ulProcessors), 4), 2u);
    EXPECT_EQ(Be(s, offsetof(tRunModeRecord, ullMemKb), 8), 4ull << 20);
    EXPECT_EQ(Be(s, offsetof(tRunModeRecord, usMode), 2), 1u);
    EXPECT_EQ(Be(s, offsetof(tRunModeRecord, ullVersion), 8), 9u);
    EXPECT_EQ(Be(s, offsetof(tRunModeRecord, usState), 2), 0u);
    EXPECT_STREQ(s.c_str() + offsetof(tRunModeRecord, szPluginList), "1002,1003,");
    // At 1300, exactly 300 seconds after the first report, a second one is sent.
    EXPECT_TRUE(o.ReportRunModeData(1300));
    EXPECT_EQ(g_vecSent.size(), 2u);
    satest::LogCapture stLog;
    // A sender that fails makes the report return false and log the failure.
    SetReportSender([](uint32_t, const void*, uint8_t) { return false; });
    EXPECT_FALSE(o.ReportRunModeData(1600));
    EXPECT_TRUE(stLog.Has("Report run mode data fail"));
}

}  // namespace
