/*
 * Keeps a table of factories by slot number and sizes one memory pool shared by all services. Each
 * RegisterServiceSize call raises the largest unit size seen. InitFactory then creates the pool
 * with that unit size and the requested count, so every size must be registered before it runs.
 */
#include "agent_framework/util/service_factory.h"

namespace SEC {

int CServiceFactory::s_iServiceUnitMaxSize = 0;

namespace {
// Constant-initialised, so registrations from other static initialisers
// find it ready.
CServiceFactory* s_apSlotFactory[MAX_SERVICE_SLOTS] = {};
}  // namespace

void SetServiceFactory(uint32_t ulSlot, CServiceFactory* pFactory) {
    // Slot 0 is never written, so FindServiceFactory(0) stays null.
    if (ulSlot > 0 && ulSlot < MAX_SERVICE_SLOTS)
        s_apSlotFactory[ulSlot] = pFactory;
}

CServiceFactory* FindServiceFactory(uint32_t ulSlot) {
    return ulSlot < MAX_SERVICE_SLOTS ? s_apSlotFactory[ulSlot] : nullptr;
}

void CServiceFactory::RegisterServiceSize(int iSize) {
    if (iSize > s_iServiceUnitMaxSize)
        s_iServiceUnitMaxSize = iSize;
}

CMemPool& CServiceFactory::GetMemPool() {
    static CMemPool s_pool;
    return s_pool;
}

bool CServiceFactory::InitFactory(int iMaxServiceCount) {
    if (!AGENT_ASSERT(iMaxServiceCount > 0) || !AGENT_ASSERT(s_iServiceUnitMaxSize > 0))
        return false;
    AGENT_LOG(INFO, "InitFactory(%d), service_max_size=%d", iMaxServiceCount,
              s_iServiceUnitMaxSize);
    return GetMemPool().Create(static_cast<uint32_t>(iMaxServiceCount),
                               static_cast<uint32_t>(s_iServiceUnitMaxSize));
}

}  // namespace SEC
