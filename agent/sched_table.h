// The scheduler table of the old-protocol plugin tasks, kept in the status
// record so the status report can print it (the scheduler fills it).
#pragma once

#include <cstdint>

constexpr uint32_t MAX_SCHED_ITEM_CNT = 256;

struct tSchedItem {
    uint32_t ulPlugInId;
    uint16_t usFuncId;
    uint32_t ulInterval;       // seconds between triggers
    uint32_t ulFstSchedTime;   // first successful trigger, 0 before
    uint32_t ulLastSchedTime;  // last trigger
    uint32_t ulSchedCnt;       // successful triggers
    uint32_t ulRecvCnt;        // user-data packages received for the item
};

struct tSchedTable {
    uint32_t ulLastPassTime;
    uint16_t usItemCnt;  // at most MAX_SCHED_ITEM_CNT
    tSchedItem astItem[MAX_SCHED_ITEM_CNT];
};
