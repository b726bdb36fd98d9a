#include "report_send.h"

#include <cstdlib>

#include "conf_mgr.h"
#include "conn_api.h"
#include "conn_hooks.h"
#include "tulip_head.h"

namespace {

ReportSendFn g_pfnSender = nullptr;
ReportRandFn g_pfnRand = nullptr;

}  // namespace

void SetReportSender(ReportSendFn pfn) {
    g_pfnSender = pfn;
}

bool SendReport(uint32_t ulCmd, const void* pReq, uint8_t ucFuncId) {
    if (g_pfnSender != nullptr)
        return g_pfnSender(ulCmd, pReq, ucFuncId);
    return CConnApi::Instance()->DirectSendReq(PLUGIN_ID_1000_AGENT_BASE, ulCmd, 0, pReq, 0,
                                               ucFuncId, nullptr, 0, 0);
}

void SetReportRand(ReportRandFn pfn) {
    g_pfnRand = pfn;
}

uint32_t ReportRand() {
    return g_pfnRand != nullptr ? g_pfnRand() : static_cast<uint32_t>(rand());
}

uint32_t ReportAgentId() {
    return g_ConfMgr.m_stCnf.ulAgentId;
}

uint32_t ReportLocalIp() {
    return ConnHooks().pfnLocalIp != nullptr ? ConnHooks().pfnLocalIp() : 0;
}
