/*
 * Re-reads the initial configuration and then the remote configuration during normal operation,
 * and merges only what changed into the stored remote configuration. OnStart sends
 * CMD_ACNF_GET_ORIG_CONF and enters APP_STAT_GET_ORIG_CNF. ProcAction sends each answer to the
 * handler for the current state. OnOrigCnfRsp applies the agent id and calls RequestCnf, which
 * sends CMD_ACNF_GET_CONF and enters APP_STAT_GET_CNF. OnCnfRsp merges that answer through
 * UpdateRemoteCnf and finishes. OnFinish frees the internal-message slot and clears the
 * pending-update flag and time that the heartbeat set.
 */
#include "hb_act_get_cnf_service.h"

#include <cstring>

#include "conn_deps.h"
#include "conn_hooks.h"
#include "conn_state.h"
#include "get_cnf_service.h"
#include "inner_svc_msg.h"
#include "remote_cnf_apply.h"
#include "agent_framework/util/service_factory.h"

SA_REGISTER_SERVICE(CHbActGetCnfService, INNER_SVC_HEACT_UPDT_GCNF);

void UpdateRemoteCnf(const tGetCnfRsp& stRsp) {
    tRemoteCnf& stRemote = RemoteCnf();
    const stCommon& stNew = stRsp.stCommon;
    stCommon& stOld = stRemote.stCommon;
    // This is a byte-wise compare of the whole common block, so a difference in any byte counts as
    // a change.
    if (memcmp(&stNew, &stOld, sizeof(stNew)) != 0) {
        const uint32_t ulMask = stOld.ulValue2;  // the table below owns the mask
        // The whole block is replaced, then the old ulValue2 is put back, so the plugin mask
        // survives the copy.
        stOld = stNew;
        stOld.ulValue2 = ulMask;
        TakeIdcZone(stNew);
        AGENT_LOG(INFO, "update g_ConfMgr.m_stRemoteCnf.stCommon");
    }
    // The stored list is compared over its own size, and the new list is passed to the
    // pfnSetSchedTasks hook only when it differs.
    if (memcmp(&stRsp.stDataTypeList, &stRemote.stDRpCnf, sizeof(stRemote.stDRpCnf)) != 0) {
        stRemote.stDRpCnf = stRsp.stDataTypeList;
        ConnHooks().pfnSetSchedTasks(stRemote.stDRpCnf);
        AGENT_LOG(INFO, "update g_ConfMgr.m_stRemoteCnf.stDRpCnf");
    }
    if (PluginTableDiffers(stRsp.stPlugInList))
        StorePluginTable(stRsp.stPlugInList, true);
    AGENT_LOG(WARN, "old ulGlobalCnfVer[%u], new[%u]", stRemote.ulGlobalCnfVer,
              stRsp.ulGlobalCnfVer);
    // The version is always overwritten, even when no part changed, so the next heartbeat reports
    // the new version.
    stRemote.ulGlobalCnfVer = stRsp.ulGlobalCnfVer;
}

bool CHbActGetCnfService::OnSubInit(SEC::ServiceContext*) {
    AGENT_LOG(TRACE, "OnSubInit");
    return true;
}

int CHbActGetCnfService::OnStart() {
    AGENT_LOG(TRACE, "OnStart");
    SendAppReq(CMD_ACNF_GET_ORIG_CONF);
    Go2Stat(APP_STAT_GET_ORIG_CNF, "APP_STAT_GET_ORIG_CNF");
    return 0;
}

void CHbActGetCnfService::RequestCnf() {
    SendAppReq(CMD_ACNF_GET_CONF);
    Go2Stat(APP_STAT_GET_CNF, "APP_STAT_GET_CNF");
}

int CHbActGetCnfService::ProcAction() {
    switch (GetStat()) {
        case APP_STAT_GET_ORIG_CNF:
            return OnOrigCnfRsp();
        case APP_STAT_GET_CNF:
            return OnCnfRsp();
        default:
            return -1;
    }
}

int CHbActGetCnfService::OnOrigCnfRsp() {
    int iResult = 0;
    char* pRsp = nullptr;
    // When no result is ready, it returns 0 and stays in APP_STAT_GET_ORIG_CNF.
    if (!QueryResult(CMD_ACNF_GET_ORIG_CONF, &iResult, &pRsp)) {
        AGENT_LOG(ERR, "QueryInitSkeyResult failed");
        return 0;
    }
    const tGetOrigCnfRsp* pstRsp = RspRecord<tGetOrigCnfRsp>(pRsp);
    // A failed 401 answer is ignored, and the flow still goes on to 402 below.
    if (iResult == 0 && pstRsp != nullptr) {
        const uint32_t ulNewId = pstRsp->stOrigCnf.ulAgentId;
        AGENT_LOG(WARN, "update orig info, rsp agentid=%u", ulNewId);
        // The current id goes into ulPrevAgentId on any change, even when the new id is 0; a 0 id
        // then ends the service without sending 402.
        if (ulNewId != g_ConfMgr.m_stCnf.ulAgentId)
            RemoteCnf().ulPrevAgentId = g_ConfMgr.m_stCnf.ulAgentId;
        if (ulNewId == 0) {
            AGENT_LOG(ERR, "CMD_ACNF_GET_ORIG_CONF rsp,  agentid=0, no next operation");
            return static_cast<int>(AG_RT_INTERNAL_ERR);
        }
        ApplyOrigCnf(pstRsp->stOrigCnf);
    }
    RequestCnf();
    return 0;
}

int CHbActGetCnfService::OnCnfRsp() {
    int iResult = 0;
    char* pRsp = nullptr;
    if (!QueryResult(CMD_ACNF_GET_CONF, &iResult, &pRsp)) {
        AGENT_LOG(ERR, "QueryCommonResult failed");
        return 0;
    }
    const tGetCnfRsp* pstRsp = RspRecord<tGetCnfRsp>(pRsp);
    if (iResult != 0 || pstRsp == nullptr) {
        AGENT_LOG(ERR, "QueryCommonResult fail, iResult[%d] != 0", iResult);
        // It reports the server's nonzero code, or AG_RT_INTERNAL_ERR when the code was 0 but no
        // record came.
        return iResult != 0 ? iResult : static_cast<int>(AG_RT_INTERNAL_ERR);
    }
    UpdateRemoteCnf(*pstRsp);
    Finish(AG_RT_OK);
    return 0;
}

void CHbActGetCnfService::OnTimeout() {
    AGENT_LOG(ERR, "OnTimeout, stat: %u", static_cast<unsigned>(GetStat()));
    if (m_bSendSucc)
        ++g_StatusMgr.stMonitor.ulNetTimeOut;
    RecFailEvent();
    // A timeout on 401 still goes on to 402; only a timeout on 402 finishes with AG_RT_TIMEOUT.
    if (GetStat() == APP_STAT_GET_ORIG_CNF)
        RequestCnf();
    else
        Finish(AG_RT_TIMEOUT);
}

void CHbActGetCnfService::OnFinish(int iErrCode) {
    AGENT_LOG(TRACE, "OnFinish: %d", iErrCode);
    FinInnerMsg(INNER_SVC_HEACT_UPDT_GCNF);
    // Clearing the flag lets a later heartbeat action schedule another update.
    g_StatusMgr.bGCnfUpdtPending = false;
    g_StatusMgr.ulGCnfUpdtTime = 0;
}
