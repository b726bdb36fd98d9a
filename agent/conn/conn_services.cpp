/*
 * Thin wrappers that let the agent core reach the connection API singleton and the remote
 * configuration through its hook signatures.
 */
#include "conn_services.h"

#include "conn_api.h"
#include "conn_deps.h"
#include "conn_state.h"
#include "inner_svc_msg.h"

bool InitConnApi() {
    CConnApi* pApi = CConnApi::Instance();
    const tAgentCnf& stCnf = g_ConfMgr.m_stCnf;
    pApi->AddTcpServerAddrName(S_TCP_CLT_CONN);
    return pApi->SetFailOverParam(stCnf.ulMaxFailNums, stCnf.ulMaxFailInterval, stCnf.ulMaxWeakNums,
                                  stCnf.ulMaxWeakInterval, stCnf.ulRetryInterval);
}

void ResetConnApi() {
    CConnApi::Instance()->RecRcvEvent(0);
}

uint32_t CreateInnerMsgFor(uint32_t ulType, uint32_t) {
    return CreateInnerMsg(ulType);
}

uint32_t GetHbInterval() {
    // Reads the zero-initialised remote configuration, so it stays 0 until a stored answer sets
    // it.
    return RemoteCnf().stCommon.ulValue1;
}
