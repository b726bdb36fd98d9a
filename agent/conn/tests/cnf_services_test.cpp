// Heartbeat, configuration fetch and configuration update against the
// scripted server. Every value from the server is treated as hostile.
#include <fstream>
#include <sstream>

#include "agent/conn/get_cnf_service.h"
#include "agent/conn/hb_act_get_cnf_service.h"
#include "agent/conn/heartbeat_service.h"
#include "svc_fixture.h"

using namespace conntest;

namespace {

// The md5 fills all 33 bytes, so a stored entry is terminated only if the code under test writes
// the terminator itself.
tPlugInCnf PlugIn(uint32_t ulId, uint32_t ulVer) {
    tPlugInCnf st{};
    st.ulPluginId = ulId;
    st.ulVersion = ulVer;
    st.ucMd5Len = 32;
    memset(st.sMd5, 'f', 33);  // the 33rd byte is not a terminator
    st.ulCpuRatioLimit = 5;
    st.ulMemUseLimit = 100;
    return st;
}

// Two entries index the table (1003 and 1031, which are slots 3 and 31), and two lie outside it;
// ulZone sets the management zone.
tGetCnfRsp CnfAnswer(uint32_t ulZone) {
    tGetCnfRsp st{};
    st.ulGlobalCnfVer = 3;
    st.stCommon = stCommon{30, 0xFFFF, 11, 12, ulZone};
    st.stDataTypeList.usItemCnt = 1;
    st.stDataTypeList.astItem[0] = tDataTypeCnf{1, 2, 3};
    st.stPlugInList.ucPlugInCnt = 4;
    st.stPlugInList.astPlugIn[0] = PlugIn(1003, 7);
    st.stPlugInList.astPlugIn[1] = PlugIn(2000, 1);  // outside the table
    st.stPlugInList.astPlugIn[2] = PlugIn(999, 1);
    st.stPlugInList.astPlugIn[3] = PlugIn(1031, 2);
    return st;
}

class CnfServiceTest : public ServiceTest {
protected:
    // Rewrites of the configuration file for a changed IDC, set or zone.
    int Rewrites() { return LogCount("idc_id or conn_set_id, or mana_zone_id change"); }

    // One heartbeat answered with hb; returns the request as sent.
    tPeerReq Heartbeat(const tHeartBeatRsp& stRsp) {
        tPeerReq stReq;
        // The send time comes from g_aullMonoMs[0] and the answer time from g_aullMonoMs[1]; the
        // heartbeat takes its clock base from the midpoint of the two.
        SetNowMs(static_cast<int64_t>(g_aullMonoMs[0]));
        EXPECT_EQ(CreateInnerMsg(INNER_SVC_HEART_BEAT), 0u);
        EXPECT_TRUE(Expect(801, &stReq));
        SetNowMs(static_cast<int64_t>(g_aullMonoMs[1]));
        EXPECT_TRUE(Respond(stReq, 0, &stRsp));
        // A session of -1 means the service has finished and released its internal message.
        EXPECT_EQ(InnerMsgSession(INNER_SVC_HEART_BEAT), -1);
        return stReq;
    }
};

TEST_F(CnfServiceTest, ConfigurationFetchTakesValidPluginsAndGoesNormal) {
    g_StatusMgr.ulProcStatus = PROC_STU_LB_OK;
    g_ConfMgr.m_stCnf.ulAgentId = 0x0A000005;
    g_ConfMgr.m_stCnf.ulManaZoneId = 1;
    ASSERT_EQ(CreateInnerMsg(INNER_SVC_GET_CNF), 0u);
    tPeerReq stReq;
    ASSERT_TRUE(Expect(402, &stReq));
    // The request carries the configured agent id, with plugin id 1000.
    EXPECT_EQ(+stReq.Rec<tGetCnfReq>().ulAgentId, 0x0A000005u);
    EXPECT_EQ(+stReq.Rec<tGetCnfReq>().ulPluginId, 1000u);
    const tGetCnfRsp stRsp = CnfAnswer(13);
    ASSERT_TRUE(Respond(stReq, 0, &stRsp));

    // Only the two valid entries set bits in the mask; 2000 and 999 are logged and skipped.
    EXPECT_EQ(+RemoteCnf().stCommon.ulValue2, (1u << 3) | (1u << 31));
    EXPECT_TRUE(LogHas("unvalid plugin_id[2000]"));
    EXPECT_TRUE(LogHas("unvalid plugin_id[999]"));
    EXPECT_EQ(+RemoteCnf().astPlugInCnf[3].sMd5[32], '\0');
    EXPECT_EQ(g_ConfMgr.m_stCnf.ulManaZoneId, 13u);
    // The zone moves from 1 to 13, so the file is rewritten exactly once.
    EXPECT_EQ(Rewrites(), 1);
    EXPECT_EQ(g_StatusMgr.ulProcStatus, PROC_STU_NORMAL);
    EXPECT_TRUE(g_StatusMgr.bHasGetCnf);
    EXPECT_EQ(InnerMsgSession(INNER_SVC_GET_CNF), -1);
}

TEST_F(CnfServiceTest, UpdateTakesOnlyWhatChanged) {
    g_StatusMgr.ulProcStatus = PROC_STU_NORMAL;
    g_ConfMgr.m_stCnf.ulAgentId = 0x0A000005;
    g_ConfMgr.m_stCnf.ulManaZoneId = 1;
    // Both rounds receive the same answer: the first round changes the zone and the plugins, and
    // the second finds nothing new, so it neither rewrites the file nor logs an update.
    for (int iRound = 0; iRound < 2; ++iRound) {
        SCOPED_TRACE(iRound);
        MarkLog();
        ASSERT_EQ(CreateInnerMsg(INNER_SVC_HEACT_UPDT_GCNF), 0u);
        tPeerReq stReq;
        ASSERT_TRUE(Expect(401, &stReq));
        // A refused 401 does not end the update; the service goes on to 402.
        ASSERT_TRUE(Respond(stReq, 15010));  // refused: skipped silently
        ASSERT_TRUE(Expect(402, &stReq));
        const tGetCnfRsp stRsp = CnfAnswer(13);
        ASSERT_TRUE(Respond(stReq, 0, &stRsp));
        EXPECT_EQ(Rewrites(), iRound == 0 ? 1 : 0);
        EXPECT_EQ(LogHas("updating plugin info..."), iRound == 0);
        EXPECT_EQ(LogHas("update g_ConfMgr.m_stRemoteCnf.stDRpCnf"), iRound == 0);
        EXPECT_FALSE(g_StatusMgr.bGCnfUpdtPending);
        EXPECT_EQ(InnerMsgSession(INNER_SVC_HEACT_UPDT_GCNF), -1);
    }
    EXPECT_EQ(+RemoteCnf().stCommon.ulValue2, (1u << 3) | (1u << 31))
        << "the answer's mask is not taken";
    EXPECT_EQ(+RemoteCnf().ulGlobalCnfVer, 3u);
}

TEST_F(CnfServiceTest, HeartbeatTakesServerTimeAndActions) {
    g_StatusMgr.ulProcStatus = PROC_STU_NORMAL;
    g_StatusMgr.bGCnfUpdtPending = false;
    g_ConfMgr.m_stCnf.ulAgentId = 0x0A000005;
    // The OS text is longer than the request field, which keeps only its first 30 bytes.
    snprintf(g_StatusMgr.sOSInfo, sizeof(g_StatusMgr.sOSInfo), "%s",
             "Linux 6.1.0-generic-with-a-very-long-suffix x86_64");
    RemoteCnf().stCommon.ulValue2 = 1u << 3;
    g_StatusMgr.astPlugInStatus[5].ulStatus = PLUGIN_STU_NORMAL;
    // Slot 3 is closed but listed, because the mask requires it; the expected run mask has bit 0
    // and running slot 5 only.
    g_StatusMgr.astPlugInStatus[3].ulStatus = PLUGIN_STU_CLOSED;  // required: still listed
    g_aullMonoMs[0] = 100000;
    g_aullMonoMs[1] = 102501;

    // Old server time, discard 250 % and a configuration update order.
    tHeartBeatRsp stRsp{};
    stRsp.ucActionCnt = 3;
    // A discard of 250 percent is clamped to 100.
    stRsp.astAction[0] = tHbAction{1000, HB_ACT_DIRECT_DISCARD, 250};
    // This action names plugin 1003 rather than the agent, so it has no effect.
    stRsp.astAction[1] = tHbAction{1003, HB_ACT_DIRECT_DISCARD, 7};  // not for the agent
    // The update order sets the pending flag with a due time of g_ulSysTime + 100.
    stRsp.astAction[2] = tHbAction{1000, HB_ACT_UPDT_AGNT_GLOBAL_CNF, 9};
    // This server time is rejected: the clock base is not set and the time offset stays 0.
    stRsp.ulSvrTime = 1429200000;
    const tPeerReq stReq = Heartbeat(stRsp);
    const tHeartBeatReq& stHb = stReq.Rec<tHeartBeatReq>();
    EXPECT_EQ(+stHb.ulAgentId, 0x0A000005u);
    EXPECT_EQ(+stHb.ucOSInfoLen, 30);
    EXPECT_EQ(std::string(stHb.sOSInfo, stHb.ucOSInfoLen), "Linux 6.1.0-generic-with-a-ver");
    EXPECT_EQ(+stHb.ulPlugInMask, 1u << 3);
    EXPECT_EQ(+stHb.ulRunMask, 1u | (1u << 5));
    bool bListed3 = false;
    for (int i = 0; i < stHb.ucPlugInCnt; ++i) bListed3 |= stHb.astPlugIn[i].ulPluginId == 1003;
    EXPECT_TRUE(bListed3);
    EXPECT_GT(+stHb.usCpuCnt, 0);
    EXPECT_GT(+stHb.ullTotalRam, 0u);

    EXPECT_TRUE(DirectDiscard().bActive);
    EXPECT_EQ(DirectDiscard().ulPercent, 100u);
    EXPECT_TRUE(LogHas("unvalid server time: "));
    EXPECT_EQ(g_stClockBase.iCalls, 0);
    EXPECT_EQ(g_StatusMgr.iTimeOffSet, 0);
    EXPECT_TRUE(g_StatusMgr.bGCnfUpdtPending);
    EXPECT_EQ(g_StatusMgr.ulGCnfUpdtTime, g_ulSysTime + 100);

    // A good server time sets the clock base from the halves; no discard
    // order clears the flag but keeps the percentage; a pending update is
    // not moved.
    MarkLog();
    const uint32_t ulDue = g_StatusMgr.ulGCnfUpdtTime;
    tHeartBeatRsp stRsp2{};
    stRsp2.ucActionCnt = 1;
    stRsp2.astAction[0] = tHbAction{1000, HB_ACT_UPDT_AGNT_GLOBAL_CNF, 10};
    stRsp2.ulSvrTime = 1700000100;
    Heartbeat(stRsp2);
    EXPECT_FALSE(DirectDiscard().bActive);
    EXPECT_EQ(DirectDiscard().ulPercent, 100u);
    EXPECT_EQ(g_StatusMgr.iTimeOffSet, 100);
    ASSERT_EQ(g_stClockBase.iCalls, 1);
    EXPECT_EQ(g_stClockBase.ulSvrTime, 1700000100u);
    // The midpoint of 100000 and 102501 ms is 101250 ms after integer division, which is second
    // 101.
    EXPECT_EQ(g_stClockBase.ulMonoSec, 101u);
    EXPECT_EQ(g_stClockBase.ullMonoMs, 101250u);
    // A second update order while one is pending keeps the earlier due time and logs nothing.
    EXPECT_EQ(g_StatusMgr.ulGCnfUpdtTime, ulDue);
    EXPECT_FALSE(LogHas("need update global cnf"));

    // Outside the normal state the update order is ignored with its line.
    g_StatusMgr.ulProcStatus = PROC_STU_LB_OK;
    g_StatusMgr.bGCnfUpdtPending = false;
    Heartbeat(stRsp2);
    EXPECT_TRUE(LogHas("ignore HB_ACT_UPDT_AGNT_GLOBAL_CNF action"));
    EXPECT_FALSE(g_StatusMgr.bGCnfUpdtPending);
}

TEST_F(CnfServiceTest, HeartbeatIsNeverResentAndEndsOnTheThirdTimeout) {
    ASSERT_EQ(CreateInnerMsg(INNER_SVC_HEART_BEAT), 0u);
    tPeerReq stReq;
    ASSERT_TRUE(Expect(801, &stReq));
    // The first two timeouts send nothing again and keep the service alive.
    Timeout();
    Timeout();
    EXPECT_TRUE(NoReq());
    EXPECT_GE(InnerMsgSession(INNER_SVC_HEART_BEAT), 0);
    // The third timeout ends the service with 15010.
    Timeout();
    EXPECT_EQ(InnerMsgSession(INNER_SVC_HEART_BEAT), -1);
    EXPECT_TRUE(LogHas("CHeartBeatService finish . iErrCode: 15010"));
}

}  // namespace
