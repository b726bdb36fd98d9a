// Every record, filled through its description, survives encoding and
// decoding unchanged; the literal tests pin the bytes in between.
#include <gtest/gtest.h>

#include <memory>

#include "codec_fill.h"
#include "codec_test_util.h"
#include "util/tulip_records.h"

namespace {

void RoundTrip(const tTulipRecordDesc& stDesc, uint32_t ulCount) {
    std::unique_ptr<uint8_t[]> pRec(new uint8_t[stDesc.ulSize]());
    uint32_t ulSeed = ulCount;
    FillRecord(stDesc, pRec.get(), &ulSeed, ulCount);
    Bytes vecWire(1 << 17);
    int iLen = static_cast<int>(vecWire.size());
    ASSERT_EQ(TulipEncode(stDesc, pRec.get(), vecWire.data(), &iLen), TULIP_CODEC_OK)
        << stDesc.pszName;

    // Decode into a record pre-filled with zeros, as callers do.
    std::unique_ptr<uint8_t[]> pBack(new uint8_t[stDesc.ulSize]());
    int iIn = iLen;
    ASSERT_EQ(TulipDecode(stDesc, vecWire.data(), &iIn, pBack.get()), TULIP_CODEC_OK)
        << stDesc.pszName;
    EXPECT_EQ(iIn, iLen) << stDesc.pszName;
    EXPECT_EQ(memcmp(pRec.get(), pBack.get(), stDesc.ulSize), 0) << stDesc.pszName;
}

TEST(CodecRoundTrip, EveryRecordEmptyPartlyAndFullyFilled) {
    for (uint32_t r = 0; r < g_ulTulipRecordCnt; ++r) {
        for (uint32_t ulCount : {0u, 1u, 5u, 0xFFFFFFFFu})
            RoundTrip(*g_apstTulipRecords[r], ulCount);
    }
}

TEST(CodecRoundTrip, FullUserDataRecordFitsOnePacket) {
    tDPRpUserDataReq st{};
    st.stData.usContentLen = 10240;
    Bytes vecWire(16384 - 74);
    int iLen = static_cast<int>(vecWire.size());
    ASSERT_EQ(TulipEncode(&st, vecWire.data(), &iLen), TULIP_CODEC_OK);
    // 6 fields of 10 or 14 bytes, the nested record head, 4 small fields,
    // the content and two end markers.
    EXPECT_EQ(iLen, 5 * 10 + 14 + 6 + (10 + 7 + 7 + 8 + 6 + 10240 + 6) + 6);
}

TEST(CodecRoundTrip, DecoderWritesOnlyTheFieldsItFinds) {
    const Bytes vecIn =
        Hex("0003 00000004 0a000001  0001 00000001 00  0002 00000000 ffff ffffffff");
    tGetOrigCnfReq st;
    memset(&st, 0xAB, sizeof(st));
    int iLen = static_cast<int>(vecIn.size());
    ASSERT_EQ(TulipDecode(vecIn.data(), &iLen, &st), TULIP_CODEC_OK);
    EXPECT_EQ(Val(st.ulIp), 0x0A000001u);
    EXPECT_EQ(Val(st.ucMacLen), 0);
    EXPECT_EQ(Val(st.ullReserved4), 0xABABABABABABABABull);
    EXPECT_EQ(static_cast<uint8_t>(st.acMac[0]), 0xAB);
}

}  // namespace
