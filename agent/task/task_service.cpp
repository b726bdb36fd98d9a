/*
 * Runs one task request from the server as a service on the framework's state machine. OnStart
 * checks and parses the request (CheckAndParse, ParseTaskDesc), answers at once with SendRsp, then
 * ExecTask and RunActions call the actions in order. An action that must wait switches the service
 * into a wait state, and ProcAction, OnTimeout or TaskTimerFired later re-enter ExecTask at the
 * same action. FinishTask sends the state report and waits in APP_STAT_TASK_RPT for its answer;
 * OnFinish writes the summary to the operation log. A process-wide set of running task ids refuses
 * a second task whose id is already running.
 */
#include "task_service.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "agent/conn/conn_deps.h"
#include "agent/report/op_log.h"
#include "agent/report/report_send.h"
#include "agent_framework/util/service_factory.h"
#include "agent_framework/appframe/service_manager.h"
#include "agent/timer_wheel.h"

SA_REGISTER_SERVICE(CTaskService, SVC_TASK);

namespace {

// The ids of the tasks executing now; a second task of the same id is
// refused until the first is reported or abandoned.
std::unordered_set<uint64_t>& RunningTasks() {
    // A function-local static, so the set is built on first use and shared by every task service.
    static std::unordered_set<uint64_t> s_set;
    return s_set;
}

// The error text of a result as reports carry it: at most 15 characters and
// a NUL in 16 bytes; the length says how long the full text is, at most 16.
uint8_t PutErrText(uint32_t ulRet, char* pszDst) {
    const char* pszText = GetErrMsg(ulRet);
    memset(pszDst, 0, 16);
    strncpy(pszDst, pszText, 15);
    // For example, a 12-character text is copied whole and gives 12; a 20-character one keeps 15
    // characters and gives 16.
    return static_cast<uint8_t>(std::min<size_t>(strlen(pszText), 16));
}

#pragma pack(push, 1)
// Packed so the header, the common answer head and the task answer lie back to back, the layout
// SendRsp sends as one message.
struct tTaskAnswer {
    tTulipHead stHead;
    tTulipCommRspHead stComm;
    tTaskRsp stRsp;
};
#pragma pack(pop)

}  // namespace

void TaskTimerFired(uint32_t ulSessId) {
    SEC::CServiceManager* pMgr = SEC::CServiceManager::Instance();
    auto* pService = dynamic_cast<CTaskService*>(pMgr->GetService(static_cast<int>(ulSessId)));
    // A timer that fires after the service moved on or was freed finds no service in the timer
    // state, and the call only logs.
    if (pService == nullptr || pService->GetStat() != APP_STAT_TASK_TIMER) {
        AGENT_LOG(ERR, "task timer of sess_id[%u] finds no waiting task", ulSessId);
        return;
    }
    pMgr->RunService(static_cast<int>(ulSessId));
}

bool CTaskService::IsRunning(uint64_t ullTaskId) {
    return RunningTasks().count(ullTaskId) != 0;
}

void CTaskService::SetRunning(bool bRunning) {
    // The early return keeps inserts and erases paired, so repeated calls from ExecTask change
    // nothing, and a service that never inserted never erases another service's id.
    if (bRunning == m_bRunning)
        return;
    m_bRunning = bRunning;
    const uint64_t ullId = Req().ullTaskId;  // a copy: the record is packed
    if (bRunning)
        RunningTasks().insert(ullId);
    else
        RunningTasks().erase(ullId);
}

bool CTaskService::OnSubInit(SEC::ServiceContext*) {
    AGENT_LOG(TRACE, "OnInit");
    m_pstTask.reset(new (std::nothrow) tTaskState());
    return m_pstTask != nullptr;
}

const tTaskReq& CTaskService::Req() const {
    return *reinterpret_cast<const tTaskReq*>(m_pPkg.get() + sizeof(tTulipHead));
}

bool CTaskService::CheckAndParse() {
    const tTaskReq& stReq = Req();
    const auto ullId = static_cast<unsigned long long>(stReq.ullTaskId);
    if (IsRunning(stReq.ullTaskId)) {
        AGENT_LOG(ERR, "task_id[%u] is running", static_cast<uint32_t>(stReq.ullTaskId));
        return false;
    }
    if (stReq.ulAgentId != g_ConfMgr.m_stCnf.ulAgentId) {
        AGENT_LOG(ERR, "task ulAgentId[%u] != local ulAgentId[%u]", stReq.ulAgentId,
                  g_ConfMgr.m_stCnf.ulAgentId);
        return false;
    }
    // Unsigned subtraction folds both bounds into one test: a plugin id of 999 wraps to a huge
    // value and is refused like 1032.
    if (stReq.ulPluginId - PLUGIN_ID_1000_AGENT_BASE > MAX_PLUGIN_NUM - 1) {
        AGENT_LOG(ERR, "task unvalid ulPluginId[%u]", stReq.ulPluginId);
        return false;
    }
    if (stReq.ucActionCnt == 0) {
        AGENT_LOG(ERR, "task_id[%llu], pstAppReq->ucActionCnt == 0", ullId);
        return false;
    }
    // The bound keeps the text and its NUL within szText's MAX_TASK_DESC_LEN + 1 bytes.
    if (stReq.usActionLen == 0 || stReq.usActionLen > MAX_TASK_DESC_LEN) {
        AGENT_LOG(ERR, "task_id[%llu], usActionLen[%u] unvalid", ullId,
                  static_cast<unsigned>(stReq.usActionLen));
        return false;
    }
    tTaskState& st = *m_pstTask;
    memcpy(st.szText, stReq.acActionText, stReq.usActionLen);
    st.szText[stReq.usActionLen] = '\0';
    // szDesc keeps the unsplit text because ParseTaskDesc overwrites separators with NULs;
    // OnFinish puts this copy into the summary.
    memcpy(st.szDesc, st.szText, sizeof(st.szDesc));
    AGENT_LOG(WARN, "task_id[%llu], ucActionCnt[%u], usActionLen[%u],task action: \n%s", ullId,
              static_cast<unsigned>(stReq.ucActionCnt), static_cast<unsigned>(stReq.usActionLen),
              st.szDesc);
    if (!ParseTaskDesc(st.szText, stReq.usActionLen, &st.stDesc)) {
        AGENT_LOG(ERR, "task_id[%llu], ParseTaskDesc fail.", ullId);
        return false;
    }
    // The request's declared count must equal the lines actually parsed: "sleep\nsleep\nsleep"
    // declared as 2 is refused.
    if (st.stDesc.ucActionCnt != stReq.ucActionCnt) {
        AGENT_LOG(ERR, "task_id[%llu], unvalid task. expect num[%u], actual num[%u]", ullId,
                  static_cast<unsigned>(stReq.ucActionCnt),
                  static_cast<unsigned>(st.stDesc.ucActionCnt));
        return false;
    }
    return true;
}

int CTaskService::OnStart() {
    if (!m_pPkg) {
        SEC::LogAssertFailed(__FILE_NAME__, __LINE__, __func__, "m_pstOrigReq != NULL");
        return static_cast<int>(AG_RT_INTERNAL_ERR);
    }
    tTaskDesc& stDesc = m_pstTask->stDesc;
    // Status, result and times are set before the checks, so a refused task still has a complete
    // state for its summary.
    stDesc.ucStatus = TASK_STATUS_RUN_BASE;
    stDesc.ucCurAction = 0;
    stDesc.ulRet = AG_RT_OK;
    stDesc.ulStartTime = stDesc.ulEndTime = g_ulSysTime;
    if (!CheckAndParse()) {
        AGENT_LOG(ERR, "call IsValidTask fail. return false");
        // The immediate answer carries the error text, and ulRet records the refusal for the
        // task's later reporting.
        SendRsp(AG_RT_UNVALID_TASK);
        stDesc.ulRet = AG_RT_UNVALID_TASK;
        return static_cast<int>(AG_RT_UNVALID_TASK);
    }
    SendRsp(AG_RT_OK);
    return ExecTask(nullptr);
}

void CTaskService::SendRsp(uint32_t ulRet) {
    // One static buffer is reused for every answer and zeroed first, so no field of an earlier
    // answer remains.
    static tTaskAnswer s_stAnswer;
    memset(&s_stAnswer, 0, sizeof(s_stAnswer));
    s_stAnswer.stHead = *PkgHead();
    s_stAnswer.stHead.stTulipHead_V0.ucReq = PROTO_RSP;
    s_stAnswer.stHead.ulLength = sizeof(s_stAnswer);
    s_stAnswer.stComm.ulRet = ulRet;
    if (ulRet == AG_RT_OK) {
        // The answer carries the request's task id, agent id and plugin id in
        // the record's three fields, as the servers read it.
        const tTaskReq& stReq = Req();
        s_stAnswer.stRsp.ullTaskId = stReq.ullTaskId;
        s_stAnswer.stRsp.ulStatus = stReq.ulAgentId;
        s_stAnswer.stRsp.ulRet = stReq.ulPluginId;
    } else {
        snprintf(s_stAnswer.stComm.szErrMsg, sizeof(s_stAnswer.stComm.szErrMsg), "%s",
                 GetErrMsg(ulRet));
    }
    const uint32_t ulSent = CNetMgr::SendMsg2Conn(m_stSvcContext.iSocket, &s_stAnswer.stHead);
    AGENT_ASSERT(0 == ulSent);
}

int CTaskService::ExecTask(const char* pRsp) {
    tTaskDesc& stDesc = m_pstTask->stDesc;
    const auto ullId = static_cast<unsigned long long>(Req().ullTaskId);
    SetRunning(true);
    // A failure recorded earlier skips the actions and goes straight to the report.
    if (stDesc.ulRet != AG_RT_OK) {
        AGENT_LOG(ERR, "ExecTask fail. task_id[%llu], ulRet", ullId);
        return FinishTask();
    }
    // Any running status, from RUN_BASE up to RUN_LAST, resumes the actions at ucCurAction.
    if (stDesc.ucStatus >= TASK_STATUS_RUN_BASE && stDesc.ucStatus <= TASK_STATUS_RUN_LAST)
        return RunActions(pRsp);
    if (stDesc.ucStatus == TASK_STATUS_DONE)
        return FinishTask();
    // Any other status has nothing left to run, so the id leaves the running set.
    SetRunning(false);
    return 0;
}

int CTaskService::RunActions(const char* pRsp) {
    tTaskDesc& stDesc = m_pstTask->stDesc;
    const auto ullId = static_cast<unsigned long long>(Req().ullTaskId);
    // The loop starts at ucCurAction rather than 0, so after a wait the action that waited is
    // called again, now with the answer in pRsp.
    for (; stDesc.ucCurAction < stDesc.ucActionCnt; ++stDesc.ucCurAction) {
        const uint32_t ulCur = stDesc.ucCurAction;
        // For example, the third action (index 2) sets status 34.
        stDesc.ucStatus = static_cast<uint8_t>(TASK_STATUS_RUN_BASE + ulCur);
        tTaskActionEntry& stEntry = stDesc.astAction[ulCur];
        tTaskSvcContext stCtx = {&m_pstTask->stWork, &m_stApiCtx, GetSessId(),   GetStat(),
                                 Req().ullTaskId,    pRsp,        &m_ullTimerId, Req().ulPluginId};
        pRsp = nullptr;  // an answer belongs to the action that waited for it
        stDesc.ulRet = stEntry.pAction->DoAction(&stEntry, &stCtx);
        if (stDesc.ulRet != AG_RT_OK) {
            AGENT_LOG(ERR, "do task action fail. task_id[%llu], cur_action[%u], ulRet[%u]", ullId,
                      ulCur, stDesc.ulRet);
            return FinishTask();
        }
        // Returning before the increment leaves ucCurAction on the waiting action; the action
        // fills stCtx.ulSvcState with the state to wait in.
        if (stEntry.ucState == TASK_ACTION_WAITING) {
            Go2Stat(stCtx.ulSvcState, "stTaskSvcContext.ulSvcState");
            return 0;
        }
        if (stEntry.ucState != TASK_ACTION_FINISHED) {
            AGENT_LOG(ERR, "unexecpt status. task_id[%llu], cur_action[%u], ucState[%u]", ullId,
                      ulCur, static_cast<unsigned>(stEntry.ucState));
            stDesc.ulRet = AG_RT_INTERNAL_ERR;
            return FinishTask();
        }
        AGENT_LOG(DBG, "task_id[%llu], fin cur_action[%u]", ullId, ulCur);
        // Resetting the timeout count after each finished action makes the timeout limits apply to
        // each wait separately.
        m_ulNetOTCnt = 0;
    }
    AGENT_LOG(INFO, "task execute suc. task_id[%llu]", ullId);
    stDesc.ucStatus = TASK_STATUS_DONE;
    return FinishTask();
}

int CTaskService::FinishTask() {
    tTaskDesc& stDesc = m_pstTask->stDesc;
    const tTaskReq& stReq = Req();
    stDesc.ulEndTime = g_ulSysTime;
    // The state report carries the final status, the result code and up to 15 characters of its
    // error text.
    tTaskRptStateReq stRpt = {};
    stRpt.ulAgentId = stReq.ulAgentId;
    stRpt.ulPluginId = stReq.ulPluginId;
    stRpt.ullTaskId = stReq.ullTaskId;
    stRpt.ucState = stDesc.ucStatus;
    stRpt.ulRet = stDesc.ulRet;
    stRpt.ucMsgLen = PutErrText(stDesc.ulRet, stRpt.acMsg);
    SendReqBody(CMD_TASK_AGT_RPT_STATE, &stRpt);
    // The id leaves the running set once the report is sent, before its answer arrives, so the
    // same task id may be dispatched again while this service waits.
    SetRunning(false);
    Go2Stat(APP_STAT_TASK_RPT, "APP_STAT_TASK_RPT");
    return 0;
}

int CTaskService::ResumeOnAnswer(uint32_t ulCmd, const char* pszCmd, bool bAnyResult,
                                 bool bResetCnt) {
    int iResult = 0;
    char* pRsp = nullptr;
    // When QueryResult fails, the service stays in its state and 0 is returned.
    if (!QueryResult(static_cast<int>(ulCmd), &iResult, &pRsp)) {
        AGENT_LOG(ERR, "QueryCommonResult %s failed", pszCmd);
        return 0;
    }
    // With bAnyResult, used for uploads, a nonzero result is still handed to the waiting action
    // through pRsp instead of ending the task.
    if (iResult != 0 && !bAnyResult) {
        AGENT_LOG(ERR, "QueryCommonResult CMD_FILE_SVR_DWL_FILE fail, iResult[%d] != 0. ", iResult);
        m_pstTask->stDesc.ulRet = static_cast<uint32_t>(iResult);
        return FinishTask();
    }
    // Download and upload answers reset the timeout count; the plugin-info answer does not.
    if (bResetCnt)
        m_ulNetOTCnt = 0;
    return ExecTask(pRsp);
}

int CTaskService::ProcAction() {
    const int iStat = GetStat();
    AGENT_LOG(TRACE, "Stat: %u", static_cast<unsigned>(iStat));
    switch (iStat) {
        case APP_STAT_TASK_RPT: {
            int iResult = 0;
            char* pRsp = nullptr;
            if (!QueryResult(CMD_TASK_AGT_RPT_STATE, &iResult, &pRsp)) {
                AGENT_LOG(ERR, "QueryCommonResult CMD_TASK_AGT_RPT_STATE failed");
                return 0;
            }
            if (iResult != 0)
                AGENT_LOG(ERR,
                          "QueryCommonResult CMD_TASK_AGT_RPT_STATE failed fail, iResult[%d] != "
                          "0. ",
                          iResult);
            // The report's answer, good or bad, ends the service with its result code.
            Finish(iResult);
            return 0;
        }
        case APP_STAT_TASK_DOWNLOAD:
            return ResumeOnAnswer(CMD_FILE_SVR_DWL_FILE, "CMD_FILE_SVR_DWL_FILE", false, true);
        case APP_STAT_TASK_PLUGIN_INFO:
            return ResumeOnAnswer(CMD_ACNF_UPDT_PLUGIN_INFO, "CMD_ACNF_UPDT_PLUGIN_INFO", false,
                                  false);
        // TaskTimerFired runs the service only in this state; ExecTask then re-enters the sleeping
        // action with no answer.
        case APP_STAT_TASK_TIMER:
            return ExecTask(nullptr);
        case APP_STAT_TASK_UPLOAD:
            return ResumeOnAnswer(CMD_FILE_SVR_UPL_FILE, "CMD_FILE_SVR_UPL_FILE", true, true);
        default:
            return -1;
    }
}

void CTaskService::OnTimeout() {
    const int iStat = GetStat();
    const tTaskDesc& stDesc = m_pstTask->stDesc;
    const auto ullId = static_cast<unsigned long long>(Req().ullTaskId);
    AGENT_LOG(TRACE, "OnTimeout, task_id: %llu,  stat: %u, m_ulNetOTCnt=%u", ullId,
              static_cast<unsigned>(iStat), m_ulNetOTCnt);
    if (m_bSendSucc)
        ++g_StatusMgr.stMonitor.ulNetTimeOut;
    ++m_ulNetOTCnt;
    // Transfer and timer waits are exempt from the limit of 10. Downloads and uploads have their
    // own limit of 150, and the timer state has none.
    const bool bTransfer = iStat == APP_STAT_TASK_DOWNLOAD || iStat == APP_STAT_TASK_TIMER ||
                           iStat == APP_STAT_TASK_UPLOAD;
    if (!bTransfer && m_ulNetOTCnt > NET_TIMEOUT_LIMIT) {
        AGENT_LOG(ERR, "task_id[%llu], net time out over 10", ullId);
        m_pstTask->stDesc.ulRet = AG_RT_TIMEOUT;
        Finish(AG_RT_TIMEOUT);
        return;
    }
    if ((iStat == APP_STAT_TASK_DOWNLOAD || iStat == APP_STAT_TASK_UPLOAD) &&
        m_ulNetOTCnt > TRANSFER_TIMEOUT_LIMIT) {
        AGENT_LOG(ERR, "task_id[%llu], APP_STAT_DOWNLOAD time out over %u times", ullId,
                  m_ulNetOTCnt);
        m_pstTask->stDesc.ulRet = AG_RT_TIMEOUT;
        Finish(AG_RT_TIMEOUT);
        return;
    }
    if (!bTransfer)
        RecFailEvent();
    // In the report state, with the task already done or failed, the report's answer is given up
    // on and the service ends.
    if (iStat == APP_STAT_TASK_RPT &&
        (stDesc.ucStatus == TASK_STATUS_DONE || stDesc.ulRet != AG_RT_OK)) {
        Finish(AG_RT_TIMEOUT);
        return;
    }
    // Otherwise ExecTask runs again, so a running action is called once more after a timeout. The
    // timer state only waits for its timer, and a nonzero result ends the service.
    if (iStat != APP_STAT_TASK_TIMER) {
        const int iRet = ExecTask(nullptr);
        if (iRet != 0)
            Finish(iRet);
    }
}

void CTaskService::OnFinish(int iErrCode) {
    AGENT_LOG(TRACE, "OnFinish: %d", iErrCode);
    // Any pending task timer is deleted on every finish, whatever the reason.
    if (m_ullTimerId != 0)
        DelTimer(m_ullTimerId);
    m_ullTimerId = 0;
    // A service that never got its packet or its state block has nothing to record.
    if (!m_pPkg || !m_pstTask)
        return;
    const tTaskDesc& stDesc = m_pstTask->stDesc;
    const tTaskReq& stReq = Req();
    // The id leaves the running set here too, which covers endings by timeout that skip
    // FinishTask.
    SetRunning(false);
    // A task counts as failed once: when it ends with an error code, or when it ends cleanly
    // without reaching DONE with result 0.
    if (iErrCode != 0) {
        AGENT_LOG(ERR, "task_id[%llu] finish. status[%u], ulRet[%u], iErrCode[%d]",
                  static_cast<unsigned long long>(stReq.ullTaskId),
                  static_cast<unsigned>(stDesc.ucStatus), stDesc.ulRet, iErrCode);
        ++g_StatusMgr.stMonitor.ulTaskFail;
    } else if (stDesc.ucStatus != TASK_STATUS_DONE || stDesc.ulRet != AG_RT_OK) {
        ++g_StatusMgr.stMonitor.ulTaskFail;
    }
    tTaskResultInfo stInfo = {};
    stInfo.ulAgentId = ReportAgentId();
    stInfo.ullTaskId = stReq.ullTaskId;
    // The summary always names the agent's base plugin id, not the request's.
    stInfo.ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
    stInfo.ucStatus = stDesc.ucStatus;
    stInfo.ulRet = stDesc.ulRet;
    stInfo.ulStartTime = stDesc.ulStartTime;
    stInfo.ulEndTime = stDesc.ulEndTime;
    PutErrText(stDesc.ulRet, stInfo.szErrMsg);
    // htonl turns the address from ReportLocalIp into the network order inet_ntop reads.
    const in_addr stIp = {htonl(ReportLocalIp())};
    inet_ntop(AF_INET, &stIp, stInfo.szLocalIp, sizeof(stInfo.szLocalIp));
    // The record's field is shorter than a task's text: the text is cut.
    const size_t ulDesc = strnlen(m_pstTask->szDesc, sizeof(stInfo.szDesc) - 1);
    memcpy(stInfo.szDesc, m_pstTask->szDesc, ulDesc);
    stInfo.szDesc[ulDesc] = '\0';
    if (!COpLogMgr::Instance().SendOpLogTaskResult(stInfo))
        AGENT_LOG(ERR, "DirectSendReq fail.");
}
