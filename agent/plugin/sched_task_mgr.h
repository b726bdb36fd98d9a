// The scheduler of old-protocol plugin tasks: the remote configuration's
// list of (plugin, function, interval) items; once a minute each due item of
// a normal old-protocol plugin gets a content-less trigger (old head type 4
// with the function id). Its table lives in the status record
// (g_StatusMgr.stSchedTable) with the two 64-bit bit sets of items triggered
// and items that received data (bit i for item i <= 63).
#pragma once

#include <cstdint>

struct stDataTypeList;

class CSchedTaskMgr {
public:
    static constexpr uint32_t PASS_INTERVAL = 60;  // seconds

    // Replaces the table; 15005 when the list holds more than 256 items.
    static uint32_t Init(const stDataTypeList& stList);
    static void SchedulePlugInTask();
    static void RecDataRpt(uint32_t ulPluginId, uint32_t ulFuncId);
    // The item of a (plugin, function) pair, or -1.
    static int FindItem(uint32_t ulPluginId, uint16_t usFuncId);
    // Random source for the first trigger times (tests); null: rand().
    static void SetRand(uint32_t (*pfnRand)());
};
