// Internal messages: the agent starts its own duties as services. An internal
// message is a synthetic request head whose command is the duty's number; a
// table keeps the session of the one live service per duty, so that a duty
// never runs twice.
//   1 load-balancer select   2 configuration fetch   3 heartbeat
//   4 configuration update   5 load-balancer refresh
#pragma once

#include <cstdint>

#include "service_factory.h"

enum : uint32_t {
    INNER_SVC_LB_SELECT = 1,
    INNER_SVC_GET_CNF = 2,
    INNER_SVC_HEART_BEAT = 3,
    INNER_SVC_HEACT_UPDT_GCNF = 4,
    INNER_SVC_LB_CONF = 5,
    INNER_SVC_LAST = 5,
};

constexpr uint32_t INNER_SVC_SLOT_CNT = 20;

// The service class of each duty. Modules register before the service
// manager is initialised (the pool is sized from the classes registered by
// then). False for a number outside 1..19 or a null factory.
bool RegisterInnerSvc(uint32_t ulSvcCmd, SEC::CServiceFactory* pFactory);
SEC::CServiceFactory* FindInnerSvcFactory(uint32_t ulSvcCmd);
template <class ServiceType>
bool RegisterInnerSvcOf(uint32_t ulSvcCmd) {
    return RegisterInnerSvc(ulSvcCmd, SEC::CImpSvcFactory<ServiceType>::Instance());
}

// Creates and runs the duty's service unless one is live. 0 or 15005.
uint32_t CreateInnerMsg(uint32_t ulSvcCmd);
// Runs the live service of the duty once more. 0 or 15005.
uint32_t RunInnerMsg(uint32_t ulSvcCmd);
// Frees the duty's slot; every internal service calls it from OnFinish.
uint32_t FinInnerMsg(uint32_t ulSvcCmd);
// Releases every live internal service (at exit); returns how many.
int FreeAllService();
// The live session of a duty, -1 when none.
int InnerMsgSession(uint32_t ulSvcCmd);
