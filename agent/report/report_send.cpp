/*
 * Routes the agent's own reports and random draws through two swappable hooks that start as a
 * direct send of the connection API and rand(). SendReport and ReportRand call whichever hook is
 * installed, and the Set functions replace it. The remaining helpers read the agent id from the
 * configuration and the local address from the connection hooks, and fill an operation log head.
 */
#include "report_send.h"

#include <cstdlib>

#include "base/hook.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/conn_api.h"
#include "agent/conn/conn_hooks.h"
#include "util/tulip_head.h"
#include "util/tulip_records.h"

namespace {

bool SendThroughConnApi(uint32_t ulCmd, const void* pReq, uint8_t ucFuncId) {
    return CConnApi::Instance()->DirectSendReq(PLUGIN_ID_1000_AGENT_BASE, ulCmd, 0, pReq, 0,
                                               ucFuncId, nullptr, 0, 0);
}

CHook<bool(uint32_t, const void*, uint8_t)> g_pfnSender{SendThroughConnApi};
CHook<uint32_t()> g_pfnRand{[] { return static_cast<uint32_t>(rand()); }};

}  // namespace

void SetReportSender(ReportSendFn pfn) {
    g_pfnSender = pfn;
}

bool SendReport(uint32_t ulCmd, const void* pReq, uint8_t ucFuncId) {
    return g_pfnSender(ulCmd, pReq, ucFuncId);
}

void SetReportRand(ReportRandFn pfn) {
    g_pfnRand = pfn;
}

uint32_t ReportRand() {
    return g_pfnRand();
}

uint32_t ReportAgentId() {
    return g_ConfMgr.m_stCnf.ulAgentId;
}

uint32_t ReportLocalIp() {
    return ConnHooks().pfnLocalIp();
}

// ulRecCnt is stored as the data sequence. The 16-bit content length keeps only the low bits of
// ulLen, so 70000 becomes 4464.
void InitOwnOpLogReq(tDPRpOpLogReq* pstReq, uint32_t ulTblId, uint32_t ulRecCnt, uint32_t ulLen) {
    memset(pstReq, 0, sizeof(*pstReq));
    pstReq->ulAgentId = ReportAgentId();
    pstReq->ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
    pstReq->ulTblId = ulTblId;
    pstReq->stData.ulDataSeq = ulRecCnt;
    pstReq->stData.usContentLen = static_cast<uint16_t>(ulLen);
}
