// The 29 monitor counters of the status record, in report order. They wrap
// silently; the agent status operation log copies the block and zeroes it.
#pragma once

#include <cstdint>

// X(name, in the ten-minute summary, in the status report)
#define SA_MONITOR_COUNTERS(X)        \
    X(ulUserDataReq, 1, 1)            \
    X(ulTaskReq, 1, 1)                \
    X(ulGetOrigCnfReq, 1, 1)          \
    X(ulLBReq, 1, 1)                  \
    X(ulRemoveTmpFile, 0, 1)          \
    X(ulCloseConn, 1, 1)              \
    X(ulConnectConnOk, 1, 1)          \
    X(ulVSSSize, 1, 1)                \
    X(ulPkgTooBig, 1, 1)              \
    X(ulUnvalidPkg, 1, 1)             \
    X(ulUnvalidPlugInPkg, 1, 1)       \
    X(ulNetTimeOut, 1, 1)             \
    X(ulEnDecryptErr, 1, 1)           \
    X(ulFileWriteErr, 1, 1)           \
    X(ulDiscardUserData, 1, 1)        \
    X(ulBEReturnErr, 1, 1)            \
    X(ulTaskFail, 1, 1)               \
    X(ulCpuOverTimes, 1, 1)           \
    X(ulMemOverTimes, 1, 1)           \
    X(ulDisacrdPlugInMsg, 1, 1)       \
    X(ulPlugInNotValid, 1, 1)         \
    X(ulDataCachePkgCnt, 1, 1)        \
    X(ulPlyDiscardUserData, 1, 1)     \
    X(ulDataCacheCorruptCnt, 0, 0)    \
    X(ulDropUserDataCnt, 0, 0)        \
    X(ulUnused26, 0, 0)               \
    X(ulCacheAddFailCnt, 0, 0)        \
    X(ulTimeoutCacheAddFailCnt, 0, 0) \
    X(ulRefuseDataMsgCnt, 0, 0)

struct tMonitorCounters {
#define SA_COUNTER_FIELD(NAME, SUMMARY, REPORT) uint32_t NAME;
    SA_MONITOR_COUNTERS(SA_COUNTER_FIELD)
#undef SA_COUNTER_FIELD
};
static_assert(sizeof(tMonitorCounters) == 29 * sizeof(uint32_t), "29 counters, no padding");
