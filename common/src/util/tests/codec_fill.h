// Fills any record through its description: every integer from a running
// pattern, every string, list and array to the given count (capped at its
// capacity), nested records recursively.
#pragma once

#include <algorithm>
#include <cstdint>

#include "util/tulip_codec.h"

inline void FillRecord(const tTulipRecordDesc& stDesc, void* pRecord, uint32_t* pulSeed,
                       uint32_t ulCount) {
    for (uint32_t i = 0; i < stDesc.ulFieldCnt; ++i) {
        const tTulipFieldDesc& f = stDesc.pstFields[i];
        uint8_t* puc = TulipFieldPtr(f, pRecord);
        if (TulipIsInt(f.eType)) {
            uint64_t ull = 0;
            for (uint32_t b = 0; b < 8; ++b) ull = ull << 8 | ((*pulSeed)++ * 37 + 11);
            TulipSetInt(pRecord, f.ulOffset, f.ulWidth, ull);
            continue;
        }
        if (f.eType == TulipFieldType::Record) {
            FillRecord(*f.pstSub, puc, pulSeed, ulCount);
            continue;
        }
        const uint32_t ulCnt = std::min(ulCount, f.ulMax);
        TulipSetInt(pRecord, f.ulCountOffset, f.ulCountWidth, ulCnt);
        for (uint32_t k = 0; k < ulCnt; ++k) {
            if (f.eType == TulipFieldType::Bytes) {
                puc[k] = static_cast<uint8_t>((*pulSeed)++ * 13 + 1);
            } else if (f.eType == TulipFieldType::U32List) {
                TulipSetInt(puc, k * 4, 4, 0x9E3779B9u * ++(*pulSeed));
            } else {
                FillRecord(*f.pstSub, puc + k * f.pstSub->ulSize, pulSeed, ulCount);
            }
        }
    }
}
