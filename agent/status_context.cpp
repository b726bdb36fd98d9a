/*
 * Builds the status context from the modules that own each value: configuration ids and the
 * current server from the configuration manager, the local address and MAC from the agent
 * instance, the remote configuration version, plugin mask, heartbeat discard order, local disaster
 * policy and cache package count. With no agent instance the address and MAC are left as the
 * caller passed them, which GatherContext zeroes first.
 */
#include "agent/status_context.h"

#include <cstring>

#include "agent/agent_base.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/conn_state.h"
#include "agent/plugin/plugin_mgr.h"
#include "agent/report/data_cache_mgr.h"
#include "agent/report/disaster_mgr.h"
#include "agent/status_mgr.h"

void FillStatusContext(tStatusContext& stCtx) {
    const tAgentCnf& stCnf = g_ConfMgr.m_stCnf;
    stCtx.ulAgentId = stCnf.ulAgentId;
    stCtx.ulAgentVer = CAgentBase::AGENT_VERSION;
    stCtx.ulCurConnIp = g_ConfMgr.m_stTmpCnf.stCurConn.ulIp;
    if (const CAgentBase* pAgent = CAgentBase::Instance(); pAgent != nullptr) {
        snprintf(stCtx.szLocalIp, sizeof(stCtx.szLocalIp), "%s", pAgent->LocalIp());
        memcpy(stCtx.aucMac, pAgent->LocalMac(), sizeof(stCtx.aucMac));
    }
    stCtx.ulGlobalCnfVer = RemoteCnf().ulGlobalCnfVer;
    stCtx.ulIdcId = stCnf.ulIdcId;
    stCtx.ulConnSetId = stCnf.ulConnSetId;
    stCtx.ulManaZoneId = stCnf.ulManaZoneId;
    stCtx.ulPlugInMask = PlugInMask();
    stCtx.bDirectDiscard = DirectDiscard().bActive;
    stCtx.ulDirectDiscardPercent = DirectDiscard().ulPercent;
    stCtx.stLocalPolicy = CAgentDisasterMgr::LocalPolicy();
    stCtx.ulDataCachePkgCnt = CDataCacheMgr::Instance().GetPkgCnt();
}
