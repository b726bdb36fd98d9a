// Service factories. Services never come from the general heap: they are
// built in the chunks of one memory pool whose chunk size is the size of the
// largest service class registered, with as many chunks as the service
// manager has sessions. CImpSvcFactory<T> builds and destroys services of
// class T; the manager only sees the abstract CServiceFactory.
//
// A service class registers its size at program start with
// SA_REGISTER_SERVICE(Class) in its translation unit, so that InitFactory
// (called by CServiceManager::Init) sizes the pool for the largest class.
#pragma once

#include <typeinfo>

#include "agent_log.h"
#include "mem_pool.h"
#include "obj_builder.h"
#include "service.h"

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

// Registers a service class size from a static initialiser.
template <class ServiceType>
struct CServiceSizeRegistrar {
    CServiceSizeRegistrar() {
        CServiceFactory::RegisterServiceSize(static_cast<int>(sizeof(ServiceType)));
    }
};

#define SA_SVC_CONCAT2(a, b) a##b
#define SA_SVC_CONCAT(a, b) SA_SVC_CONCAT2(a, b)
#define SA_REGISTER_SERVICE(ServiceType)                                                      \
    static const ::SEC::CServiceSizeRegistrar<ServiceType> SA_SVC_CONCAT(s_svcSizeRegistrar_, \
                                                                         __LINE__)

}  // namespace SEC
