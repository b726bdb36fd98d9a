// Which service factory serves what. Internal messages 1 to 19 map to the
// factory of their duty; packages arriving on a socket map by (socket name,
// command) so that the dispatch finds a service without knowing its class.
// Modules register their services before the service manager is initialised
// (the pool is sized from the classes registered by then). O(1) lookups; the
// socket table holds at most 128 entries, searched linearly.
#pragma once

#include <cstdint>

#include "service_factory.h"

constexpr uint32_t INNER_SVC_SLOT_CNT = 20;

// False for a number outside 1..19 or a null factory.
bool RegisterInnerSvc(uint32_t ulSvcCmd, SEC::CServiceFactory* pFactory);
SEC::CServiceFactory* FindInnerSvcFactory(uint32_t ulSvcCmd);

// ulCmd 0: every command on that socket without an entry of its own. False
// when the table is full or the factory is null; a second registration of the
// same pair replaces the first.
bool RegisterSocketSvc(int iAddrName, uint32_t ulCmd, SEC::CServiceFactory* pFactory);
SEC::CServiceFactory* FindSocketSvcFactory(int iAddrName, uint32_t ulCmd);

template <class ServiceType>
bool RegisterInnerSvcOf(uint32_t ulSvcCmd) {
    return RegisterInnerSvc(ulSvcCmd, SEC::CImpSvcFactory<ServiceType>::Instance());
}
template <class ServiceType>
bool RegisterSocketSvcOf(int iAddrName, uint32_t ulCmd) {
    return RegisterSocketSvc(iAddrName, ulCmd, SEC::CImpSvcFactory<ServiceType>::Instance());
}
