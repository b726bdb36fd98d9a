// The agent's own report encoders feed the test server's decoder: every data
// type comes back under the field names with the values that went in.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "userdata_stat/TulipUserdataStatRecorder.h"
#include "agent/conf/conf_mgr.h"
#include "agent/report/data_statistic.h"
#include "agent/report/op_log.h"
#include "tools/conn_server/oplog_json.h"
#include "agent/report/tests/report_test_env.h"
#include "agent/status_mgr.h"
#include "agent/cgroup/cgroup_mgr.h"
#include "agent/report/report_send.h"
#include "agent/resource/resource_records.h"

using namespace reporttest;

namespace {

// Fixture that readies the agent-side globals each case reads and decodes the last sent report
// with the server's own decoder.
class OpLogJsonTest : public ReportTest {
protected:
    // The base setup runs first. The user-data recorder is then reset so counts from an earlier
    // test cannot reach the "user-data" case. The operation log manager is pointed at the test
    // directory, which holds a known uptime file. Agent id 4242 is the value the status case
    // expects back under ulAgentId.
    void SetUp() override {
        ReportTest::SetUp();
        aUserDataOpRecorder.Reset();
        std::ofstream(TestDir() + "/uptime") << "1000.75 2000.00\n";
        COpLogMgr::Instance().SetProcDir(TestDir());
        g_ConfMgr.m_stCnf.ulAgentId = 4242;
    }
    // The last report as the server prints it.
    static Json LastOpLog() {
        // Callers must check g_vSent is non-empty first, since back() on an empty vector is
        // undefined. The full sizeof of stOpLog is passed, not its content length.
        const tSent& st = g_vSent.back();
        return OpLogReqToJson(reinterpret_cast<const uint8_t*>(&st.stOpLog), sizeof(st.stOpLog));
    }
};

// One table-driven case: a trace name, the table id expected under "type", the action that makes
// the agent send, and the fields records[0] must hold.
struct tCase {
    const char* pszName;
    uint32_t ulTblId;
    std::function<void()> fnSend;
    Json jExpect;  // fields of the first record
};

// Only the fields listed in jExpect are compared, so the decoder may emit more without failing a
// case.
TEST_F(OpLogJsonTest, EveryOwnRecordDecodesToItsFields) {
    const tCase astCases[] = {
        {"status",
         739,
         [] {
             g_StatusMgr.ulStartTime = 1699999000;
             g_StatusMgr.stMonitor.ulTaskFail = 7;
             g_StatusMgr.stMonitor.ulDropUserDataCnt = 10;
             g_StatusMgr.stMonitor.ulTimeoutCacheAddFailCnt = 3;
             // This value has a bit above the low 32, so a decoder that kept only the low word
             // would give 1 and fail the check.
             g_StatusMgr.ullSchedTriggered = 0x100000001ull;
             COpLogMgr::Instance().SendAgentStatusOpLog(true);
         },
         {{"ulAgentId", 4242},
          {"ulStartTime", 1699999000},
          {"ullSchedTriggered", 0x100000001ull},
          {"ulTaskFail", 7},
          {"ulDropUserDataCnt", 10},
          {"ulUnused26", 7},
          {"ulTimeoutCacheAddFailCnt", 3}}},
        {"start",
         778,
         [] {
             // The brace list follows the order of the expected fields. The agent id here is 7,
             // not the fixture's 4242, so the record carries its own id.
             COpLogMgr::Instance().SendOpLogStartInfo({7, 1700000000, 1000, 1, 50809, 3});
         },
         {{"ulAgentId", 7},
          {"ulTime", 1700000000},
          {"ulPluginId", 1000},
          {"ucType", 1},
          {"ulVersion", 50809},
          {"ulAgentLastQuitRsn", 3}}},
        {"overrun",
         763,
         [] {
             // Eight values go in, but only the last six are compared; the leading 7 and the time
             // are not checked.
             COpLogMgr::Instance().SendOpLogPluginResOverInfo(
                 {7, 1700000001, 1005, 1, 0, 250, 4096, 2});
         },
         {{"ulPluginId", 1005},
          {"ucCpuOver", 1},
          {"ucMemOver", 0},
          {"ulCpuTicksPerSec", 250},
          {"ulRssKb", 4096},
          {"ucReason", 2}}},
        {"data-flow",
         1504,
         [] {
             // Two entries are made, but only the first is filled and checked.
             DataStatisticManager::RecordList lst(2);
             lst[0].plugin_id = 1001;
             lst[0].func_id = 5;
             lst[0].recvNum = 12;
             lst[0].dropNum = 3;
             lst[0].ulDropCmdNum = 4;
             DataStatisticManager::SendDataStatistic(lst);
         },
         {{"plugin_id", 1001},
          {"func_id", 5},
          {"recvNum", 12},
          {"dropNum", 3},
          {"ulDropCmdNum", 4}}},
        {"user-data",
         697,
         [] {
             // The reporter is set before the stat is added. The case then relies on
             // PrepareSend(true) to put the record into g_vSent.
             aUserDataOpRecorder.SetReporter(0x0A000001, 2);
             COpLogMgr::Instance().AddUserDataStat(1001, 5, 1, 300);
             COpLogMgr::Instance().PrepareSend(true);
         },
         {{"ulReporterIp", 0x0A000001},
          {"ulReporterKind", 2},
          {"ulPluginId", 1001},
          {"ulFuncId", 5},
          {"ulCnt", 1},
          {"ulBytes", 300}}},
    };
    // Every case runs in this one test, so an ASSERT failure returns from the test function and
    // the cases after it do not run.
    for (const tCase& c : astCases) {
        // Tags each failure message with the case name, since all cases share one test.
        SCOPED_TRACE(c.pszName);
        // Cleared so that a report left by SetUp or the previous case cannot be taken for this
        // one.
        g_vSent.clear();
        c.fnSend();
        ASSERT_FALSE(g_vSent.empty());
        const Json j = LastOpLog();
        ASSERT_TRUE(j.is_object()) << j.dump();
        EXPECT_EQ(j["type"], c.ulTblId);
        // No "trailing" key means the body split exactly into whole records.
        EXPECT_FALSE(j.contains("trailing")) << j.dump();
        ASSERT_GE(j["count"].get<size_t>(), 1u);
        // The key is streamed on failure so the message names the field that differed.
        for (const auto& [sKey, v] : c.jExpect.items()) EXPECT_EQ(j["records"][0][sKey], v) << sKey;
    }
}

TEST_F(OpLogJsonTest, PluginStartRecordAndForeignReports) {
    // The plugin start record as the plugin manager lays it out.
    tDPRpOpLogReq stReq{};
    stReq.ulPluginId = 1000;
    stReq.ulTblId = 19155;
    stReq.stData.ulDataSeq = 1;
    // A length of 24 makes the body exactly one record; the decoder reads only usContentLen bytes
    // of acContent.
    stReq.stData.usContentLen = 24;
    // The 24 bytes hold one record; the EXPECTs below state what each part must decode to.
    const uint8_t aucRec[24] = {0,    0,    0,    0,    0, 0, 0,    0,    0,    0,    0,    9,
                                0x65, 0x53, 0xF1, 0x00, 0, 0, 0x03, 0xE9, 0x65, 0x53, 0xF1, 0x10};
    memcpy(stReq.stData.acContent, aucRec, sizeof(aucRec));
    const auto* puc = reinterpret_cast<const uint8_t*>(&stReq);
    const Json j = OpLogReqToJson(puc, sizeof(stReq));
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["records"][0]["ulOldAgentId"], 9);
    EXPECT_EQ(j["records"][0]["ulFirstStartTime"], 0x6553F100);
    EXPECT_EQ(j["records"][0]["ulPluginId"], 1001);
    EXPECT_EQ(j["records"][0]["ulStartTime"], 0x6553F110);

    // A partial record is reported, not read past; a cut body is no report.
    stReq.stData.usContentLen = 30;
    // With length 30 there is one whole 24-byte record plus 30 − 24 = 6 bytes. Those 6 are
    // reported as "trailing" and not decoded.
    EXPECT_EQ(OpLogReqToJson(puc, sizeof(stReq))["trailing"], 6);
    // Ten bytes end before the body does, so the result is null rather than a partial object.
    EXPECT_TRUE(OpLogReqToJson(puc, 10).is_null());
    // Plugins' own operation logs and unknown types keep only their body.
    stReq.ulPluginId = 1001;
    // With plugin id 1001 instead of 1000, the decoder returns null for the same body.
    EXPECT_TRUE(OpLogReqToJson(puc, sizeof(stReq)).is_null());
    stReq.ulPluginId = 1000;
    // An unknown table id under plugin 1000 also returns null.
    stReq.ulTblId = 29999;
    EXPECT_TRUE(OpLogReqToJson(puc, sizeof(stReq)).is_null());
}

TEST_F(OpLogJsonTest, RunModeRecordDecodesToItsFields) {
    // 8 zero bytes, processors, memory kB, mode, version, state, list text.
    tDPRpOpLogReq stReq{};
    stReq.ulPluginId = 1000;
    stReq.ulTblId = 19407;
    stReq.stData.ulDataSeq = 1;
    // Only 42 of the 544 bytes are written; the rest stay zero from the value-initialised request.
    // A count of 1 shows 544 is one whole record.
    stReq.stData.usContentLen = 544;
    const uint8_t aucHead[32] = {0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0,
                                 0, 0x40, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 9, 0, 4};
    memcpy(stReq.stData.acContent, aucHead, sizeof(aucHead));
    // The list text starts right after the 32-byte head. The zero bytes after its ten characters
    // leave szPluginList equal to exactly those ten.
    memcpy(stReq.stData.acContent + 32, "1001,1002,", 10);
    const Json j = OpLogReqToJson(reinterpret_cast<const uint8_t*>(&stReq), sizeof(stReq));
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["count"], 1);
    const Json& r = j["records"][0];
    EXPECT_EQ(r["ulProcessors"], 4);
    EXPECT_EQ(r["ullMemKb"], 0x400000);
    EXPECT_EQ(r["usMode"], 2);
    EXPECT_EQ(r["ullVersion"], 9);
    EXPECT_EQ(r["usState"], 4);
    EXPECT_EQ(r["szPluginList"], "1001,1002,");
}

TEST_F(OpLogJsonTest, DevLogLineIsText) {
    // Both flags are set before the send; the test then expects exactly one message in g_vSent.
    g_StatusMgr.bConnConnected = true;
    g_StatusMgr.bSKeyOk = true;
    g_vSent.clear();
    COpLogMgr::Instance().SendDevLog("plugin %u restarted", 1003u);
    ASSERT_EQ(g_vSent.size(), 1u);
    const tSent& st = g_vSent.back();
    // The dev log line lies in stOldData, not stOpLog, and decodes to a plain string rather than
    // an object.
    EXPECT_EQ(DevLogToJson(reinterpret_cast<const uint8_t*>(&st.stOldData), sizeof(st.stOldData)),
              "plugin 1003 restarted");
}

// The control-group state, plugin base-info and file-digest records as the
// agent writes them come back field by field.
TEST_F(OpLogJsonTest, ResourceRecordsDecodeToTheirFields) {
    // A buffer of exactly one record length, so count must be 1 with no trailing bytes.
    std::vector<uint8_t> v(CGROUP_STATUS_INFO_LEN);
    // A fresh manager; the expectations below pin what it writes with no settings, and 4242 comes
    // from the fixture.
    CCgroupMgr oMgr;
    oMgr.BuildStatusInfo(v.data());
    Json j = OpLogRecordsToJson(1561, v.data(), v.size());
    ASSERT_EQ(j["count"], 1);
    EXPECT_EQ(j["records"][0]["ulAgentId"], 4242);
    EXPECT_EQ(j["records"][0]["ulSwitch"], 3);
    EXPECT_EQ(j["records"][0]["ulCpu"], 20);
    EXPECT_EQ(j["records"][0]["ulInterval"], 180);
    EXPECT_EQ(j["records"][0]["ullMemory"], 524288000);
    EXPECT_EQ(j["records"][0]["ucCgroupVer"], 0);
    EXPECT_EQ(j["records"][0]["szCgroupInfo"], "");

    // Two zeroed base-info records plus 5 extra bytes. Only the second record is filled, and the 5
    // bytes come back as trailing 5.
    std::vector<uint8_t> vBase(2 * PLUGIN_BASE_INFO_LEN + 5, 0);
    // Integer fields are written big-endian at their offsets inside the second record.
    PutBe32(vBase.data() + PLUGIN_BASE_INFO_LEN + BI_PLUGIN_ID, 1007);
    PutBe32(vBase.data() + PLUGIN_BASE_INFO_LEN + BI_CG_OOM, 2);
    const std::string sRate = FormatRate(12345);
    // The rate text is copied raw, and the decoder must return it unchanged.
    memcpy(vBase.data() + PLUGIN_BASE_INFO_LEN + BI_READ_RATE, sRate.data(), sRate.size());
    const double dCpu = 3.25;
    // The double is copied in host byte order, unlike the big-endian integers. 3.25 is exact in
    // binary, so the equality check holds.
    memcpy(vBase.data() + PLUGIN_BASE_INFO_LEN + BI_CPU_DOUBLE, &dCpu, sizeof(dCpu));
    j = OpLogRecordsToJson(PLUGIN_BASE_INFO_TBL_ID, vBase.data(), vBase.size());
    ASSERT_EQ(j["count"], 2);
    EXPECT_EQ(j["trailing"], 5);
    EXPECT_EQ(j["records"][1]["ulPluginId"], 1007);
    EXPECT_EQ(j["records"][1]["ulCgroupOOm"], 2);
    EXPECT_EQ(j["records"][1]["strIOReadRate"], "  12.35 K/s");
    EXPECT_EQ(j["records"][1]["dCpuUsing"], 3.25);

    const tScriptInfo st{"/a/watchdog.sh", "10.1.2.3", "00:01:02:03:04:05", std::string(32, 'e')};
    // ScriptInfoLen depends on the strings' lengths, so the second record starts at that offset
    // and 3 loose bytes follow it.
    std::vector<uint8_t> vScript(2 * ScriptInfoLen(st) + 3);
    EncodeScriptInfo(st, vScript.data());
    EncodeScriptInfo(st, vScript.data() + ScriptInfoLen(st));
    j = OpLogRecordsToJson(SCRIPT_INFO_TBL_ID, vScript.data(), vScript.size());
    ASSERT_EQ(j["count"], 2);
    EXPECT_EQ(j["trailing"], 3);
    EXPECT_EQ(j["records"][1]["strScriptPath"], "/a/watchdog.sh");
    EXPECT_EQ(j["records"][1]["strMac"], "00:01:02:03:04:05");
    // The digest is read from records[0] while path and MAC come from records[1], so both records
    // are checked.
    EXPECT_EQ(j["records"][0]["strScriptMd5"], std::string(32, 'e'));
}

}  // namespace
