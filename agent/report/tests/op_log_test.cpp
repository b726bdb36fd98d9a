// The agent's own reports: status record, start and overrun records,
// developer lines and the hourly user-data statistics.
#include <cstring>
#include <fstream>
#include <string>

#include "userdata_stat/TulipUserdataStatRecorder.h"
#include "agent/agent_clock.h"
#include "agent/conf/conf_mgr.h"
#include "agent/report/op_log.h"
#include "report_test_env.h"
#include "agent/status_mgr.h"

using namespace reporttest;

namespace {

class OpLogTest : public ReportTest {
protected:
    // Resets the hourly recorder and points the log manager's proc directory at a test uptime
    // file; the status test expects the word at offset 228 to be the system time minus 1000, the
    // whole seconds of that file's first number.
    void SetUp() override {
        ReportTest::SetUp();
        aUserDataOpRecorder.Reset();
        std::ofstream(TestDir() + "/uptime") << "1000.75 2000.00\n";
        Log().SetProcDir(TestDir());
    }
    static COpLogMgr& Log() { return COpLogMgr::Instance(); }
    // Content bytes of the i-th sent request, read as unsigned for Be32 and byte checks; at()
    // throws std::out_of_range if fewer requests were sent.
    static const uint8_t* Content(size_t i) {
        return reinterpret_cast<const uint8_t*>(g_vSent.at(i).stOpLog.stData.acContent);
    }
};

TEST_F(OpLogTest, StatusRecordCarriesTheCountersAndIsSentEveryFiveMinutes) {
    g_ConfMgr.m_stCnf.ulAgentId = 4242;
    g_ConfMgr.m_stTmpCnf.stCurConn.ulIp = 0x7F000005;
    g_StatusMgr.ulStartTime = 1699999000;
    g_StatusMgr.ulProcStatus = 1;
    g_StatusMgr.stMonitor.ulUserDataReq = 11;
    g_StatusMgr.stMonitor.ulDropUserDataCnt = 10;
    g_StatusMgr.stMonitor.ulTimeoutCacheAddFailCnt = 3;
    g_StatusMgr.stMonitor.ulRefuseDataMsgCnt = 29;
    // The high half holds 1 and the low half 2; the record carries them as two big-endian words at
    // offsets 32 and 36.
    g_StatusMgr.ullSchedTriggered = 0x0000000100000002ULL;

    // The first report waits a random part of 300 s (here 100 s).
    g_vRand = {100};
    // The first call only plans the first report, 100 s ahead, and sends nothing.
    Log().SendAgentStatusOpLog(false);
    EXPECT_TRUE(g_vSent.empty());
    g_ulSysTime += 199;
    Log().SendAgentStatusOpLog(false);
    ASSERT_TRUE(g_vSent.empty());  // 299 s since: not more than 299
    // One more second makes the report due, and it leaves as a command 302 request with table 739,
    // sequence 1 and 232 content bytes.
    g_ulSysTime += 1;
    Log().SendAgentStatusOpLog(false);
    ASSERT_EQ(g_vSent.size(), 1u);

    const tDPRpOpLogReq& stReq = g_vSent[0].stOpLog;
    EXPECT_EQ(g_vSent[0].ulCmd, 302u);
    EXPECT_EQ(g_vSent[0].ucFuncId, 0u);
    EXPECT_EQ(stReq.ulAgentId, 4242u);
    EXPECT_EQ(stReq.ulPluginId, 1000u);
    EXPECT_EQ(stReq.ulTblId, 739u);
    EXPECT_EQ(stReq.stData.ulDataSeq, 1u);
    EXPECT_EQ(stReq.stData.usContentLen, 232u);
    // As checked, the agent id, send time, start time and process status are big-endian words, the
    // connection address 0x7F000005 is stored byte by byte from offset 16 (127 first, 5 last), the
    // counters start at offset 48 and the MAC text sits at 164.
    const uint8_t* p = Content(0);
    EXPECT_EQ(Be32(p), 4242u);
    EXPECT_EQ(Be32(p + 4), g_ulSysTime);
    EXPECT_EQ(Be32(p + 8), 1699999000u);
    EXPECT_EQ(Be32(p + 12), 1u);
    EXPECT_EQ(p[16], 127);
    EXPECT_EQ(p[19], 5);
    EXPECT_EQ(Be32(p + 32), 1u);
    EXPECT_EQ(Be32(p + 36), 2u);
    EXPECT_EQ(Be32(p + 48), 11u);           // counter 1
    EXPECT_EQ(Be32(p + 48 + 4 * 24), 10u);  // counter 25
    EXPECT_EQ(Be32(p + 48 + 4 * 25), 7u);   // counter 26 = 25 - 28
    EXPECT_EQ(Be32(p + 48 + 4 * 28), 29u);  // counter 29
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 164), "00:00:00:00:00:00");
    EXPECT_EQ(Be32(p + 228), g_ulSysTime - 1000);
    // After a successful send, the counters and the scheduler word are back at zero.
    EXPECT_EQ(g_StatusMgr.stMonitor.ulUserDataReq, 0u);
    EXPECT_EQ(g_StatusMgr.ullSchedTriggered, 0u);
    EXPECT_TRUE(LogHas("send agent status op log suc."));
}

TEST_F(OpLogTest, RefusedStatusReportKeepsTheCountersForTheNext) {
    g_StatusMgr.stMonitor.ulDropUserDataCnt = 4;
    g_StatusMgr.ullSchedReceived = 8;
    g_bSendOk = false;
    // When the send is refused, the counters are left as they were, so nothing counted is lost.
    Log().SendAgentStatusOpLog(true);
    EXPECT_TRUE(LogHas("direct send fail."));
    EXPECT_EQ(g_StatusMgr.stMonitor.ulDropUserDataCnt, 4u);
    EXPECT_EQ(g_StatusMgr.ullSchedReceived, 8u);

    g_StatusMgr.stMonitor.ulDropUserDataCnt += 5;
    g_bSendOk = true;
    // The next report, 300 s later, carries the kept 4 plus the 5 added since, giving 9, and the
    // kept 8 at offset 44; only after that are the counters cleared.
    g_ulSysTime += 300;
    Log().SendAgentStatusOpLog(false);
    ASSERT_EQ(g_vSent.size(), 1u);
    EXPECT_EQ(Be32(Content(0) + 48 + 4 * 24), 9u);
    EXPECT_EQ(Be32(Content(0) + 40 + 4), 8u);
    EXPECT_EQ(g_StatusMgr.stMonitor.ulDropUserDataCnt, 0u);
}

// The start record (table 778) has 21 bytes and the overrun record (table 763) has 23; one-byte
// fields sit without padding, so the version 50809 starts at offset 13, right after the one-byte
// type at 12.
TEST_F(OpLogTest, StartAndOverrunRecordsGoOutBigEndian) {
    Log().SendOpLogStartInfo({7, 1700000000, 1000, 1, 50809, 3});
    Log().SendOpLogPluginResOverInfo({7, 1700000001, 1005, 1, 0, 250, 4096, 2});
    ASSERT_EQ(g_vSent.size(), 2u);
    EXPECT_EQ(g_vSent[0].stOpLog.ulTblId, 778u);
    EXPECT_EQ(g_vSent[0].stOpLog.stData.usContentLen, 21u);
    const uint8_t* p = Content(0);
    EXPECT_EQ(Be32(p + 8), 1000u);
    EXPECT_EQ(p[12], 1);
    EXPECT_EQ(Be32(p + 13), 50809u);
    EXPECT_EQ(Be32(p + 17), 3u);
    EXPECT_EQ(g_vSent[1].stOpLog.ulTblId, 763u);
    EXPECT_EQ(g_vSent[1].stOpLog.stData.usContentLen, 23u);
    p = Content(1);
    EXPECT_EQ(Be32(p + 8), 1005u);
    EXPECT_EQ(p[12], 1);
    EXPECT_EQ(p[13], 0);
    EXPECT_EQ(Be32(p + 14), 250u);
    EXPECT_EQ(Be32(p + 18), 4096u);
    EXPECT_EQ(p[22], 2);
}

// The 64-bit task id goes out as two big-endian words, high half 0x01020304 first; the three text
// fields sit at fixed offsets 29, 45 and 61, for 189 bytes in all.
TEST_F(OpLogTest, TaskResultRecordIs189BytesWithABigEndianTaskId) {
    tTaskResultInfo st = {7,           0x0102030405060708ULL,
                          1000,        1,
                          15011,       1700000000,
                          1700000009,  "framewrok inter",
                          "127.0.0.1", "sleep -t 10"};
    Log().SendOpLogTaskResult(st);
    ASSERT_EQ(g_vSent.size(), 1u);
    EXPECT_EQ(g_vSent[0].stOpLog.ulTblId, 734u);
    EXPECT_EQ(g_vSent[0].stOpLog.stData.usContentLen, 189u);
    const uint8_t* p = Content(0);
    EXPECT_EQ(Be32(p), 7u);
    EXPECT_EQ(Be32(p + 4), 0x01020304u);
    EXPECT_EQ(Be32(p + 8), 0x05060708u);
    EXPECT_EQ(Be32(p + 12), 1000u);
    EXPECT_EQ(p[16], 1);
    EXPECT_EQ(Be32(p + 17), 15011u);
    EXPECT_EQ(Be32(p + 21), 1700000000u);
    EXPECT_EQ(Be32(p + 25), 1700000009u);
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 29), "framewrok inter");
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 45), "127.0.0.1");
    EXPECT_STREQ(reinterpret_cast<const char*>(p + 61), "sleep -t 10");
}

// Nothing is sent while the link is down or the session key is not ready; with g_bSendOk false any
// attempt would log "DirectSendReq fail.", so the absence of that line shows no attempt was made.
TEST_F(OpLogTest, DevLogNeedsKeyAndLinkAndIsCutTo255Characters) {
    g_StatusMgr.bConnConnected = false;
    g_bSendOk = false;  // a send attempt would log
    Log().SendDevLog("plugin[%u] lost heart beat.", 1003u);
    g_StatusMgr.bConnConnected = true;
    g_StatusMgr.bSKeyOk = false;
    Log().SendDevLog("plugin[%u] lost heart beat.", 1003u);
    EXPECT_TRUE(g_vSent.empty());
    EXPECT_FALSE(LogHas("DirectSendReq fail."));

    g_StatusMgr.bSKeyOk = true;
    g_bSendOk = true;
    const std::string sLong(300, 'q');
    // A 300-character line is cut to 255 characters followed by a zero at index 255, and it goes
    // as command 303 under plugin 1000.
    Log().SendDevLog("%s", sLong.c_str());
    ASSERT_EQ(g_vSent.size(), 1u);
    const tDPRpOldDataReq& stReq = g_vSent[0].stOldData;
    EXPECT_EQ(g_vSent[0].ulCmd, 303u);
    EXPECT_EQ(stReq.ulPluginId, 1000u);
    EXPECT_EQ(stReq.stData.usContentLen, 255u);
    EXPECT_EQ(std::string(stReq.stData.acContent, 255), sLong.substr(0, 255));
    EXPECT_EQ(stReq.stData.acContent[255], '\0');
}

// 600 keys serialise into 256 + 256 + 88 units, sent at the planned random
// time after the hour boundary, with word 7 stamped at sending.
TEST_F(OpLogTest, HourlyUserDataStatisticsLeaveInChunksAtTheirPlannedTime) {
    g_ConfMgr.m_stCnf.ulAgentId = 77;
    // 36000 × 47222 seconds is a whole number of hours, so adding 600 puts the start ten minutes
    // past an hour.
    const time_t tStart = 36000 * 47222 + 600;  // ten minutes into an hour
    aUserDataOpRecorder.Reset(&tStart);
    aUserDataOpRecorder.SetReporter(0x0A000001, 2);
    // Plugins 1001 to 1003 in turn with 600 distinct function ids give 600 keys, one 40-byte unit
    // each.
    for (uint16_t i = 0; i < 600; ++i) Log().AddUserDataStat(1001 + i % 3, i, 1, 100u + i);
    g_ulSysTime = static_cast<uint32_t>(tStart);
    Log().PrepareSend(false);  // first call: the hour is not over
    EXPECT_EQ(Log().PendingUserDataReqs(), 0u);

    // tStart - 600 + 3600 + 5 is five seconds past the next hour; this call serialises the hour
    // into three requests, empties the recorder and plans the send for now plus the random 1234 s.
    g_ulSysTime = static_cast<uint32_t>(tStart) - 600 + 3600 + 5;
    g_vRand = {1234};
    Log().PrepareSend(false);
    ASSERT_EQ(Log().PendingUserDataReqs(), 3u);
    EXPECT_EQ(Log().PlannedSendTime(), g_ulSysTime + 1234);
    EXPECT_TRUE(LogHas("user data op log req[3]. real send time["));
    EXPECT_TRUE(aUserDataOpRecorder.Map().empty());
    EXPECT_TRUE(g_vSent.empty());

    // One second before the planned time nothing leaves; at the planned time all three requests
    // do.
    g_ulSysTime += 1233;
    Log().PrepareSend(false);
    EXPECT_TRUE(g_vSent.empty());
    g_ulSysTime += 1;
    Log().PrepareSend(false);
    ASSERT_EQ(g_vSent.size(), 3u);
    const uint32_t aulUnits[] = {256, 256, 88};
    for (size_t i = 0; i < 3; ++i) {
        const tDPRpOpLogReq& stReq = g_vSent[i].stOpLog;
        EXPECT_EQ(stReq.ulTblId, 697u);
        EXPECT_EQ(stReq.ulAgentId, 77u);
        // ulDataSeq holds each request's unit count and usContentLen is 40 bytes per unit, so 256
        // units give 10240 bytes and 88 give 3520.
        EXPECT_EQ(stReq.stData.ulDataSeq, aulUnits[i]);
        EXPECT_EQ(stReq.stData.usContentLen, 40u * aulUnits[i]);
        EXPECT_EQ(Be32(Content(i) + 28), g_ulSysTime);  // word 7: sent now
    }
    const uint8_t* p = Content(0);
    // 0x0A000001 is stored high byte first, so the first byte is 10.
    EXPECT_EQ(p[0], 10);  // reporter address in dotted order
    EXPECT_EQ(Be32(p + 4), 2u);
    EXPECT_EQ(Be32(p + 8), 77u);
    EXPECT_EQ(Be32(p + 32), static_cast<uint32_t>(tStart));  // period start
    EXPECT_EQ(Log().PendingUserDataReqs(), 0u);
    EXPECT_TRUE(LogHas("total send pre user data op log req suc. req[3]. bDirect[n]"));
}

TEST_F(OpLogTest, EmptyRecorderStillRollsTheHourAndExitSendsAtOnce) {
    // 3600 × 472300 seconds is an hour boundary, so one hour later the call rolls the period
    // although nothing was recorded, and the new period starts at the current time.
    const time_t tStart = 3600 * 472300;
    aUserDataOpRecorder.Reset(&tStart);
    g_ulSysTime = static_cast<uint32_t>(tStart) + 3600;
    Log().PrepareSend(false);
    EXPECT_TRUE(LogHas("user data op log req[0]. real send time["));
    EXPECT_EQ(aUserDataOpRecorder.PeriodStart(), g_ulSysTime);

    // At exit the hour so far leaves at once, without waiting.
    Log().AddUserDataStat(1002, 9, 1, 10);
    // With true, the unfinished hour is serialised and sent directly, as bDirect[y] in the log
    // shows.
    Log().PrepareSend(true);
    ASSERT_EQ(g_vSent.size(), 1u);
    EXPECT_EQ(g_vSent[0].stOpLog.stData.ulDataSeq, 1u);
    EXPECT_TRUE(LogHas("total send cur user data op log req suc. req[1]. bDirect[y]"));
}

// A refused hourly report is not lost: it is logged as a failure, kept in
// host order and sent a minute later unchanged. Only past the bound do the
// oldest go, each counted.
TEST_F(OpLogTest, RefusedUserDataReportsStayPendingBoundedAndLeaveLater) {
    g_ConfMgr.m_stCnf.ulAgentId = 5;
    const time_t tStart = 3600 * 472400;
    aUserDataOpRecorder.Reset(&tStart);
    g_ulSysTime = static_cast<uint32_t>(tStart);
    Log().PrepareSend(false);  // starts the hour
    // ulCnt numbers the hours, so a request's package count at offset 20 shows which hour it
    // holds.
    auto fnNextHour = [](uint32_t ulCnt) {
        Log().AddUserDataStat(1001, 9, ulCnt, 100);
        g_ulSysTime += 3600;
        Log().PrepareSend(false);  // serialises; planned at once (rand 0)
    };
    fnNextHour(1);
    ASSERT_EQ(Log().PendingUserDataReqs(), 1u);

    // A refused send keeps the request (kept[1]) and logs no success.
    g_bSendOk = false;
    Log().PrepareSend(false);
    EXPECT_TRUE(LogHas("total send pre user data op log req fail. req[1], kept[1]"));
    EXPECT_FALSE(LogHas("op log req suc"));
    EXPECT_EQ(Log().PendingUserDataReqs(), 1u);
    // Nothing is retried 59 s later, since the failure line still appears only once; the retry
    // comes at 60 s.
    g_ulSysTime += 59;
    Log().PrepareSend(false);
    EXPECT_EQ(LogCount("DirectSendReq fail."), 1);  // no retry on every pass

    g_bSendOk = true;
    g_ulSysTime += 1;
    Log().PrepareSend(false);
    ASSERT_EQ(g_vSent.size(), 1u);
    EXPECT_EQ(Be32(Content(0) + 8), 5u);   // agent id, converted once only
    EXPECT_EQ(Be32(Content(0) + 20), 1u);  // package count
    EXPECT_EQ(Log().PendingUserDataReqs(), 0u);

    // A long refusal: one report an hour, the oldest dropped past the bound.
    g_bSendOk = false;
    // Three hours more than the bound means the three oldest requests (counts 1, 2 and 3) are
    // dropped, each logged and counted in LostUserDataReqs.
    constexpr uint32_t kHours = COpLogMgr::MAX_PENDING_USER_DATA_REQS + 3;
    for (uint32_t h = 1; h <= kHours; ++h) fnNextHour(h);
    EXPECT_EQ(Log().PendingUserDataReqs(), COpLogMgr::MAX_PENDING_USER_DATA_REQS);
    EXPECT_EQ(Log().LostUserDataReqs(), 3u);
    EXPECT_EQ(LogCount("drop oldest user data op log req. rec_cnt[1]"), 3);

    g_bSendOk = true;
    g_vSent.clear();
    // After the retry interval every kept request leaves; the first carries hour 4 and the last
    // hour kHours.
    g_ulSysTime += COpLogMgr::USER_DATA_RETRY_SECS;
    Log().PrepareSend(false);
    ASSERT_EQ(g_vSent.size(), COpLogMgr::MAX_PENDING_USER_DATA_REQS);
    EXPECT_EQ(Be32(Content(0) + 20), 4u);  // hours 1 to 3 were dropped
    EXPECT_EQ(Be32(Content(g_vSent.size() - 1) + 20), kHours);

    // At exit a refusal is the end: the loss is said, not a keeping.
    g_bSendOk = false;
    Log().AddUserDataStat(1001, 9, 1, 100);
    // At exit a refused request is not kept, and a loss line is logged instead.
    Log().PrepareSend(true);
    EXPECT_TRUE(LogHas("user data op log req lost at exit. req[1]"));
}

}  // namespace
