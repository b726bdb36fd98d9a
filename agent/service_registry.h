// The service classes the package dispatch can start, by slot. The dispatch
// table (agent_dispatch.cpp) maps socket and command to a slot; the module
// that builds a service class installs its factory in the slot at start-up,
// before InitServer. A slot left empty makes the dispatch refuse the package
// as having no service class.
#pragma once

#include <cstdint>

namespace SEC {
class CServiceFactory;
}

enum EServiceSlot : uint8_t {
    SVC_NONE = 0,
    SVC_TASK,                  // CTaskService: server command 101
    SVC_UPLOAD_FILE,           // CUploadFileService: server command 604
    SVC_AGENT_PROXY_2_PLUGIN,  // CAgentProxy2Plugin: server command 1001
    SVC_PLUGIN_2_CONN,         // CPlugIn2ConnService: plugin data towards the server
    SVC_PLUGIN_HB,             // CPlugInHBService: plugin heartbeat
    SVC_PLUGIN_EXIT,           // CPlugInExitService: plugin exit
    SVC_SLOT_CNT
};

// Installs (or with null clears) the factory of a slot.
void SetServiceFactory(EServiceSlot eSlot, SEC::CServiceFactory* pFactory);
SEC::CServiceFactory* GetServiceFactory(EServiceSlot eSlot);
const char* ServiceSlotName(EServiceSlot eSlot);
