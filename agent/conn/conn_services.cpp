#include "conn_services.h"

#include "conn_api.h"
#include "conn_deps.h"
#include "conn_state.h"
#include "get_cnf_service.h"
#include "hb_act_get_cnf_service.h"
#include "heartbeat_service.h"
#include "inner_svc_msg.h"
#include "lb_conf_service.h"
#include "lb_select_service.h"

void RegisterConnServices() {
    RegisterInnerSvcOf<CLBSelectService>(INNER_SVC_LB_SELECT);
    RegisterInnerSvcOf<CGetCnfService>(INNER_SVC_GET_CNF);
    RegisterInnerSvcOf<CHeartBeatService>(INNER_SVC_HEART_BEAT);
    RegisterInnerSvcOf<CHbActGetCnfService>(INNER_SVC_HEACT_UPDT_GCNF);
    RegisterInnerSvcOf<CLBConfService>(INNER_SVC_LB_CONF);
}

bool InitConnApi() {
    CConnApi* pApi = CConnApi::Instance();
    const tAgentCnf& stCnf = g_ConfMgr.m_stCnf;
    pApi->AddTcpServerAddrName(CONN_TCP_ADDR_NAME);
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
    return RemoteCnf().stCommon.ulValue1;
}
