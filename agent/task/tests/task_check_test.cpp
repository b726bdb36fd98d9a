// The task service's checks of a task request: each refusal is logged with
// its reason, ends the task with 10003 and still leaves the task's summary
// (734) in the operation log; a task that passes runs its first action.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/conn/tests/conn_test_env.h"
#include "agent/conn/inner_svc_msg.h"
#include "agent/report/op_log_records.h"
#include "agent/report/report_send.h"
#include "agent_framework/util/service_factory.h"
#include "agent_framework/appframe/service_manager.h"
#include "agent/task/task_service.h"

using namespace conntest;

namespace {

// The local agent id set for each case; the OtherAgent case expects it in its log line.
constexpr uint32_t kAgentId = 4711;

std::vector<tTaskResultInfo> g_vRecords;

// Replaces the report sender and keeps only operation-log task results, with the task id and
// result turned from network to host order. Returning true tells the caller the send worked.
bool CaptureReport(uint32_t ulCmd, const void* pReq, uint8_t) {
    const auto& stReq = *static_cast<const tDPRpOpLogReq*>(pReq);
    if (ulCmd == CMD_DP_DPT_OP_LOG_REQ && stReq.ulTblId == OPLOG_TBL_TASK_RESULT) {
        tTaskResultInfo st;
        memcpy(&st, stReq.stData.acContent, sizeof(st));
        st.ullTaskId = be64toh(st.ullTaskId);
        st.ulRet = ntohl(st.ulRet);
        g_vRecords.push_back(st);
    }
    return true;
}

#pragma pack(push, 1)
// Packed so the request follows the header directly, where the service reads it.
struct tTaskPkg {
    tTulipHead stHead;
    tTaskReq stReq;
};
#pragma pack(pop)

struct CheckCase {
    const char* pszName;
    uint32_t ulAgentId;
    uint32_t ulPluginId;
    uint8_t ucActionCnt;
    std::string sText;
    int iLen;  // -1: the text's length
    const char* pszLine;
};

// Each case breaks one check and names the log line it expects; TextTooLong's 1024 bytes exceed
// the limit of 1023.
const CheckCase kCases[] = {
    {"OtherAgent", 5, 1000, 1, "sleep", -1, "task ulAgentId[5] != local ulAgentId[4711]"},
    {"PluginBeyond1031", kAgentId, 1032, 1, "sleep", -1, "task unvalid ulPluginId[1032]"},
    {"PluginBelow1000", kAgentId, 999, 1, "sleep", -1, "task unvalid ulPluginId[999]"},
    {"NoActions", kAgentId, 1000, 0, "sleep", -1, "pstAppReq->ucActionCnt == 0"},
    {"EmptyText", kAgentId, 1000, 1, "", 0, "usActionLen[0] unvalid"},
    {"TextTooLong", kAgentId, 1000, 1, std::string(1024, 'a'), -1, "usActionLen[1024] unvalid"},
    {"CountMismatch", kAgentId, 1000, 2, "sleep\nsleep\nsleep", -1,
     "unvalid task. expect num[2], actual num[3]"},
    {"UnknownAction", kAgentId, 1000, 1, "reboot", -1, "ParseTaskDesc fail."},
    // Passes the checks; without the agent's timer base the sleep fails.
    {"Runs", kAgentId, 1000, 1, "sleep -t 10", -1, "add timer failed: -1"},
};

class TaskCheckTest : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(TestDir().empty());  // the connection tests' environment is up
        // The configured agent id is saved here and restored in TearDown, so other tests see it
        // unchanged.
        m_ulSavedId = g_ConfMgr.m_stCnf.ulAgentId;
        g_ConfMgr.m_stCnf.ulAgentId = kAgentId;
        SetReportSender(CaptureReport);
        g_vRecords.clear();
        MarkLog();
    }
    void TearDown() override {
        // Services left waiting, as in the Runs case, are freed before the next case.
        FreeAllService();
        SetReportSender(nullptr);
        g_ConfMgr.m_stCnf.ulAgentId = m_ulSavedId;
    }
    uint32_t m_ulSavedId = 0;
};

TEST_P(TaskCheckTest, RefusesWithItsReasonAndRecordsTheResult) {
    const CheckCase& c = GetParam();
    static tTaskPkg s_stPkg;
    memset(&s_stPkg, 0, sizeof(s_stPkg));
    s_stPkg.stHead.stTulipHead_V0.ulCmd = CMD_TASK_DISPATCH;
    s_stPkg.stHead.stTulipHead_V0.ucReq = PROTO_REQ;
    s_stPkg.stHead.ulLength = sizeof(s_stPkg);
    tTaskReq& st = s_stPkg.stReq;
    // This is 2^32 + 7, so the id needs more than 32 bits; in decimal it is 4294967303, as the
    // Runs case's log line shows.
    st.ullTaskId = 0x100000007ULL;
    st.ulAgentId = c.ulAgentId;
    st.ulPluginId = c.ulPluginId;
    st.ucActionCnt = c.ucActionCnt;
    // An iLen of -1 takes the text's length; EmptyText gives 0 explicitly.
    st.usActionLen = static_cast<uint16_t>(c.iLen < 0 ? c.sText.size() : c.iLen);
    memcpy(st.acActionText, c.sText.data(), std::min(c.sText.size(), sizeof(st.acActionText)));

    SEC::ServiceContext stCtx = {};
    stCtx.iType = SEC::SERVICE_TYPE_INNER;
    stCtx.iSocket = -1;
    stCtx.pPkg = reinterpret_cast<const char*>(&s_stPkg);
    stCtx.iPkgLen = sizeof(s_stPkg);
    // Read before the start, so the case can check that exactly one failure is counted.
    const uint32_t ulFailBefore = g_StatusMgr.stMonitor.ulTaskFail;
    ASSERT_TRUE(SEC::CServiceManager::Instance()->StartService(
        SEC::CImpSvcFactory<CTaskService>::Instance(), &stCtx, nullptr));
    EXPECT_TRUE(LogHas(c.pszLine)) << c.pszLine;
    // Runs passes all checks and fails later, in its sleep action, with 15036.
    if (std::string(c.pszName) == "Runs") {
        // Reported (750 refused here: no link) and out of the running set;
        // the summary follows the report's answer.
        EXPECT_TRUE(
            LogHas("do task action fail. task_id[4294967303], cur_action[0], ulRet[15036]"));
        // The failed action's FinishTask has already taken the id out of the running set.
        EXPECT_FALSE(CTaskService::IsRunning(st.ullTaskId));
        // There is no summary yet, since the report's answer never comes.
        EXPECT_TRUE(g_vRecords.empty());
        return;
    }
    EXPECT_TRUE(LogHas("call IsValidTask fail. return false"));
    ASSERT_EQ(g_vRecords.size(), 1u);
    EXPECT_EQ(uint64_t{g_vRecords[0].ullTaskId}, 0x100000007ULL);
    // The refusal reaches the summary as result 10003 with its error text.
    EXPECT_EQ(uint32_t{g_vRecords[0].ulRet}, 10003u);
    EXPECT_STREQ(g_vRecords[0].szErrMsg, "unvalid task");
    EXPECT_EQ(g_StatusMgr.stMonitor.ulTaskFail, ulFailBefore + 1);
    EXPECT_FALSE(CTaskService::IsRunning(st.ullTaskId));
}

// Each instance is named after its case's pszName.
INSTANTIATE_TEST_SUITE_P(Requests, TaskCheckTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
