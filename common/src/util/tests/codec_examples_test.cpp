// The codec's worked examples, byte for byte.
#include <gtest/gtest.h>

#include "codec_test_util.h"
#include "util/tulip_records.h"

namespace {

// Holds one uint32 field in tag-length-value form: tag 1, length 4, value 7, then the end marker
// with tag ffff and length ffffffff. That is 2+4+4+2+4 = 16 bytes.
const Bytes LB_STATUS_7 = Hex("0001 00000004 00000007 ffff ffffffff");

// The encoder wants one byte of room beyond the encoding. With iLen 16 it returns
// TULIP_CODEC_ERR_SPACE; with 17 it succeeds and sets iLen to the 16 bytes written.
TEST(CodecExamples, GetLBStatusReqIsSixteenBytesAndNeedsASeventeenthForRoom) {
    tGetLBStatusReq st{};
    st.ulValue = 7;
    uint8_t auc[17];
    int iLen = 16;
    EXPECT_EQ(TulipEncode(&st, auc, &iLen), TULIP_CODEC_ERR_SPACE);
    iLen = 17;
    ASSERT_EQ(TulipEncode(&st, auc, &iLen), TULIP_CODEC_OK);
    EXPECT_EQ(iLen, 16);
    EXPECT_EQ(Bytes(auc, auc + iLen), LB_STATUS_7);
    ASSERT_EQ(LB_STATUS_7.size(), 16u);
}

// Tag 9 is not a field of this record, so its 8 bytes are skipped and the decode consumes 8 + 16 =
// 24 bytes. Tag 1001 (03e9) in the same shape is a tag error instead.
TEST(CodecExamples, UnknownTagIsSkippedButATagAbove1000IsRefused) {
    const Bytes vecIn = Cat({Hex("0009 00000002 abcd"), LB_STATUS_7});
    tGetLBStatusReq st{};
    int iLen = static_cast<int>(vecIn.size());
    ASSERT_EQ(TulipDecode(vecIn.data(), &iLen, &st), TULIP_CODEC_OK);
    EXPECT_EQ(Val(st.ulValue), 7u);
    EXPECT_EQ(iLen, 24);

    const Bytes vecBad = Cat({Hex("03e9 00000002 abcd"), LB_STATUS_7});
    iLen = static_cast<int>(vecBad.size());
    EXPECT_EQ(TulipDecode(vecBad.data(), &iLen, &st), TULIP_CODEC_ERR_TAG);
}

// A zero-length byte string still gets its tag and length, six bytes for tag 5, and decoding it
// satisfies the required field.
TEST(CodecExamples, EmptyByteStringIsWrittenAndCountsAsPresent) {
    tInitSKeyReq st{};
    st.ucKeyVer = 1;
    st.ulPubKeyFp = 0x01020304;
    st.ulSKeyFp = 0x0A0B0C0D;
    st.ucPubKeyLen = 0;
    const Bytes vecWire =
        Hex("0001 00000001 01"
            "0002 00000004 01020304"
            "0003 00000004 0a0b0c0d"
            "0004 00000001 00"
            "0005 00000000"
            "ffff ffffffff");
    uint8_t auc[64];
    int iLen = sizeof(auc);
    ASSERT_EQ(TulipEncode(&st, auc, &iLen), TULIP_CODEC_OK);
    EXPECT_EQ(Bytes(auc, auc + iLen), vecWire);

    // The decoded record must match the original byte for byte, including the zero string length.
    tInitSKeyReq stOut{};
    iLen = static_cast<int>(vecWire.size());
    EXPECT_EQ(TulipDecode(vecWire.data(), &iLen, &stOut), TULIP_CODEC_OK);
    EXPECT_EQ(RecordBytes(stOut), RecordBytes(st));

    // The same without tag 5: now the required string is missing.
    const Bytes vecNoKey = Cat({Bytes(vecWire.begin(), vecWire.end() - 12), END_MARKER});
    iLen = static_cast<int>(vecNoKey.size());
    EXPECT_EQ(TulipDecode(vecNoKey.data(), &iLen, &stOut), TULIP_CODEC_ERR_MISSING);
}

// 7 is above the MAC length's maximum. The 4096-byte buffer rules out a space error, so the
// refusal comes from the count alone.
TEST(CodecExamples, MacLengthOfSevenIsRefusedByTheEncoder) {
    tGetOrigCnfReq st{};
    st.ucMacLen = 7;
    std::vector<uint8_t> vec(4096);
    int iLen = static_cast<int>(vec.size());
    EXPECT_EQ(TulipEncode(&st, vec.data(), &iLen), TULIP_CODEC_ERR_OVER_MAX);
}

// Tags 1 to 3 are required and every other field is optional. Without tag 3 the decode reports a
// missing field.
TEST(CodecExamples, OrigCnfReqNeedsOnlyItsFirstThreeTags) {
    const Bytes vecMac = Hex("0001 00000001 06  0002 00000006 001122334455");
    const Bytes vecIp = Hex("0003 00000004 0a000001");
    const Bytes vecFull = Cat({vecMac, vecIp, END_MARKER});
    tGetOrigCnfReq st{};
    int iLen = static_cast<int>(vecFull.size());
    ASSERT_EQ(TulipDecode(vecFull.data(), &iLen, &st), TULIP_CODEC_OK);
    EXPECT_EQ(iLen, static_cast<int>(vecFull.size()));
    EXPECT_EQ(Val(st.ucMacLen), 6);
    EXPECT_EQ(Bytes(st.acMac, st.acMac + 6), Hex("001122334455"));
    EXPECT_EQ(Val(st.ulIp), 0x0A000001u);

    const Bytes vecNoIp = Cat({vecMac, END_MARKER});
    tGetOrigCnfReq stOut{};
    iLen = static_cast<int>(vecNoIp.size());
    EXPECT_EQ(TulipDecode(vecNoIp.data(), &iLen, &stOut), TULIP_CODEC_ERR_MISSING);
}

// A length of 0 on a fixed-width uint32 counts as absent. The required field is then reported
// missing rather than as a width error.
TEST(CodecExamples, FixedWidthFieldOfLengthZeroIsAbsent) {
    const Bytes vecIn = Cat({Hex("0001 00000000"), END_MARKER});
    tGetLBStatusReq st{};
    int iLen = static_cast<int>(vecIn.size());
    EXPECT_EQ(TulipDecode(vecIn.data(), &iLen, &st), TULIP_CODEC_ERR_MISSING);
}

}  // namespace
