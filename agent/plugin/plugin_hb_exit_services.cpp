// CAgentProxy2Plugin, CPlugInHBService and CPlugInExitService: each finishes
// within OnStart.
#include <unistd.h>

#include <cstring>

#include "agent/conn/conn_deps.h"
#include "plugin_hooks.h"
#include "plugin_mgr.h"
#include "plugin_services.h"
#include "agent_framework/util/service_factory.h"
#include "agent_framework/appframe/service_manager.h"

using namespace SEC;

namespace {

// The heartbeat answer: request head, common response head, agent pid and
// clock.
#pragma pack(push, 1)
struct tHbAnswer {
    // The incoming request head, copied back with the request flag switched to a response,
    // encryption off and the length rewritten.
    tTulipHead stHead;
    // Only ulRet is set, to AG_RT_OK. The rest stays zero from the memset.
    tTulipCommRspHead stComm;
    // Carries the agent's own pid and g_ulSysTime back to the plugin.
    tPlugInHbRsp stRsp;
};
#pragma pack(pop)
// One packed answer buffer is shared by every heartbeat answer. It is fully rebuilt (memset, then
// filled) before each send.
tHbAnswer s_stHbAnswer;

}  // namespace

// ---- CAgentProxy2Plugin ----

SA_REGISTER_SERVICE(CAgentProxy2Plugin, SVC_AGENT_PROXY_2_PLUGIN);

bool CAgentProxy2Plugin::OnSubInit(ServiceContext*) {
    AGENT_LOG(TRACE, "OnSubInit");
    return true;
}

// Forwards a package addressed to a plugin on to that plugin's connection. On success the session
// finishes at once and 0 is returned. Any other return is the result code from a refusal or a
// failed send.
int CAgentProxy2Plugin::OnStart() {
    const tTulipHead_V0& v0 = PkgHead()->stTulipHead_V0;
    AGENT_LOG(TRACE, "OnStart, pluginId[%u], ulCmd[%u], sess_id[%d], iType[%d]", v0.ulPluginId,
              v0.ulCmd, GetSessId(), m_stSvcContext.iType);
    // Under session pressure the package is dropped rather than forwarded, so that some free
    // sessions stay in reserve.
    if (CServiceManager::Instance()->GetFreeServiceCount() < MIN_FREE_SESSIONS) {
        AGENT_LOG(INFO, "too many services[%u]. refuse some. discard msg. ulCmd[%u], iType[%d]",
                  static_cast<uint32_t>(CServiceManager::Instance()->GetServiceCount()), v0.ulCmd,
                  m_stSvcContext.iType);
        return static_cast<int>(AG_RT_DISCARD_DATA);
    }
    if (v0.ulCmd != CMD_AGENT_PROXY_TO_PLUGIN) {
        AGENT_LOG(ERR, "unexpected ulCmd[%u]", v0.ulCmd);
        return static_cast<int>(AG_RT_DISCARD_DATA);
    }
    // The agent's own base id is not a plugin that can be sent to, so the package is dropped but
    // the session still ends with AG_RT_OK.
    if (v0.ulPluginId == PLUGIN_ID_1000_AGENT_BASE) {
        AGENT_LOG(ERR, "pluginId[%u], ulCmd[%u] not match", v0.ulPluginId, v0.ulCmd);
        Finish(AG_RT_OK);
        return 0;
    }
    // The whole package, head included, goes to the plugin named in the V0 head.
    const uint32_t ulRet = CNetMgr::SendMsg2PlugIn(v0.ulPluginId, PkgHead());
    if (ulRet == AG_RT_OK) {
        Finish(AG_RT_OK);
        return 0;
    }
    return static_cast<int>(ulRet);
}

void CAgentProxy2Plugin::OnFinish(int iErrCode) {
    const tTulipHead_V0& v0 = PkgHead()->stTulipHead_V0;
    AGENT_LOG(INFO, "pluginId[%u], ulCmd[%u], sess_id[%u], iRet[%u]", v0.ulPluginId, v0.ulCmd,
              static_cast<uint32_t>(GetSessId()), static_cast<uint32_t>(iErrCode));
}

// ---- CPlugInHBService ----

SA_REGISTER_SERVICE(CPlugInHBService, SVC_PLUGIN_HB);

bool CPlugInHBService::OnSubInit(ServiceContext*) {
    AGENT_LOG(TRACE, "OnSubInit");
    return true;
}

// Turns a plugin's heartbeat into a tPlugInHb and lets CPlugInMgr::ProcHeartBeat verify and record
// it. The answer itself is sent from OnFinish once the session finishes cleanly.
int CPlugInHBService::OnStart() {
    const tTulipHead& stHead = *PkgHead();
    // Two body words are read: a shorter package is refused, never read past.
    if (stHead.ulLength < sizeof(tTulipHead) + sizeof(tPlugInHbReq)) {
        AGENT_LOG(ERR, "heart beat too short. ulLength[%u]", stHead.ulLength);
        return static_cast<int>(AG_RT_UNVALID_PKG);
    }
    const auto* pstReq = reinterpret_cast<const tPlugInHbReq*>(m_pPkg.get() + sizeof(tTulipHead));
    // The fields are, in order: the socket the heartbeat came on, the plugin id, the pid and clock
    // the plugin reports, and whether it arrived on the old-protocol UNIX listener.
    const tPlugInHb stHb = {m_stSvcContext.iSocket, stHead.stTulipHead_V0.ulPluginId,
                            pstReq->ulValue, pstReq->ulTime,
                            m_stSvcContext.iAddrName == S_UNIX_LSN_OLD_TULIP};
    AGENT_LOG(DBG, "plugin_id[%u] heart_beat. pid[%u], cur[%u], fix_time[%u]", stHb.ulPluginId,
              stHb.ulPid, stHb.ulTime, g_ulSysTime);
    const uint32_t ulRet = CPlugInMgr::ProcHeartBeat(stHb);
    if (ulRet == AG_RT_OK) {
        Finish(AG_RT_OK);
        return 0;
    }
    return static_cast<int>(ulRet);
}

// Sends the heartbeat answer on the same socket and connection serial the request came from. No
// answer is sent after an error.
void CPlugInHBService::OnFinish(int iErrCode) {
    AGENT_LOG(TRACE, "OnFinish: %d", iErrCode);
    if (iErrCode != 0) {
        AGENT_LOG(ERR, "err happen. direct close. iErrCode: %d", iErrCode);
        return;
    }
    const tTulipHead& stHead = *PkgHead();
    // A CMD_PLUGIN_HB heartbeat is answered only for PLUGIN_FIRST_ID; other plugins' heartbeats of
    // that command get no answer. Any other command reaching this service is answered.
    if (stHead.stTulipHead_V0.ulCmd == CMD_PLUGIN_HB &&
        stHead.stTulipHead_V0.ulPluginId != PLUGIN_FIRST_ID)
        return;
    memset(&s_stHbAnswer, 0, sizeof(s_stHbAnswer));
    s_stHbAnswer.stHead = stHead;
    s_stHbAnswer.stHead.stTulipHead_V0.ucReq = PROTO_RSP;
    s_stHbAnswer.stHead.stTulipHead_V0.ucEncrypt = 0;
    s_stHbAnswer.stHead.ulLength = sizeof(s_stHbAnswer);
    s_stHbAnswer.stComm.ulRet = AG_RT_OK;
    s_stHbAnswer.stRsp.ulValue = static_cast<uint32_t>(getpid());
    s_stHbAnswer.stRsp.ulTime = g_ulSysTime;
    // The last argument is true for every listener except the old-protocol one, matching the
    // bOldProto flag recorded at OnStart.
    const uint32_t ulRet = CNetMgr::SendMsg2PlugInByFd(
        m_stSvcContext.iSocket, m_stSvcContext.ulConnSerial, &s_stHbAnswer.stHead,
        m_stSvcContext.iAddrName != S_UNIX_LSN_OLD_TULIP);
    AGENT_ASSERT(AG_RT_OK == ulRet);
}

// ---- CPlugInExitService ----

SA_REGISTER_SERVICE(CPlugInExitService, SVC_PLUGIN_EXIT);

bool CPlugInExitService::OnSubInit(ServiceContext*) {
    AGENT_LOG(TRACE, "OnSubInit");
    return true;
}

// Handles a plugin's own exit request by stopping it through the plugin manager. An id outside the
// plugin slots comes back as AG_RT_UNVALID_PLUGIN_ID from ClosePlugIn.
int CPlugInExitService::OnStart() {
    AGENT_LOG(TRACE, "OnStart");
    const uint32_t ulId = PkgHead()->stTulipHead_V0.ulPluginId;
    SendPlugInDevLog("recv plugin[%u] exit req", ulId);
    // Pid 0 means the manager kills the pid it has recorded, or whatever process runs the plugin's
    // file.
    const uint32_t ulRet = CPlugInMgr::ClosePlugIn(ulId, 0);
    if (ulRet == AG_RT_OK) {
        Finish(AG_RT_OK);
        return 0;
    }
    return static_cast<int>(ulRet);
}

void CPlugInExitService::OnFinish(int iErrCode) {
    AGENT_LOG(TRACE, "OnFinish: %d", iErrCode);
}
