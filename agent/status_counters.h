// The monitor counters as a table of names and fields, derived from
// SA_MONITOR_COUNTERS, for the summary and the report.
#pragma once

#include "monitor_counters.h"

struct tCounterDesc {
    const char* pszName;
    uint32_t tMonitorCounters::*pulField;
    bool bInSummary;
    bool bInReport;
};

inline constexpr tCounterDesc kMonitorCounterDescs[] = {
#define SA_COUNTER_DESC(NAME, SUMMARY, REPORT) \
    {#NAME, &tMonitorCounters::NAME, SUMMARY != 0, REPORT != 0},
    SA_MONITOR_COUNTERS(SA_COUNTER_DESC)
#undef SA_COUNTER_DESC
};
