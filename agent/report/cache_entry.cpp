#include "cache_entry.h"

#include <cstring>

#include "util/tulip_data_record.h"
#include "util/tulip_head.h"

namespace CacheEntry {

namespace {

constexpr uint32_t HEAD_LEN = sizeof(tTulipHead);

// Where the parts of a package lie: [0, ulKept) is kept, [ulKept, ulGapEnd)
// is unused and dropped, [ulGapEnd, ulHostLen) is kept again.
struct tLayout {
    uint32_t ulHostLen;
    uint32_t ulKept;
    uint32_t ulGapEnd;
    uint32_t Stored() const { return ulHostLen - (ulGapEnd - ulKept); }
};

uint32_t HostLenOf(const char* p) {
    uint32_t ul;
    memcpy(&ul, p + offsetof(tTulipHead, ulLength), sizeof(ul));
    return ul;
}

uint32_t CmdOf(const char* p) {
    uint32_t ul;
    memcpy(&ul, p + offsetof(tTulipHead, stTulipHead_V0.ulCmd), sizeof(ul));
    return ul;
}

// The layout from the head and the record's content length, which both
// forms hold at the same place; false when the bytes readable (ulAvail) do
// not reach the content length.
bool LayoutOf(const char* p, uint32_t ulAvail, tLayout* pst) {
    const uint32_t ulHostLen = HostLenOf(p);
    const uint32_t ulCmd = CmdOf(p);
    const uint32_t ulRecSize = TulipDataRecordSize(ulCmd);
    *pst = {ulHostLen, ulHostLen, ulHostLen};
    if (ulRecSize == 0 || ulHostLen < HEAD_LEN + ulRecSize)
        return true;  // kept whole
    const size_t uDataOff = TulipDataOffset(ulCmd);
    if (ulAvail < HEAD_LEN + uDataOff + offsetof(tDPRpData, acContent))
        return false;
    pst->ulKept = HEAD_LEN + TulipDataUsedLen(p + HEAD_LEN, uDataOff, ulRecSize);
    pst->ulGapEnd = HEAD_LEN + ulRecSize;
    return true;
}

}  // namespace

uint32_t CompactLen(const char* pPkg) {
    tLayout st;
    LayoutOf(pPkg, HostLenOf(pPkg), &st);
    return st.Stored();
}

void Pack(const char* pPkg, char* pOut) {
    tLayout st;
    LayoutOf(pPkg, HostLenOf(pPkg), &st);
    memcpy(pOut, pPkg, st.ulKept);
    memcpy(pOut + st.ulKept, pPkg + st.ulGapEnd, st.ulHostLen - st.ulGapEnd);
}

uint32_t StoredLen(const char* pEntry, uint32_t ulAvail) {
    if (ulAvail < HEAD_LEN)
        return 0;
    const uint32_t ulHostLen = HostLenOf(pEntry);
    if (ulHostLen < HEAD_LEN || ulHostLen > MAX_PKG_LEN || TulipDataRecordSize(CmdOf(pEntry)) == 0)
        return 0;
    tLayout st;
    if (!LayoutOf(pEntry, ulAvail, &st) || st.Stored() > ulAvail)
        return 0;
    return st.Stored();
}

uint32_t Unpack(const char* pEntry, char* pOut) {
    tLayout st;
    LayoutOf(pEntry, HostLenOf(pEntry), &st);
    memcpy(pOut, pEntry, st.ulKept);
    memset(pOut + st.ulKept, 0, st.ulGapEnd - st.ulKept);
    memcpy(pOut + st.ulGapEnd, pEntry + st.ulKept, st.ulHostLen - st.ulGapEnd);
    return st.ulHostLen;
}

}  // namespace CacheEntry
