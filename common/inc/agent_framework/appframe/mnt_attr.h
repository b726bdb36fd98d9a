// Monitor attribute counters: a System V shared-memory segment (key 24555,
// 12000 bytes, mode 0666) of 1000 entries {used flag, attribute id, value},
// each int32. Entries are taken from the start; a search stops at the first
// free entry. An external monitoring agent reads the segment.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace SEC {

constexpr key_t MNT_ATTR_SHM_KEY = 24555;
constexpr int MNT_ATTR_MAX_ENTRIES = 1000;

struct tMntAttrEntry {
    int32_t iUsed;
    int32_t iAttrId;
    int32_t iValue;
};
static_assert(sizeof(tMntAttrEntry) == 12, "monitor entry layout is fixed");

// Adds iValue to the counter of iAttrId (taking the first free entry for a
// new id). 0, or -1 when the segment cannot be created or attached ("shmget
// %d %d" on standard error) or all entries are in use ("out of memery").
int AttrAdd(int iAttrId, int iValue);
// Stores iValue instead of adding it; same results.
int AttrSet(int iAttrId, int iValue);
// Reads the counter of iAttrId into *piValue; -1 when absent.
int AttrGet(int iAttrId, int* piValue);

// Points the counters at another segment key and detaches the current one.
// Tests use it so that they never touch a real monitor segment.
void SetMntAttrShmKey(key_t iKey);
key_t GetMntAttrShmKey();

}  // namespace SEC
