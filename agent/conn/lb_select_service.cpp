/*
 * Runs the connection setup over the TCP link to a connection server as a state machine. It waits
 * for the link, initialises the session key, and gets the initial configuration when it has none.
 * It then asks the server's load status (202) and fetches the connection list (501). It finishes
 * on a good server, or closes the link so that the next address is tried. Shared flags in
 * g_StatusMgr (bConnConnected, bSKeyOk, bGetConnIPList) steer the states. OnFinish with AG_RT_OK
 * moves the process status to PROC_STU_LB_OK.
 */
#include "lb_select_service.h"

#include <cstdio>

#include "agent/route/addr_list.h"
#include "conn_api.h"
#include "conn_deps.h"
#include "conn_hooks.h"
#include "conn_list_apply.h"
#include "agent/route/conn_route.h"
#include "conn_state.h"
#include "inner_svc_msg.h"
#include "remote_cnf_apply.h"
#include "agent_framework/util/service_factory.h"

SA_REGISTER_SERVICE(CLBSelectService, INNER_SVC_LB_SELECT);

namespace {

// The sixth status timeout (count greater than 5) closes the link; the third list timeout (count
// greater than 2) finishes.
constexpr int LB_STATUS_TIMEOUT_LIMIT = 5;
constexpr int LB_SELECT_TIMEOUT_LIMIT = 2;

// Any state not listed, including LB_STAT_LB_SELECT, is named LB_STAT_LB_SELECT.
const char* StatName(int iStat) {
    switch (iStat) {
        case LB_STAT_WAIT_CONNECT_OK:
            return "LB_STAT_WAIT_CONNECT_OK";
        case LB_STAT_INIT_SKEY:
            return "LB_STAT_INIT_SKEY";
        case LB_STAT_GET_LB_STATUS:
            return "LB_STAT_GET_LB_STATUS";
        case LB_STAT_GET_ORIG_CNF:
            return "LB_STAT_GET_ORIG_CNF";
        default:
            return "LB_STAT_LB_SELECT";
    }
}

const tCurConn& CurConn() {
    return g_ConfMgr.m_stTmpCnf.stCurConn;
}

}  // namespace

bool CLBSelectService::OnSubInit(SEC::ServiceContext*) {
    AGENT_LOG(WARN, "OnSubInit");
    m_iLBSelectTimeoutCnt = 0;
    m_iGetLBStatusTimeoutCnt = 0;
    m_iLastOrigCnfReqTime = 0;
    m_bOrigCnfRefused = false;
    // m_bGotOrigCnf lets a later key exchange skip 401; m_bOrigCnfRefused slows 401 retries after
    // a refusal.
    m_bGotOrigCnf = false;
    return true;
}

int CLBSelectService::OnStart() {
    AGENT_LOG(WARN, "OnStart");
    // Nothing is sent yet; the service waits until a connection event runs it with the link up.
    Go2Stat(LB_STAT_WAIT_CONNECT_OK, StatName(LB_STAT_WAIT_CONNECT_OK));
    return 0;
}

void CLBSelectService::Request(uint32_t ulCmd, int iStat, const char* szStatName) {
    SendAppReq(ulCmd);
    Go2Stat(iStat, szStatName);
}

// When the close fails, the state is left unchanged. Otherwise bConnConnected is cleared, so the
// wait state does nothing until the link is marked up again.
bool CLBSelectService::CloseAndWait() {
    if (!CNetMgr::CloseTcpConnection(S_TCP_CLT_CONN)) {
        AGENT_LOG(ERR, "CloseTcpConnection fail");
        return false;
    }
    g_StatusMgr.bConnConnected = false;
    Go2Stat(LB_STAT_WAIT_CONNECT_OK, StatName(LB_STAT_WAIT_CONNECT_OK));
    return true;
}

int CLBSelectService::ProcAction() {
    const int iStat = GetStat();
    AGENT_LOG(WARN, "ProcAction, state: %u", static_cast<unsigned>(iStat));
    switch (iStat) {
        case LB_STAT_WAIT_CONNECT_OK:
            return OnWaitConnectOkStat();
        case LB_STAT_INIT_SKEY:
            return OnInitSKeyStat();
        case LB_STAT_GET_LB_STATUS:
            return OnGetLBStat();
        case LB_STAT_GET_ORIG_CNF:
            // When the session key is no longer valid, these states fall back to waiting for the
            // link.
            return g_StatusMgr.bSKeyOk ? OnGetOrigCnfStat() : OnWaitConnectOkStat();
        case LB_STAT_LB_SELECT:
            return g_StatusMgr.bSKeyOk ? OnLBSelectStat() : OnWaitConnectOkStat();
        default:
            return -1;
    }
}

int CLBSelectService::OnWaitConnectOkStat() {
    AGENT_LOG(WARN, "enter OnWaitConnectOkStat");
    if (!g_StatusMgr.bConnConnected)
        return 0;
    Request(CMD_CONN_INIT_SKEY, LB_STAT_INIT_SKEY, StatName(LB_STAT_INIT_SKEY));
    return 0;
}

int CLBSelectService::OnInitSKeyStat() {
    AGENT_LOG(WARN, "enter OnInitSKeyStat");
    int iResult = 0;
    if (!QueryResult(CMD_CONN_INIT_SKEY, &iResult, nullptr)) {
        AGENT_LOG(ERR, "pApi->QueryCommonResult failed");
        return 0;
    }
    if (iResult != 0) {
        AGENT_LOG(ERR, "QueryInitSkeyResult fail, get resp iResult[%d] != 0. wait retry", iResult);
        return 0;
    }
    // The address is marked as having swapped keys before the key is flagged as valid.
    ConnRoute().SetConnAddrStatus(CurConn().ulIp, CurConn().usPort, StatusSuccessSwapKey);
    ConnRoute().SetLowestPriLayers();
    g_StatusMgr.bSKeyOk = true;
    AGENT_LOG(WARN, "skey is init successfully");
    char szTag[32];
    snprintf(szTag, sizeof(szTag), "%s:%u|", IpText4(CurConn().ulIp).sz,
             static_cast<unsigned>(CurConn().usPort));
    ConnHooks().pfnSetLogTag(szTag);
    // Once the initial configuration is held, a new link goes straight to the status query.
    if (m_bGotOrigCnf)
        Request(CMD_CONN_GET_LB_STATUS, LB_STAT_GET_LB_STATUS, StatName(LB_STAT_GET_LB_STATUS));
    else
        Request(CMD_ACNF_GET_ORIG_CONF, LB_STAT_GET_ORIG_CNF, StatName(LB_STAT_GET_ORIG_CNF));
    return 0;
}

int CLBSelectService::OnGetLBStat() {
    AGENT_LOG(WARN, "enter OnGetLBStat");
    int iResult = 0;
    char* pRsp = nullptr;
    if (!QueryResult(CMD_CONN_GET_LB_STATUS, &iResult, &pRsp)) {
        AGENT_LOG(ERR, "OnGetLBStat failed");
        return 0;
    }
    const tGetLBStatusRsp* pstRsp = RspRecord<tGetLBStatusRsp>(pRsp);
    if (iResult != 0 || pstRsp == nullptr) {
        AGENT_LOG(ERR, "OnGetLBStat fail, iResult[%d] != 0. wait retry", iResult);
        return 0;
    }
    // The status is read as signed: 0 is normal, 1 to 4 is high, and anything else, negative
    // values included, is an error.
    const int32_t iStatus = static_cast<int32_t>(pstRsp->ulValue);
    AGENT_LOG(WARN, "current conn lb status[%d]", iStatus);
    if (iStatus == 0) {
        AGENT_LOG(WARN, "enter OnLBStatusNormal");
        // A normal server still has to supply the list once; after that, the service finishes at
        // once.
        if (!g_StatusMgr.bGetConnIPList)
            return GetConfFromConn();
        Finish(AG_RT_OK);
        return 0;
    }
    if (iStatus >= 1 && iStatus <= 4) {
        AGENT_LOG(WARN, "enter OnLBStatusHigh");
        // A busy server is left when a list is already held; otherwise its list is fetched first.
        return g_StatusMgr.bGetConnIPList ? PickNextConn() : GetConfFromConn();
    }
    AGENT_LOG(WARN, "enter OnLBStatusErr");
    return PickNextConn();
}

int CLBSelectService::GetConfFromConn() {
    AGENT_LOG(WARN, "enter GetConfFromConn");
    // A known agent id goes straight to 501; a 0 id needs 401 first.
    if (g_ConfMgr.m_stCnf.ulAgentId != 0)
        Request(CMD_RM_AGENT_GET_CONN, LB_STAT_LB_SELECT, StatName(LB_STAT_LB_SELECT));
    else
        Request(CMD_ACNF_GET_ORIG_CONF, LB_STAT_GET_ORIG_CNF, StatName(LB_STAT_GET_ORIG_CNF));
    return 0;
}

int CLBSelectService::PickNextConn() {
    AGENT_LOG(WARN, "enter PickNextConn");
    // On the last address there is nothing left to switch to, so a fresh list is fetched instead
    // and bGetConnIPList is cleared.
    if (ConnRoute().LastConnIp()) {
        AGENT_LOG(WARN, "last conn. try to get conn cnf.");
        g_StatusMgr.bGetConnIPList = false;
        Request(CMD_RM_AGENT_GET_CONN, LB_STAT_LB_SELECT, StatName(LB_STAT_LB_SELECT));
        return 0;
    }
    AGENT_LOG(WARN, "not last conn. close to pick next.");
    CloseAndWait();
    return 0;
}

void CLBSelectService::OnTimeout() {
    const int iStat = GetStat();
    AGENT_LOG(ERR, "OnTimeout, stat: %u", static_cast<unsigned>(iStat));
    if (m_bSendSucc)
        ++g_StatusMgr.stMonitor.ulNetTimeOut;
    switch (iStat) {
        case LB_STAT_INIT_SKEY:
            RecFailEvent();
            // Key exchange timeouts resend with no limit.
            Request(CMD_CONN_INIT_SKEY, LB_STAT_INIT_SKEY, StatName(LB_STAT_INIT_SKEY));
            break;
        case LB_STAT_GET_LB_STATUS:
            RecFailEvent();
            if (++m_iGetLBStatusTimeoutCnt > LB_STATUS_TIMEOUT_LIMIT) {
                AGENT_LOG(ERR, "LB_STAT_GET_LB_STATUS time out > 5.");
                m_iGetLBStatusTimeoutCnt = 0;
                // The counter restarts at 0, so five more timeouts are allowed on the next link.
                if (!CloseAndWait())
                    return;
            }
            // 202 goes out again in either case; after a close the send is
            // refused with the link down and the service waits for the next
            // link in LB_STAT_WAIT_CONNECT_OK.
            SendAppReq(CMD_CONN_GET_LB_STATUS);
            break;
        case LB_STAT_GET_ORIG_CNF: {
            const uint32_t ulNow = g_ulSysTime;
            const uint32_t ulLast = static_cast<uint32_t>(m_iLastOrigCnfReqTime);
            const uint32_t ulSince = ulNow > ulLast ? ulNow - ulLast : ulLast - ulNow;
            // After a refusal, 401 is resent only once ORIG_CNF_RETRY_SECS have passed since the
            // last timeout resend, with the gap taken either way.
            if (m_bOrigCnfRefused && ulSince < ORIG_CNF_RETRY_SECS)
                break;
            RecFailEvent();
            m_iLastOrigCnfReqTime = static_cast<int32_t>(ulNow);
            Request(CMD_ACNF_GET_ORIG_CONF, LB_STAT_GET_ORIG_CNF, StatName(LB_STAT_GET_ORIG_CNF));
            break;
        }
        case LB_STAT_LB_SELECT:
            RecFailEvent();
            if (++m_iLBSelectTimeoutCnt > LB_SELECT_TIMEOUT_LIMIT) {
                AGENT_LOG(ERR, "LB_STAT_LB_SELECT time out > 2.");
                // It gives up with AG_RT_OK, keeping the current link as the chosen one.
                Finish(AG_RT_OK);
                break;
            }
            Request(CMD_RM_AGENT_GET_CONN, LB_STAT_LB_SELECT, StatName(LB_STAT_LB_SELECT));
            break;
        default:  // waiting for a link: the next connection event runs the service
            break;
    }
}

void CLBSelectService::OnFinish(int iErrCode) {
    AGENT_LOG(WARN, "OnFinish: %d", iErrCode);
    // Only a successful finish moves the status; any other code is asserted and leaves it
    // unchanged.
    if (AGENT_ASSERT(iErrCode == AG_RT_OK)) {
        AGENT_LOG(WARN, "agent ulProcStatus turn from %u to %u(%s)", g_StatusMgr.ulProcStatus,
                  static_cast<unsigned>(PROC_STU_LB_OK), "PROC_STU_LB_OK");
        g_StatusMgr.ulProcStatus = PROC_STU_LB_OK;
    }
    FinInnerMsg(INNER_SVC_LB_SELECT);
}

int CLBSelectService::OnGetOrigCnfStat() {
    AGENT_LOG(WARN, "enter OnGetOrigCnfStat");
    int iResult = 0;
    char* pRsp = nullptr;
    if (!QueryResult(CMD_ACNF_GET_ORIG_CONF, &iResult, &pRsp)) {
        AGENT_LOG(ERR, "QueryGetOrigCnfResult failed");
        return 0;
    }
    const tGetOrigCnfRsp* pstRsp = RspRecord<tGetOrigCnfRsp>(pRsp);
    if (iResult != 0 || pstRsp == nullptr) {
        // A refusal code is remembered to slow down later retries; other failures retry at the
        // normal pace.
        if (iResult == ORIG_CNF_REFUSED)
            m_bOrigCnfRefused = true;
        AGENT_LOG(ERR, "QueryGetOrigCnfResult fail, iResult[%d] != 0. wait retry", iResult);
        return 0;
    }
    // A 0 agent id is rejected and the service stays in this state.
    if (!AGENT_ASSERT(pstRsp->stOrigCnf.ulAgentId != 0))
        return 0;
    const stOrigCnf& stOrig = pstRsp->stOrigCnf;
    AGENT_LOG(WARN,
              "GetOrigCnf rsp, get agentid=%u, idcid=%u, consetid=%u, manaZoneId=%u, conn ip "
              "cnt:%u",
              stOrig.ulAgentId, stOrig.ulIdcId, stOrig.ulConnSetId, stOrig.ulManaZoneId,
              stOrig.ucConnIpCnt);
    m_bOrigCnfRefused = false;
    m_bGotOrigCnf = true;
    ApplyOrigCnf(stOrig);
    Request(CMD_RM_AGENT_GET_CONN, LB_STAT_LB_SELECT, StatName(LB_STAT_LB_SELECT));
    return 0;
}

int CLBSelectService::OnLBSelectStat() {
    AGENT_LOG(WARN, "enter OnLBSelectStat");
    const tRMAgentGetConnRsp* pstRsp = QueryConnListRsp(m_stApiCtx);
    if (pstRsp == nullptr)
        return 0;
    ApplyConnListRsp(*pstRsp, "OnLBSelectStat return");
    // The list is now held, which changes how later status answers are handled.
    g_StatusMgr.bGetConnIPList = true;
    const tConnAddr& stMaster = pstRsp->stMaster;
    // When the master is the current link, the choice is final.
    if (stMaster.ulIp == CurConn().ulIp && stMaster.usPort == CurConn().usPort) {
        AGENT_LOG(INFO, "now is using master addres %s:%hu, keep it", IpText4(stMaster.ulIp).sz,
                  stMaster.usPort);
        Finish(AG_RT_OK);
        return 0;
    }
    AGENT_LOG(WARN, "now close old conn to %s:%hu, we will select a better conn address",
              IpText4(CurConn().ulIp).sz, CurConn().usPort);
    // The address is recorded as a voluntary close and the hook is told before the link is closed,
    // then the service waits for the next link.
    SetVoluntaryCloseAddr(CurConn().ulIp, CurConn().usPort);
    ConnHooks().pfnOnVoluntaryClose(CurConn().ulIp, CurConn().usPort);
    CloseAndWait();
    return 0;
}
