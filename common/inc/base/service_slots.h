// What each service class of the agent serves, one slot per class. A class
// registers for its slot on one line beside it (SA_REGISTER_SERVICE in
// service_factory.h); the protocol library's command table names the slot of
// each request the agent serves. Declared here, below both, so that the table
// can name a slot without knowing the class.
#pragma once

#include <cstdint>

enum EServiceSlot : uint8_t {
    SVC_NONE = 0,
    // The agent's own duties, started as internal messages: the slot is the
    // command of the synthetic request that starts the duty, and at most one
    // service per duty lives at a time.
    INNER_SVC_LB_SELECT = 1,        // CLBSelectService: connection bring-up
    INNER_SVC_GET_CNF = 2,          // CGetCnfService: configuration fetch
    INNER_SVC_HEART_BEAT = 3,       // CHeartBeatService
    INNER_SVC_HEACT_UPDT_GCNF = 4,  // CHbActGetCnfService: configuration update
    INNER_SVC_LB_CONF = 5,          // CLBConfService: load-balancer refresh
    // Requests arriving on a socket.
    SVC_TASK,                  // CTaskService: a task from the server
    SVC_UPLOAD_FILE,           // CUploadFileService: the server asks for a file
    SVC_AGENT_PROXY_2_PLUGIN,  // CAgentProxy2Plugin: a server message for a plugin
    SVC_PLUGIN_2_CONN,         // CPlugIn2ConnService: plugin data towards the server
    SVC_PLUGIN_HB,             // CPlugInHBService: plugin heartbeat
    SVC_PLUGIN_EXIT,           // CPlugInExitService: plugin exit
    SVC_SLOT_CNT
};
constexpr EServiceSlot INNER_SVC_LAST = INNER_SVC_LB_CONF;
