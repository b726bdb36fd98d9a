// libFuzzer target: every record decoder. The first input byte picks the
// record, the rest is its encoding. A decoded record must re-encode, and the
// re-encoding must be a fixed point (decode and encode it again: same bytes).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_log_sink.h"
#include "util/tulip_records.h"

namespace {

// Large enough for any record at full capacity.
constexpr int kWireCap = 1 << 17;

int Encode(const tTulipRecordDesc& stDesc, const void* pRec, uint8_t* pucOut) {
    int iLen = kWireCap;
    if (TulipEncode(stDesc, pRec, pucOut, &iLen) != TULIP_CODEC_OK)
        abort();
    return iLen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t nSize) {
    if (nSize < 1 || nSize > (1u << 20))
        return 0;
    const tTulipRecordDesc& stDesc = *g_apstTulipRecords[pucData[0] % g_ulTulipRecordCnt];
    // Exactly sized copies, so that any access past the input or the record
    // is caught.
    std::unique_ptr<uint8_t[]> pIn(new uint8_t[nSize - 1]);
    memcpy(pIn.get(), pucData + 1, nSize - 1);
    std::unique_ptr<uint8_t[]> pRec(new uint8_t[stDesc.ulSize]());
    int iLen = static_cast<int>(nSize - 1);
    if (TulipDecode(stDesc, pIn.get(), &iLen, pRec.get()) != TULIP_CODEC_OK)
        return 0;
    if (iLen < 0 || static_cast<size_t>(iLen) > nSize - 1)
        abort();

    static uint8_t s_aucWire1[kWireCap];
    static uint8_t s_aucWire2[kWireCap];
    const int iLen1 = Encode(stDesc, pRec.get(), s_aucWire1);
    std::unique_ptr<uint8_t[]> pRec2(new uint8_t[stDesc.ulSize]());
    int iIn = iLen1;
    if (TulipDecode(stDesc, s_aucWire1, &iIn, pRec2.get()) != TULIP_CODEC_OK || iIn != iLen1)
        abort();
    const int iLen2 = Encode(stDesc, pRec2.get(), s_aucWire2);
    if (iLen1 != iLen2 || memcmp(s_aucWire1, s_aucWire2, iLen1) != 0)
        abort();
    return 0;
}
