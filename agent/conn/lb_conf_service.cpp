/*
 * Asks the connection servers again for their list with CMD_RM_AGENT_GET_CONN. The request carries
 * the agent, idc, connection set and zone ids and the current link's address. The answer goes to
 * ApplyConnListRsp. Timeouts resend the request; the third one finishes with AG_RT_OK and leaves
 * the stored list as it was.
 */
#include "lb_conf_service.h"

#include "conn_deps.h"
#include "conn_list_apply.h"
#include "inner_svc_msg.h"
#include "agent_framework/util/service_factory.h"

SA_REGISTER_SERVICE(CLBConfService, INNER_SVC_LB_CONF);

namespace {
constexpr int LB_CONF_TIMEOUT_LIMIT = 2;
}

int CLBConfService::OnStart() {
    AGENT_LOG(TRACE, "OnStart");
    // The timeout count is reset on each start.
    m_iValue = 0;  // timeouts
    const tAgentCnf& stCnf = g_ConfMgr.m_stCnf;
    const tCurConn& stCur = g_ConfMgr.m_stTmpCnf.stCurConn;
    const tRMAgentGetConnReq stReq{stCnf.ulAgentId,    stCnf.ulIdcId, stCnf.ulConnSetId,
                                   stCnf.ulManaZoneId, stCur.ulIp,    stCur.usPort};
    SendReqBody(CMD_RM_AGENT_GET_CONN, &stReq);
    Go2Stat(APP_STAT_GET_LB_CNF, "APP_STAT_GET_LB_CNF");
    return 0;
}

int CLBConfService::ProcAction() {
    if (GetStat() != APP_STAT_GET_LB_CNF)
        return -1;
    const tRMAgentGetConnRsp* pstRsp = QueryConnListRsp(m_stApiCtx);
    // With no usable answer, it returns 0 and stays in the same state.
    if (pstRsp == nullptr)
        return 0;
    ApplyConnListRsp(*pstRsp, "lb return");
    Finish(AG_RT_OK);
    return 0;
}

void CLBConfService::OnTimeout() {
    AGENT_LOG(ERR, "OnTimeout, stat: %u", static_cast<unsigned>(GetStat()));
    if (m_bSendSucc)
        ++g_StatusMgr.stMonitor.ulNetTimeOut;
    // Timeouts in any other state only add to the network monitor.
    if (GetStat() != APP_STAT_GET_LB_CNF)
        return;
    RecFailEvent();
    // The third timeout (count greater than 2) gives up quietly with AG_RT_OK.
    if (++m_iValue > LB_CONF_TIMEOUT_LIMIT) {
        AGENT_LOG(ERR, "LB_STAT_LB_SELECT time out > 2.");
        Finish(AG_RT_OK);
        return;
    }
    SendAppReq(CMD_RM_AGENT_GET_CONN);
}

void CLBConfService::OnFinish(int iErrCode) {
    AGENT_LOG(TRACE, "OnFinish: %d", iErrCode);
    FinInnerMsg(INNER_SVC_LB_CONF);
}
