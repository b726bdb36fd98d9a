// The decrypted run-mode settings (run_mode.sig): "key=value" lines with
// version, mode_0_max_mem and mode_1_max_mem (GB) and the three plugin lists
// mode_0_plugins, mode_1_plugins, mode_2_plugins (comma-separated ids, 0
// entries skipped).
#pragma once

#include <cstdint>
#include <string>

// States of the last load of the settings.
enum : uint16_t {
    RUN_MODE_CONF_OK = 0,
    RUN_MODE_CONF_MISSING = 1,
    RUN_MODE_CONF_DECRYPT = 2,
    RUN_MODE_CONF_UNREADABLE = 3,
    RUN_MODE_CONF_INVALID = 4,
};

constexpr uint32_t RUN_MODE_COUNT = 3;
constexpr uint32_t RUN_MODE_FIRST_ID = 1000;  // ids a list may name
constexpr uint32_t RUN_MODE_LAST_ID = 1032;

struct tRunModeConf {
    uint64_t ullVersion = 0;
    uint32_t ulMode0MaxMemGb = 2;
    uint32_t ulMode1MaxMemGb = 4;
    // Bit (id - RUN_MODE_FIRST_ID) per listed plugin, one set per mode.
    uint64_t aullPlugins[RUN_MODE_COUNT] = {};
};

// RUN_MODE_CONF_OK, RUN_MODE_CONF_UNREADABLE (a value that is not a number
// or a list of numbers, or text with a NUL byte) or RUN_MODE_CONF_INVALID
// (mode_0_max_mem not below mode_1_max_mem, or an id outside 1000-1032).
// Unknown keys are logged by line number and skipped.
uint16_t ParseRunModeConf(const std::string& sText, tRunModeConf* pstConf);

// Bit of a plugin id in a set, 0 outside 1000-1032.
inline uint64_t RunModeIdBit(uint32_t ulId) {
    return ulId >= RUN_MODE_FIRST_ID && ulId <= RUN_MODE_LAST_ID
               ? uint64_t{1} << (ulId - RUN_MODE_FIRST_ID)
               : 0;
}
