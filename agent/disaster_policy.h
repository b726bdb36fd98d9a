// The local disaster policy: which plugin data the agent drops on its own.
// The temporary configuration file stores it; the data cache applies it.
#pragma once

#include <cstdint>

constexpr uint32_t MAX_DATA_TYPE_CNT = 16;

struct tAgentDataType {
    uint32_t ulPlugInId;
    uint32_t ulFuncId;
};

// 144 bytes in host order.
struct tLocalDisasterPolicy {
    bool bDisasterMode;
    uint32_t ulDisasterPolicy;  // 1: all data packages, 2: only the listed types
    uint8_t ucDataTypeCnt;
    tAgentDataType astDataType[MAX_DATA_TYPE_CNT];
    uint32_t ulDiscardPercent;  // 0..100
};
static_assert(sizeof(tLocalDisasterPolicy) == 144, "local policy record is 144 bytes");
