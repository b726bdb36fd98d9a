// Taking the server's configuration answers into the agent's configuration.
// Every count and id from the server is checked before it is used.
#pragma once

#include <cstdint>

#include "util/tulip_records.h"

// The 401 answer's block: kept as the initial remote configuration and in the
// configuration file's "#orig remote conf" values (agent id, port, server
// list, IDC, connection set, zone); the file is rewritten.
void ApplyOrigCnf(const stOrigCnf& stOrig);

// Takes IDC, connection set and zone of a 402 answer when any differs from
// the configured value, and then rewrites the configuration file. True when
// something changed.
bool TakeIdcZone(const stCommon& stNew);

// Plugin ids that index the plugin table (1000..1031).
bool IsTablePluginId(uint32_t ulPluginId);

// Replaces the plugin table and mask with the valid entries of a 402 answer.
// bUpdate selects the log lines of the configuration update service.
void StorePluginTable(const stPlugInList& stList, bool bUpdate);

// Whether the plugin entries differ from the stored table (bytes of the
// stored entries in answer order).
bool PluginTableDiffers(const stPlugInList& stList);
