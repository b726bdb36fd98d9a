// The request records of the agent's own conversations, one process-wide
// record per command, overwritten by every GenAppReq of that command.
#include <cstring>

#include "common_service.h"
#include "conn_deps.h"
#include "conn_hooks.h"
#include "agent/key/dh_mgr.h"
#include "agent/route/route_records.h"
#include "agent/key/skey_req.h"

namespace {

// One request record per command. Each GenAppReq call for that command overwrites its record and
// hands out its address.
tGetLBStatusReq g_stLBStatusReq;
tGetOrigCnfReq g_stOrigCnfReq;
tGetCnfReq g_stGetCnfReq;
tRMAgentGetConnReq g_stGetConnReq;

constexpr uint8_t MAC_BYTES = 6;
constexpr uint8_t VISUAL_ID_BYTES = 32;

// The key request lives in the status record, which also receives the session key and its ok flag.
// It is cleared before GenInitSKeyReq fills it, and on failure *ppBody is not set.
uint32_t GenInitSKey(void** ppBody) {
    tInitSKeyReq& stReq = g_StatusMgr.stInitSKeyReq;
    memset(&stReq, 0, sizeof(stReq));
    const uint32_t ulRet = GenInitSKeyReq(g_DhMgr, g_ConfMgr.m_stCnf.szConnPubKey, stReq,
                                          g_StatusMgr.aucSKey, g_StatusMgr.bSKeyOk);
    if (ulRet != AG_RT_OK) {
        AGENT_LOG(ERR, "call g_DhMgr.GenSKey fail. ulRet[%u]", ulRet);
        return ulRet;
    }
    AGENT_LOG(DBG, "session key prepared. ulSKeyFp[%u]", stReq.ulSKeyFp);
    *ppBody = &stReq;
    return AG_RT_OK;
}

void GenOrigCnf() {
    tGetOrigCnfReq& stReq = g_stOrigCnfReq;
    memset(&stReq, 0, sizeof(stReq));
    // The lengths are fixed: 6 MAC bytes from the local MAC hook, and 32 raw bytes of the visual
    // id copied without a terminator.
    stReq.ucMacLen = MAC_BYTES;
    ConnHooks().pfnLocalMac(reinterpret_cast<uint8_t*>(stReq.acMac));
    stReq.ulIp = ConnHooks().pfnLocalIp();
    stReq.ucVisualIdLen = VISUAL_ID_BYTES;
    memcpy(stReq.acVisualIdMd5, g_ConfMgr.m_stMachineId.szVisualId, VISUAL_ID_BYTES);
    stReq.ulAgentId = g_ConfMgr.m_stCnf.ulAgentId;
    // The interface and DMI details are added by their own helpers after the fixed fields.
    GetNetInterfaces(stReq);
    g_ConfMgr.GetDmiInfo(stReq);
}

}  // namespace

uint32_t GenAppReq(uint32_t ulCmd, void** ppBody) {
    // A null out pointer is reported as an internal error before any record is touched.
    if (!AGENT_ASSERT(ppBody))
        return AG_RT_INTERNAL_ERR;
    const tAgentCnf& stCnf = g_ConfMgr.m_stCnf;
    switch (ulCmd) {
        case CMD_CONN_INIT_SKEY:
            return GenInitSKey(ppBody);
        case CMD_CONN_GET_LB_STATUS:
            // The load balancer status request carries only a zero value.
            g_stLBStatusReq.ulValue = 0;
            *ppBody = &g_stLBStatusReq;
            return AG_RT_OK;
        case CMD_ACNF_GET_ORIG_CONF:
            GenOrigCnf();
            *ppBody = &g_stOrigCnfReq;
            return AG_RT_OK;
        case CMD_ACNF_GET_CONF:
            g_stGetCnfReq =
                tGetCnfReq{stCnf.ulAgentId, PLUGIN_ID_1000_AGENT_BASE, ConnHooks().ulAgentVersion};
            *ppBody = &g_stGetCnfReq;
            return AG_RT_OK;
        case CMD_RM_AGENT_GET_CONN:
            // The connection request also reports the connection currently in use, taken from the
            // tmp configuration.
            g_stGetConnReq = tRMAgentGetConnReq{stCnf.ulAgentId,
                                                stCnf.ulIdcId,
                                                stCnf.ulConnSetId,
                                                stCnf.ulManaZoneId,
                                                g_ConfMgr.m_stTmpCnf.stCurConn.ulIp,
                                                g_ConfMgr.m_stTmpCnf.stCurConn.usPort};
            *ppBody = &g_stGetConnReq;
            return AG_RT_OK;
        default:
            // An unknown command leaves *ppBody untouched.
            AGENT_LOG(ERR, "unexpect cmd: %u", ulCmd);
            return AG_RT_INTERNAL_ERR;
    }
}
