// Service factories. Services never come from the general heap: they are
// built in the chunks of one memory pool whose chunk size is the size of the
// largest service class registered, with as many chunks as the service
// manager has sessions. CImpSvcFactory<T> builds and destroys services of
// class T; the manager only sees the abstract CServiceFactory.
//
// A service class registers at program start with one line beside it in its
// translation unit:
//   SA_REGISTER_SERVICE(Class, SLOT);  // serves what SLOT names
//   SA_REGISTER_SERVICE(Class);        // size only (a class started directly)
// so that InitFactory (called by CServiceManager::Init) sizes the pool for the
// largest class, and the one factory of the class is found by its slot. What
// the slots mean is the application's (the agent's are base/service_slots.h).
// Nothing refers to a slot registration, so a static library would leave its
// object out: the registration is the C symbol SaServiceOf<Class>, and the
// build (sa_keep_services in cmake/SaHelpers.cmake) finds these lines in a
// library's sources and makes every program that links it keep them.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "agent_framework/appframe/agent_log.h"
#include "agent_framework/appframe/mem_pool.h"
#include "obj_builder.h"
#include "agent_framework/appframe/service.h"

namespace SEC {

class CServiceFactory {
public:
    virtual ~CServiceFactory() = default;
    virtual CService* AllocService() = 0;
    virtual void FreeService(CService* pService) = 0;

    // Keeps the largest size seen.
    static void RegisterServiceSize(int iSize);
    static int GetServiceUnitMaxSize() { return s_iServiceUnitMaxSize; }
    // Creates the shared pool: iMaxServiceCount chunks of the largest size.
    static bool InitFactory(int iMaxServiceCount);
    static CMemPool& GetMemPool();

private:
    static int s_iServiceUnitMaxSize;
};

template <class ServiceType>
class CImpSvcFactory : public CServiceFactory {
    static_assert(alignof(ServiceType) <= CMemPool::CHUNK_ALIGN, "pool chunks are 8-aligned");

public:
    // Registers the class size and returns the one factory of the class.
    static CImpSvcFactory* Instance() {
        RegisterServiceSize(static_cast<int>(sizeof(ServiceType)));
        static CImpSvcFactory s_factory;
        return &s_factory;
    }

    CService* AllocService() override {
        CMemPool& pool = GetMemPool();
        const uint32_t dwChunkSize = pool.GetChunkSize();
        AGENT_ASSERT(dwChunkSize >= sizeof(ServiceType));
        void* pChunk = pool.Alloc();
        if (!pChunk)
            return nullptr;
        ServiceType* pService =
            CObjBuilder<ServiceType>::BuildObj(pChunk, static_cast<int>(dwChunkSize));
        const bool bRet = pService != nullptr;
        if (!AGENT_ASSERT(bRet)) {
            pool.Free(pChunk);  // a chunk too small for the class goes back at once
            return nullptr;
        }
        pService->SetFactory(this);
        return pService;
    }

    void FreeService(CService* pService) override {
        if (!AGENT_ASSERT(pService))
            return;
        // Exact class only: the chunk must hold what this factory built.
        ServiceType* pImpService = typeid(*pService) == typeid(ServiceType)
                                       ? dynamic_cast<ServiceType*>(pService)
                                       : nullptr;
        if (!AGENT_ASSERT(pImpService))
            return;
        CObjBuilder<ServiceType>::DestroyObj(pImpService);
        GetMemPool().Free(pImpService);
    }

private:
    CImpSvcFactory() = default;
};

// Slots 1 .. MAX_SERVICE_SLOTS - 1; 0 is no slot.
constexpr uint32_t MAX_SERVICE_SLOTS = 32;
// Installs (or with null clears) the factory of a slot; the registration does
// it at start, tests and fuzz targets put their own in. Out of range: ignored.
void SetServiceFactory(uint32_t ulSlot, CServiceFactory* pFactory);
// The factory of a slot; null when no class serves it.
CServiceFactory* FindServiceFactory(uint32_t ulSlot);

// Registers a service class from a static initialiser: its size, and with a
// slot its factory for that slot.
template <class ServiceType>
struct CServiceRegistrar {
    CServiceRegistrar() {
        CServiceFactory::RegisterServiceSize(static_cast<int>(sizeof(ServiceType)));
    }
    explicit CServiceRegistrar(uint32_t ulSlot) {
        SetServiceFactory(ulSlot, CImpSvcFactory<ServiceType>::Instance());
    }
};

#define SA_SVC_CONCAT2(a, b) a##b
#define SA_SVC_CONCAT(a, b) SA_SVC_CONCAT2(a, b)
#define SA_SVC_PICK(_1, _2, NAME, ...) NAME
#define SA_REGISTER_SERVICE(...) \
    SA_SVC_PICK(__VA_ARGS__, SA_REGISTER_SERVICE_FOR, SA_REGISTER_SERVICE_SIZE, )(__VA_ARGS__)
#define SA_REGISTER_SERVICE_SIZE(ServiceType) \
    static const ::SEC::CServiceRegistrar<ServiceType> SA_SVC_CONCAT(s_svcRegistrar_, __LINE__)
#define SA_REGISTER_SERVICE_FOR(ServiceType, ulSlot)                                  \
    extern "C" const ::SEC::CServiceRegistrar<ServiceType> SaServiceOf##ServiceType { \
        ulSlot                                                                        \
    }

}  // namespace SEC
