/*
 * Holds one factory pointer per slot in a file-local, zero-initialized array, so an unset slot
 * returns null. Setting ignores SVC_NONE and values past the range; lookups past the range return
 * null or "none".
 */
#include "service_registry.h"

namespace {

SEC::CServiceFactory* s_apFactory[SVC_SLOT_CNT] = {};

constexpr const char* kSlotNames[SVC_SLOT_CNT] = {
    "none",
    "CTaskService",
    "CUploadFileService",
    "CAgentProxy2Plugin",
    "CPlugIn2ConnService",
    "CPlugInHBService",
    "CPlugInExitService",
};

}  // namespace

void SetServiceFactory(EServiceSlot eSlot, SEC::CServiceFactory* pFactory) {
    if (eSlot > SVC_NONE && eSlot < SVC_SLOT_CNT)
        s_apFactory[eSlot] = pFactory;
}

SEC::CServiceFactory* GetServiceFactory(EServiceSlot eSlot) {
    return eSlot < SVC_SLOT_CNT ? s_apFactory[eSlot] : nullptr;
}

const char* ServiceSlotName(EServiceSlot eSlot) {
    return eSlot < SVC_SLOT_CNT ? kSlotNames[eSlot] : "none";
}
