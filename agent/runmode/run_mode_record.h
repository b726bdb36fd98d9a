// The run-mode report: operation-log data type 19407 from plugin 1000, one
// 544-byte record per request, integers big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

struct tOpLogLayout;

constexpr uint32_t RUN_MODE_TBL_ID = 19407;
constexpr uint32_t RUN_MODE_PLUGIN_LIST_LEN = 512;

#pragma pack(push, 1)
struct tRunModeRecord {
    uint8_t aucZero[8];
    uint32_t ulProcessors;
    uint64_t ullMemKb;
    uint16_t usMode;
    uint64_t ullVersion;
    uint16_t usState;
    char szPluginList[RUN_MODE_PLUGIN_LIST_LEN];  // "%d," per valid id, NUL-padded
};
#pragma pack(pop)
static_assert(sizeof(tRunModeRecord) == 544, "the run-mode record is 544 bytes");

// The record's fields by name, for readers of the wire (the test server).
const tOpLogLayout& RunModeOpLogLayout();
