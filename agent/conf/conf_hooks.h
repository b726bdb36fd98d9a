// Calls the configuration manager makes into modules that are built on top
// of it. Each one may stay unset; the default beside it is safe.
#pragma once

#include <cstdint>
#include <string>

#include "disaster_policy.h"

struct tConfHooks {
    // Sends a developer log line to the servers. Unset: the line stays in the
    // local log only.
    void (*pfnSendDevLog)(const char* pszText) = nullptr;
    // Whether the agent runs inside a container. Unset: it does not, so no
    // container name is looked for.
    bool (*pfnIsInContainer)() = nullptr;
    // Fills the data-type list of a policy from its text form; false when the
    // text is not valid. Unset: every list fails, which turns a loaded
    // disaster mode off (the agent then drops nothing on its own).
    bool (*pfnParseDataType)(const char* pszText, tLocalDisasterPolicy* pstPolicy) = nullptr;
    // Reads a whole file for the machine identity. Unset: a plain read of at
    // most 64 KiB.
    bool (*pfnReadFile)(const char* pszPath, std::string& sOut) = nullptr;
    // Tells the rest of the agent the agent id read from the configuration.
    void (*pfnOnAgentId)(uint32_t ulAgentId) = nullptr;
};
