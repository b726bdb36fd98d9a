// The server link and the local connections coming and going.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "agent_base.h"
#include "agent_hooks.h"
#include "agent_framework/appframe/agent_log.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/conn_services.h"
#include "agent/conn/conn_state.h"
#include "agent_framework/appframe/log.h"
#include "base/result_codes.h"
#include "status_mgr.h"

// Local programs speak for plugins and for the agent itself: only root and
// the agent's own user may connect to the UNIX listeners.
int CAgentBase::HandleAccept(tSocketContext* pstCtx, char* /*pUserInfo*/, int iAddrName) {
    AGENT_LOG(DBG, "accept. iAddrName[%d],fd[%d]", iAddrName, pstCtx->iSocket);
    if (iAddrName == S_UNIX_LSN_OLD_TULIP || iAddrName == S_UNIX_LSN_PLUGIN ||
        iAddrName == S_UNIX_LSN_NOT_PLUGIN) {
        struct ucred stCred = {};
        socklen_t iLen = sizeof(stCred);
        if (getsockopt(pstCtx->iSocket, SOL_SOCKET, SO_PEERCRED, &stCred, &iLen) != 0 ||
            (stCred.uid != 0 && stCred.uid != geteuid())) {
            AGENT_LOG(ERR, "refuse local peer. iAddrName[%d], fd[%d], pid[%d], uid[%d]", iAddrName,
                      pstCtx->iSocket, static_cast<int>(stCred.pid), static_cast<int>(stCred.uid));
            return -1;
        }
    }
    return 0;
}

void CAgentBase::ForgetPlugInSocket(int iFd) {
    if (iFd < 0)
        return;
    for (tPlugInRunStatus& stPlugIn : g_StatusMgr.astPlugInStatus) {
        if (stPlugIn.ulSocketFd == static_cast<uint32_t>(iFd)) {
            AGENT_LOG(INFO, "plugin connection fd[%d] closed, pid[%u]", iFd, stPlugIn.ulPid);
            stPlugIn.ulSocketFd = PLUGIN_NO_SOCKET;
        }
    }
}

int CAgentBase::HandleConnect(tSocketContext* pstCtx, char* /*pUserInfo*/, int iAddrName) {
    AGENT_LOG(WARN, "get new conn from iAddrName=%d", iAddrName);
    if (iAddrName != S_TCP_CLT_CONN)
        return 0;
    g_StatusMgr.bConnConnected = true;
    g_StatusMgr.stMonitor.ulConnectConnOk++;
    g_StatusMgr.ulConnSocketFd = static_cast<uint32_t>(pstCtx->iSocket);

    if (!UseConnConfAddr())
        GetIpAndMac(pstCtx->iSocket);
    if (m_bFirstConnect) {
        // The agent id is the local address: an id that is not this host's
        // belongs to another agent, and the server gives a new one.
        uint32_t& ulAgentId = g_ConfMgr.m_stCnf.ulAgentId;
        if (ulAgentId != 0 && strcmp(IpText4(ulAgentId).sz, m_szLocalIp) != 0) {
            AGENT_LOG(ERR, "local agent id != local_ip, ip:%s agent_id:%u", m_szLocalIp, ulAgentId);
            ulAgentId = 0;
        }
        m_bFirstConnect = false;
    }
    ResetConnApi();
    m_bNewLink = true;

    tCurConn& stCur = g_ConfMgr.m_stTmpCnf.stCurConn;
    AGENT_ASSERT(g_ConfMgr.m_stTmpCnf.stCurConn.ulIp ==
                 ntohl(pstCtx->stClientAddr.sin_addr.s_addr));
    AGENT_ASSERT(g_ConfMgr.m_stTmpCnf.stCurConn.usPort == ntohs(pstCtx->stClientAddr.sin_port));
    stCur.ulIp = ntohl(pstCtx->stClientAddr.sin_addr.s_addr);
    stCur.usPort = ntohs(pstCtx->stClientAddr.sin_port);

    const IpText stIp = IpText4(stCur.ulIp);
    SEC::CLog::Instance().SetLinePrefix(std::string(stIp.sz) + "|");
    AGENT_LOG(WARN, "connect ok. svr ip: %s, port: %hu", stIp.sz, stCur.usPort);
    return 0;
}

void CAgentBase::ChooseNextConnAddr(bool bOnClose) {
    tCurConn& stCur = g_ConfMgr.m_stTmpCnf.stCurConn;
    const tCurConn stOld = stCur;
    uint32_t ulIp = 0;
    uint16_t usPort = 0;
    const uint32_t ulRet = Route().ChoiceOneConnIp(ulIp, usPort);
    const IpText stOldIp = IpText4(stOld.ulIp);
    const IpText stNewIp = IpText4(ulIp);
    if (bOnClose) {
        AGENT_LOG(WARN, "connect close from %s:%hu, get new conn result ulRet=%u, new addr:%s:%hu",
                  stOldIp.sz, stOld.usPort, ulRet, stNewIp.sz, usPort);
    } else {
        AGENT_LOG(ERR, "ConnectError to %s:%hu, now try to choose a new conn addres:%s:%hu",
                  stOldIp.sz, stOld.usPort, stNewIp.sz, usPort);
    }
    if (ulRet != AG_RT_OK) {
        // The framework keeps retrying the old address.
        AGENT_LOG(ERR, "call g_ConfMgr.ChoiceOneConnIp failed, ulRet = %u", ulRet);
        return;
    }
    const int iRet = SrvFrameworkSetTcpCltAddr(S_TCP_CLT_CONN, stNewIp.sz, usPort);
    AGENT_ASSERT(iRet == 0);
    stCur = tCurConn{ulIp, usPort};
}

int CAgentBase::HandleConnectError(int iAddrName) {
    if (iAddrName != S_TCP_CLT_CONN)
        return 0;
    g_StatusMgr.bSKeyOk = false;
    g_StatusMgr.bConnConnected = false;
    SetProcStatus(PROC_STU_LB_SELECTING);
    const tCurConn& stCur = g_ConfMgr.m_stTmpCnf.stCurConn;
    Route().SetConnAddrStatus(stCur.ulIp, stCur.usPort, StatusFailConnect);
    ChooseNextConnAddr(false);
    return 0;
}

int CAgentBase::HandleCloseConn(tSocketContext* pstCtx, char* /*pUserInfo*/, int iAddrName,
                                const char* pszErrInfo) {
    AGENT_LOG(ERR, "close conn. iAddrName: %d, errInfo: %s", iAddrName,
              pszErrInfo != nullptr ? pszErrInfo : "null");
    if (iAddrName != S_TCP_CLT_CONN) {
        // The number goes to the next local client: nothing meant for this
        // plugin may reach that one. The plugin itself is missed through its
        // heartbeats, and its next heartbeat names its new connection.
        ForgetPlugInSocket(pstCtx->iSocket);
        return 0;
    }
    g_StatusMgr.bSKeyOk = false;
    g_StatusMgr.bConnConnected = false;
    SetProcStatus(PROC_STU_LB_SELECTING);
    g_StatusMgr.stMonitor.ulCloseConn++;

    const tCurConn& stCur = g_ConfMgr.m_stTmpCnf.stCurConn;
    // The load-balancing services record the link they close on purpose;
    // taking the record clears it.
    if (TakeVoluntaryClose(stCur.ulIp, stCur.usPort)) {
        AGENT_LOG(WARN, "ip %s is close voluntarily, don't make fail flag", IpText4(stCur.ulIp).sz);
    } else {
        Route().SetConnAddrStatus(stCur.ulIp, stCur.usPort, StatusFailConnect);
    }
    ChooseNextConnAddr(true);
    return 0;
}
