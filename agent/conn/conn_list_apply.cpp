/*
 * Turns a 501 connection list answer into routing state and its saved file, and fetches that
 * answer for a waiting service.
 */
#include "conn_list_apply.h"

#include "agent/route/addr_list.h"
#include "common_service.h"
#include "conn_api.h"
#include "conn_deps.h"
#include "conn_hooks.h"
#include "agent/route/conn_list_file.h"
#include "agent/route/conn_route.h"
#include "agent/route/route_records.h"

void ApplyConnListRsp(const tRMAgentGetConnRsp& stRsp, const char* pszWhat) {
    AGENT_LOG(WARN, "%s. master: [%s:%u], bak_cnt[%u], set_cnt[%u]", pszWhat,
              IpText4(stRsp.stMaster.ulIp).sz, stRsp.stMaster.usPort, stRsp.ucBakConnCnt,
              stRsp.ucSetConnCnt);
    // The conversion reads no further than each array's capacity.
    const ConnListRsp stList = ToConnListRsp(stRsp);
    ConnRoute().OnReceiveGetConnIPRsp(stList, false);
    // Written whole or not at all; a failure is logged there and otherwise
    // ignored.
    SaveConnListFile(g_ConfMgr.Paths().szRequestConnSetFile, stList);
}

const tRMAgentGetConnRsp* QueryConnListRsp(const SEC::ApiContext& stCtx) {
    int iResult = 0;
    char* pRsp = nullptr;
    // False means the parsed response is not the answer to this context's request, so nothing is
    // taken yet.
    if (!CConnApi::Instance()->QueryCommonResult(&stCtx, &iResult, CMD_RM_AGENT_GET_CONN, &pRsp)) {
        AGENT_LOG(ERR, "QueryLBSelectResult failed");
        return nullptr;
    }
    const tRMAgentGetConnRsp* pstRsp = CCommonService::RspRecord<tRMAgentGetConnRsp>(pRsp);
    // A nonzero result and a response without a record both yield null; the returned record points
    // into the response packet and is valid only while the current event is handled.
    if (iResult != 0 || pstRsp == nullptr) {
        AGENT_LOG(ERR, "QueryLBSelectResult fail, iResult[%d] != 0. wait retry", iResult);
        return nullptr;
    }
    return pstRsp;
}
