// Calls the configuration manager makes into modules that are built on top
// of it. Every entry starts with its default (named beside it), which is safe.
#pragma once

#include <cstdint>
#include <string>

#include "base/hook.h"
#include "agent/disaster_policy.h"

// A plain read of at most 64 KiB of a machine identity file.
bool PlainReadIdFile(const char* pszPath, std::string& sOut);

struct tConfHooks {
    // Sends a developer log line to the servers. Default: the line stays in
    // the local log only.
    CHook<void(const char* pszText)> pfnSendDevLog{[](const char*) {}};
    // Whether the agent runs inside a container. Default: it does not, so no
    // container name is looked for.
    CHook<bool()> pfnIsInContainer{[] { return false; }};
    // Fills the data-type list of a policy from its text form; false when the
    // text is not valid. Default: every list fails, which turns a loaded
    // disaster mode off (the agent then drops nothing on its own).
    CHook<bool(const char* pszText, tLocalDisasterPolicy* pstPolicy)> pfnParseDataType{
        [](const char*, tLocalDisasterPolicy*) { return false; }};
    // Reads a whole file for the machine identity. Default: PlainReadIdFile.
    CHook<bool(const char* pszPath, std::string& sOut)> pfnReadFile{PlainReadIdFile};
    // Tells the rest of the agent the agent id read from the configuration.
    // Default: nobody is told.
    CHook<void(uint32_t ulAgentId)> pfnOnAgentId{[](uint32_t) {}};
};
