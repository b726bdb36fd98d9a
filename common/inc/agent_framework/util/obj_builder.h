// CObjBuilder<ObjType>: constructs an object in memory it does not own, and
// destroys it there again. Used by the service factories to place services
// in pool chunks.
#pragma once

#include <cstring>
#include <new>

#include "agent_framework/appframe/agent_log.h"

namespace SEC {

template <class ObjType>
class CObjBuilder {
public:
    // Zeroes the object's bytes first; null when the memory is too small.
    static ObjType* BuildObj(void* pMem, int iMemSize) {
        if (!pMem || !AGENT_ASSERT(iMemSize >= (int)sizeof(ObjType)))
            return nullptr;
        std::memset(pMem, 0, sizeof(ObjType));
        return new (pMem) ObjType();
    }

    static void DestroyObj(ObjType* pObj) {
        if (pObj)
            pObj->~ObjType();
    }
};

}  // namespace SEC
