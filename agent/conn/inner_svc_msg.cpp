/*
 * Keeps one session per duty in g_aiInnerSess, where -1 marks a free slot. CreateInnerMsg fills
 * the shared synthetic head g_stInnerHead with the duty number as command. It then starts the
 * service registered for that number through CServiceManager, which writes the session into the
 * slot. RunInnerMsg runs the live session again. Each service's OnFinish calls FinInnerMsg to free
 * its slot. FreeAllService releases every live session.
 */
#include "inner_svc_msg.h"

#include <cstring>

#include "conn_deps.h"
#include "agent_framework/util/service_factory.h"
#include "agent_framework/appframe/service_manager.h"

using namespace SEC;

namespace {

// All 20 slots start at -1, meaning no live service.
int32_t g_aiInnerSess[INNER_SVC_SLOT_CNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// One head is shared and rewritten on every create.
tTulipHead g_stInnerHead;

}  // namespace

int InnerMsgSession(uint32_t ulSvcCmd) {
    return ulSvcCmd < INNER_SVC_SLOT_CNT ? g_aiInnerSess[ulSvcCmd] : -1;
}

uint32_t CreateInnerMsg(uint32_t ulSvcCmd) {
    // Only 1 to INNER_SVC_LAST is accepted, so slot 0 is never used.
    if (ulSvcCmd < 1 || ulSvcCmd > INNER_SVC_LAST) {
        AGENT_LOG(ERR, "unexpect ulSvcCmd[%u]", ulSvcCmd);
        return AG_RT_INTERNAL_ERR;
    }
    // A duty that is already live returns OK without a second start.
    if (g_aiInnerSess[ulSvcCmd] >= 0)
        return AG_RT_OK;
    memset(&g_stInnerHead, 0, sizeof(g_stInnerHead));
    g_stInnerHead.ulLength = sizeof(tTulipHead);
    g_stInnerHead.stTulipHead_V0.ulCmd = ulSvcCmd;
    g_stInnerHead.stTulipHead_V0.ucReq = PROTO_REQ;
    g_stInnerHead.stTulipHead_V0.ulSendTime = g_ulSysTime;
    ServiceContext stCtx = {};
    stCtx.iType = SERVICE_TYPE_INNER;
    stCtx.pPkg = reinterpret_cast<const char*>(&g_stInnerHead);
    stCtx.iPkgLen = sizeof(tTulipHead);
    // StartService stores the new session straight into the slot.
    const bool bStarted = CServiceManager::Instance()->StartService(
        FindServiceFactory(ulSvcCmd), &stCtx, &g_aiInnerSess[ulSvcCmd]);
    if (!AGENT_ASSERT(bStarted))
        return AG_RT_INTERNAL_ERR;
    return AG_RT_OK;
}

uint32_t RunInnerMsg(uint32_t ulSvcCmd) {
    if (ulSvcCmd >= INNER_SVC_SLOT_CNT) {
        AGENT_LOG(ERR, "unexpect ulSvcCmd[%u]", ulSvcCmd);
        return AG_RT_INTERNAL_ERR;
    }
    if (g_aiInnerSess[ulSvcCmd] < 0) {
        AGENT_LOG(ERR, "inner msg abnormal. ulSvcCmd[%u]", ulSvcCmd);
        return AG_RT_INTERNAL_ERR;
    }
    const bool bRet = CServiceManager::Instance()->RunService(g_aiInnerSess[ulSvcCmd]);
    // A failed run is only asserted; the caller still gets AG_RT_OK.
    AGENT_ASSERT(bRet);
    return AG_RT_OK;
}

uint32_t FinInnerMsg(uint32_t ulSvcCmd) {
    if (ulSvcCmd >= INNER_SVC_SLOT_CNT) {
        AGENT_LOG(ERR, "unexpect ulSvcCmd[%u]", ulSvcCmd);
        return AG_RT_INTERNAL_ERR;
    }
    // Only the slot is cleared here; the service itself is not released.
    g_aiInnerSess[ulSvcCmd] = -1;
    return AG_RT_OK;
}

int FreeAllService() {
    int iTotal = 0;
    for (int32_t& iSess : g_aiInnerSess) {
        if (iSess < 0)
            continue;
        AGENT_LOG(INFO, "inner svr mgr. free service id:%d", iSess);
        const int iId = iSess;
        // The slot is marked free before ReleaseService is called.
        iSess = -1;
        CServiceManager::Instance()->ReleaseService(iId);
        ++iTotal;
    }
    AGENT_LOG(INFO, "inner svr mgr. free all service, total:%d", iTotal);
    return iTotal;
}
