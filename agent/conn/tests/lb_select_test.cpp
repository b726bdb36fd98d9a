// Connection bring-up: the select service and the list refresh, driven by
// the scripted server over the real link.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "agent/route/conn_list_file.h"
#include "svc_fixture.h"

using namespace conntest;

namespace {

class LBSelectTest : public ServiceTest {
protected:
    // New select service on a fresh link, up to the answered key exchange.
    void StartAndExchangeKey() {
        // The select duty starts from the selecting state.
        g_StatusMgr.ulProcStatus = PROC_STU_LB_SELECTING;
        ASSERT_EQ(CreateInnerMsg(INNER_SVC_LB_SELECT), 0u);
        EXPECT_TRUE(NoReq(20)) << "nothing is sent before the link event";
        // Running the duty stands in for the link event and starts the key exchange.
        ASSERT_EQ(RunInnerMsg(INNER_SVC_LB_SELECT), 0u);
        tPeerReq stReq;
        ASSERT_TRUE(Expect(201, &stReq));
        EXPECT_EQ(+stReq.stHead.stTulipHead_V0.ucEncrypt, 0);
        AnswerKey(stReq);
        EXPECT_TRUE(g_StatusMgr.bSKeyOk);
    }
    // A select service that got its configuration and was sent to another
    // master, on its next link: key answered, 202 asked. bListKnown is the
    // connection-list flag the next link starts with.
    void ReachLoadStatus(bool bListKnown, tPeerReq* pstReq) {
        StartAndExchangeKey();
        ASSERT_TRUE(Expect(401, pstReq));
        tGetOrigCnfRsp stOrig{OrigCnf(0x0A000005)};
        ASSERT_TRUE(Respond(*pstReq, 0, &stOrig));
        ASSERT_TRUE(Expect(501, pstReq));
        const tRMAgentGetConnRsp stList = ConnList(0x7F000009, 9988);
        ASSERT_TRUE(Respond(*pstReq, 0, &stList));
        ASSERT_TRUE(PeerClosed());
        ASSERT_TRUE(Restart());
        // Set after Restart and before the run, so the new link starts with the chosen flag.
        g_StatusMgr.bGetConnIPList = bListKnown;
        ASSERT_EQ(RunInnerMsg(INNER_SVC_LB_SELECT), 0u);
        ASSERT_TRUE(Expect(201, pstReq));
        AnswerKey(*pstReq);
        ASSERT_TRUE(Expect(202, pstReq));
    }
    std::string ReadConf() {
        std::ifstream in(g_ConfMgr.m_stCnf.szCnfFileName);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(LBSelectTest, FirstBringUpKeepsTheMasterOrClosesForABetterOne) {
    for (bool bMasterHere : {true, false}) {
        SCOPED_TRACE(bMasterHere ? "master is current" : "master elsewhere");
        // Agent id 0 means the id must come from the 401 answer.
        g_ConfMgr.m_stCnf.ulAgentId = 0;
        g_ConfMgr.m_stTmpCnf.stCurConn = tCurConn{0x7F000001, m_usPort};
        StartAndExchangeKey();
        tPeerReq stReq;
        ASSERT_TRUE(Expect(401, &stReq));
        EXPECT_EQ(+stReq.stHead.stTulipHead_V0.ucEncrypt, 1);
        tGetOrigCnfRsp stOrig{OrigCnf(0x0A000005)};
        ASSERT_TRUE(Respond(stReq, 0, &stOrig));
        EXPECT_EQ(g_ConfMgr.m_stCnf.ulAgentId, 0x0A000005u);
        // 0x0A000005 is 167772165 in decimal, as the configuration file stores it.
        EXPECT_NE(ReadConf().find("ulAgentId\t\t167772165\n"), std::string::npos);
        EXPECT_STREQ(g_ConfMgr.m_stCnf.szConnIpList, "127.0.0.2,127.0.0.3");

        ASSERT_TRUE(Expect(501, &stReq));
        EXPECT_EQ(+stReq.Rec<tRMAgentGetConnReq>().ulAgentId, 0x0A000005u);
        const tRMAgentGetConnRsp stList =
            bMasterHere ? ConnList(0x7F000001, m_usPort) : ConnList(0x7F000009, 9988);
        ASSERT_TRUE(Respond(stReq, 0, &stList));
        struct stat st = {};
        ASSERT_EQ(stat(g_ConfMgr.Paths().szRequestConnSetFile, &st), 0);
        // The list file is written at its fixed size.
        EXPECT_EQ(st.st_size, CONN_LIST_FILE_SIZE);
        EXPECT_TRUE(g_StatusMgr.bGetConnIPList);
        if (bMasterHere) {
            EXPECT_EQ(g_StatusMgr.ulProcStatus, PROC_STU_LB_OK);
            EXPECT_EQ(InnerMsgSession(INNER_SVC_LB_SELECT), -1);
            EXPECT_TRUE(LogHas("now is using master addres 127.0.0.1"));
        } else {
            EXPECT_TRUE(PeerClosed());
            EXPECT_EQ(g_StatusMgr.ulProcStatus, PROC_STU_LB_SELECTING);
            EXPECT_GE(InnerMsgSession(INNER_SVC_LB_SELECT), 0) << "waits for the next link";
            // The close is recorded once for the current address and the first take consumes it.
            EXPECT_TRUE(TakeVoluntaryClose(0x7F000001, m_usPort));
            EXPECT_FALSE(TakeVoluntaryClose(0x7F000001, m_usPort));
        }
        // Between passes the duty is freed and the link restarted, so the second pass starts
        // clean.
        FreeAllService();
        ASSERT_TRUE(Restart());
    }
}

TEST_F(LBSelectTest, SixLoadStatusTimeoutsCloseTheLinkAndRestartTheCount) {
    g_ConfMgr.m_stCnf.ulAgentId = 0x0A000005;
    tPeerReq stReq;
    ReachLoadStatus(true, &stReq);
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 1; i <= 5; ++i) {
        Timeout();
        ASSERT_TRUE(Expect(202, &stReq)) << "timeout " << i;
    }
    // The sixth timeout passes the limit of five: it logs and closes instead of asking again.
    Timeout();
    EXPECT_TRUE(LogHas("LB_STAT_GET_LB_STATUS time out > 5."));
    EXPECT_TRUE(PeerClosed());
    EXPECT_FALSE(g_StatusMgr.bConnConnected);

    // The next link starts at the key exchange; five more timeouts do not close.
    ASSERT_TRUE(Restart());
    ASSERT_EQ(RunInnerMsg(INNER_SVC_LB_SELECT), 0u);
    ASSERT_TRUE(Expect(201, &stReq));
    AnswerKey(stReq);
    ASSERT_TRUE(Expect(202, &stReq));
    // Only lines after this mark count, so the check below sees this link's timeouts alone.
    MarkLog();
    for (int i = 1; i <= 5; ++i) {
        Timeout();
        ASSERT_TRUE(Expect(202, &stReq)) << "timeout " << i;
    }
    EXPECT_FALSE(LogHas("time out > 5."));
}

TEST_F(LBSelectTest, LoadStatusDecidesBetweenFinishConfigurationAndNextServer) {
    g_ConfMgr.m_stCnf.ulAgentId = 0x0A000005;
    struct {
        int32_t iStatus;
        bool bListKnown;
        uint32_t ulNextCmd;  // 0: finished
    } astCases[] = {
        {0, false, 501}, {0, true, 0}, {3, false, 501}, {7, true, 501}, {-1, true, 501}};
    for (const auto& stCase : astCases) {
        SCOPED_TRACE(stCase.iStatus);
        tPeerReq stReq;
        ReachLoadStatus(stCase.bListKnown, &stReq);
        ASSERT_FALSE(HasFatalFailure());
        // -1 becomes 4294967295 through the cast, so it is not zero.
        const tGetLBStatusRsp stLoad{static_cast<uint32_t>(stCase.iStatus)};
        ASSERT_TRUE(Respond(stReq, 0, &stLoad));
        if (stCase.ulNextCmd == 0) {
            EXPECT_EQ(g_StatusMgr.ulProcStatus, PROC_STU_LB_OK);
        } else {
            // The private route has no candidates: the current one is the last.
            ASSERT_TRUE(Expect(stCase.ulNextCmd, &stReq));
        }
        FreeAllService();
        ASSERT_TRUE(Restart());
    }
}

TEST_F(LBSelectTest, RefusedRegistrationIsAskedAgainAtMostEvery600Seconds) {
    StartAndExchangeKey();
    tPeerReq stReq;
    ASSERT_TRUE(Expect(401, &stReq));
    ASSERT_TRUE(Respond(stReq, 40010));
    // The first timeout after a refusal asks again at once.
    Timeout();
    ASSERT_TRUE(Expect(401, &stReq)) << "the first timeout asks again";
    ASSERT_TRUE(Respond(stReq, 40010));
    // 599 s is one below the 600 s spacing, so no request goes out.
    g_ulSysTime += 599;
    Timeout();
    EXPECT_TRUE(NoReq());
    // The 600th second reaches the spacing and the registration is asked again.
    g_ulSysTime += 1;
    Timeout();
    ASSERT_TRUE(Expect(401, &stReq));
    tGetOrigCnfRsp stOrig{OrigCnf(0x0A000006)};
    ASSERT_TRUE(Respond(stReq, 0, &stOrig));
    ASSERT_TRUE(Expect(501, &stReq));
    // Three silent 501 timeouts keep the current server.
    Timeout();
    ASSERT_TRUE(Expect(501, &stReq));
    Timeout();
    ASSERT_TRUE(Expect(501, &stReq));
    Timeout();
    // The third timeout passes the limit of two.
    EXPECT_TRUE(LogHas("LB_STAT_LB_SELECT time out > 2."));
    EXPECT_EQ(g_StatusMgr.ulProcStatus, PROC_STU_LB_OK);
    EXPECT_EQ(InnerMsgSession(INNER_SVC_LB_SELECT), -1);
}

}  // namespace
