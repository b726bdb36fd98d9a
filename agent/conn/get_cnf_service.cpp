/*
 * Fetches the remote configuration as an inner service: OnStart sends the get-conf request and
 * enters the waiting state, ProcAction takes the matching answer and stores it, and OnTimeout
 * resends until a limit. OnFinish starts the plugins, sends the start log and switches the agent
 * to normal status only on success, and ends the inner message on every outcome.
 */
#include "get_cnf_service.h"

#include "conn_deps.h"
#include "conn_hooks.h"
#include "conn_state.h"
#include "inner_svc_msg.h"
#include "remote_cnf_apply.h"
#include "agent_framework/util/service_factory.h"

SA_REGISTER_SERVICE(CGetCnfService, INNER_SVC_GET_CNF);

namespace {
constexpr int GET_CNF_TIMEOUT_LIMIT = 2;
}

void StoreRemoteCnf(const tGetCnfRsp& stRsp) {
    tRemoteCnf& stRemote = RemoteCnf();
    stRemote.stCommon = stRsp.stCommon;
    stRemote.stDRpCnf = stRsp.stDataTypeList;
    stRemote.ulGlobalCnfVer = stRsp.ulGlobalCnfVer;
    // The record is copied into RemoteCnf before the task list is handed on, so the hook receives
    // the stored copy rather than the response packet.
    StorePluginTable(stRsp.stPlugInList, false);
    ConnHooks().pfnSetSchedTasks(stRemote.stDRpCnf);
    TakeIdcZone(stRsp.stCommon);
}

bool CGetCnfService::OnSubInit(SEC::ServiceContext*) {
    AGENT_LOG(TRACE, "OnSubInit");
    m_iValue = 0;  // timeouts
    return true;
}

int CGetCnfService::OnStart() {
    AGENT_LOG(TRACE, "OnStart");
    SendAppReq(CMD_ACNF_GET_CONF);
    Go2Stat(APP_STAT_GET_CNF, "APP_STAT_GET_CNF");
    return 0;
}

int CGetCnfService::ProcAction() {
    if (GetStat() != APP_STAT_GET_CNF)
        return -1;
    int iResult = 0;
    char* pRsp = nullptr;
    if (!QueryResult(CMD_ACNF_GET_CONF, &iResult, &pRsp)) {
        AGENT_LOG(ERR, "CGetCnfService failed");
        // Returning 0 leaves the service in its state without finishing, since the parsed response
        // is not the answer to this request.
        return 0;
    }
    const tGetCnfRsp* pstRsp = RspRecord<tGetCnfRsp>(pRsp);
    if (iResult != 0 || pstRsp == nullptr) {
        AGENT_LOG(ERR, "CGetCnfService fail, iResult[%d] != 0", iResult);
        // A zero result without a record still fails, with AG_RT_INTERNAL_ERR.
        return iResult != 0 ? iResult : static_cast<int>(AG_RT_INTERNAL_ERR);
    }
    StoreRemoteCnf(*pstRsp);
    Finish(AG_RT_OK);
    return 0;
}

void CGetCnfService::OnTimeout() {
    AGENT_LOG(TRACE, "OnTimeout, stat: %u", static_cast<unsigned>(GetStat()));
    if (m_bSendSucc)
        ++g_StatusMgr.stMonitor.ulNetTimeOut;
    // m_iValue counts timeouts from 0: timeouts one to three resend the request, and the fourth
    // sees 3 > 2 and finishes with AG_RT_TIMEOUT.
    if (m_iValue++ > GET_CNF_TIMEOUT_LIMIT) {
        Finish(AG_RT_TIMEOUT);
        return;
    }
    if (GetStat() == APP_STAT_GET_CNF) {
        RecFailEvent();
        SendAppReq(CMD_ACNF_GET_CONF);
    }
}

void CGetCnfService::OnFinish(int iErrCode) {
    AGENT_LOG(TRACE, "OnFinish: %d", iErrCode);
    if (iErrCode != 0) {
        AGENT_LOG(ERR, "unexpected err. iErrCode: %d", iErrCode);
    } else {
        const tConnHooks& stHooks = ConnHooks();
        const uint32_t ulRet = stHooks.pfnCreatePlugInProc();
        if (ulRet != 0)
            AGENT_LOG(WARN, "unexpected err. ulRet: %u", ulRet);
        tTmpCnf& stTmp = g_ConfMgr.m_stTmpCnf;
        stHooks.pfnSendOpLogStartInfo(g_ConfMgr.m_stCnf.ulAgentId, g_ulSysTime,
                                      PLUGIN_ID_1000_AGENT_BASE, 1, stHooks.ulAgentVersion,
                                      stTmp.ulAgentLastQuitRsn);
        // The quit reason is cleared and the file rewritten only when one was set, after it has
        // already gone into the start log.
        if (stTmp.ulAgentLastQuitRsn != 0) {
            stTmp.ulAgentLastQuitRsn = 0;
            g_ConfMgr.WriteTmpCnfFile();
        }
        AGENT_LOG(WARN, "agent ulProcStatus turn from %u to %u(%s)", g_StatusMgr.ulProcStatus,
                  static_cast<unsigned>(PROC_STU_NORMAL), "PROC_STU_NORMAL");
        g_StatusMgr.ulProcStatus = PROC_STU_NORMAL;
        g_StatusMgr.bHasGetCnf = true;
    }
    FinInnerMsg(INNER_SVC_GET_CNF);
}
