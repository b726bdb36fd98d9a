#include "conn_services.h"

#include "get_cnf_service.h"
#include "hb_act_get_cnf_service.h"
#include "heartbeat_service.h"
#include "inner_svc_msg.h"
#include "lb_conf_service.h"
#include "lb_select_service.h"
#include "service_registry.h"

void RegisterConnServices() {
    RegisterInnerSvcOf<CLBSelectService>(INNER_SVC_LB_SELECT);
    RegisterInnerSvcOf<CGetCnfService>(INNER_SVC_GET_CNF);
    RegisterInnerSvcOf<CHeartBeatService>(INNER_SVC_HEART_BEAT);
    RegisterInnerSvcOf<CHbActGetCnfService>(INNER_SVC_HEACT_UPDT_GCNF);
    RegisterInnerSvcOf<CLBConfService>(INNER_SVC_LB_CONF);
}
