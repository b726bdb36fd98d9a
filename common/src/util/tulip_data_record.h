// The used part of a data record. User data (301) and operation logs (302)
// end with their tDPRpData, whose content is last: of the 10 KiB record only
// the fields and the first usContentLen content bytes carry anything, and
// that prefix is all that packing reads. The connection API copies only this
// prefix into its request buffer, and the data cache keeps only this prefix.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/tulip_ids.h"
#include "tulip_records.h"

// The offset of a data record's tDPRpData, or 0 when the command has none.
inline size_t TulipDataOffset(uint32_t ulCmd) {
    if (ulCmd == CMD_DP_DPT_USER_DATA)
        return offsetof(tDPRpUserDataReq, stData);
    if (ulCmd == CMD_DP_DPT_OP_LOG)
        return offsetof(tDPRpOpLogReq, stData);
    return 0;
}

// The record size of a data command, or 0 when the command has none.
inline uint32_t TulipDataRecordSize(uint32_t ulCmd) {
    if (ulCmd == CMD_DP_DPT_USER_DATA)
        return sizeof(tDPRpUserDataReq);
    if (ulCmd == CMD_DP_DPT_OP_LOG)
        return sizeof(tDPRpOpLogReq);
    return 0;
}

// The used bytes of a data record of ulRecSize bytes whose tDPRpData lies at
// uDataOff: up to the end of its content, never more than ulRecSize (a
// content length out of range uses the whole record).
inline uint32_t TulipDataUsedLen(const void* pRec, size_t uDataOff, uint32_t ulRecSize) {
    uint16_t usContentLen;
    memcpy(&usContentLen,
           static_cast<const uint8_t*>(pRec) + uDataOff + offsetof(tDPRpData, usContentLen),
           sizeof(usContentLen));
    const size_t uUsed = uDataOff + offsetof(tDPRpData, acContent) + usContentLen;
    return static_cast<uint32_t>(std::min<size_t>(uUsed, ulRecSize));
}
