// Nested records, arrays and uint32 lists against encodings written out by
// hand from the wire rules, in both directions.
#include <gtest/gtest.h>

#include "codec_test_util.h"
#include "util/tulip_records.h"

namespace {

// Checks a record against its wire form in both directions. The encode buffer has one byte more
// than expected, to meet the encoder's spare-room rule. The decode must consume the whole input
// and rebuild the record's bytes exactly.
template <class T>
void ExpectBothWays(const T& st, const Bytes& vecWire) {
    Bytes vecOut(vecWire.size() + 1);
    int iLen = static_cast<int>(vecOut.size());
    ASSERT_EQ(TulipEncode(&st, vecOut.data(), &iLen), TULIP_CODEC_OK);
    // Trims to the reported length, so the comparison also checks that length.
    vecOut.resize(iLen);
    EXPECT_EQ(vecOut, vecWire);

    T stBack{};
    iLen = static_cast<int>(vecWire.size());
    ASSERT_EQ(TulipDecode(vecWire.data(), &iLen, &stBack), TULIP_CODEC_OK);
    EXPECT_EQ(iLen, static_cast<int>(vecWire.size()));
    EXPECT_EQ(RecordBytes(stBack), RecordBytes(st));
}

// The nested record is a single field whose value is its own encoding, with its own end marker:
// 10+8+7+14+10+10+10+6 = 75 = 0x4b bytes. The uint32 list carries count*4 bytes, here 8. Port 9988
// is 2704.
TEST(CodecLiteral, OrigCnfRspNestsARecordWithAUint32List) {
    tGetOrigCnfRsp st{};
    st.stOrigCnf.ulAgentId = 0x01020304;
    st.stOrigCnf.usConnPort = 9988;
    st.stOrigCnf.ucConnIpCnt = 2;
    st.stOrigCnf.aulConnIp[0] = 0x7F000001;
    st.stOrigCnf.aulConnIp[1] = 0x0A000002;
    st.stOrigCnf.ulIdcId = 5;
    st.stOrigCnf.ulConnSetId = 6;
    st.stOrigCnf.ulManaZoneId = 7;
    ExpectBothWays(st, Hex("0001 0000004b"
                           "  0001 00000004 01020304"
                           "  0002 00000002 2704"
                           "  0003 00000001 02"
                           "  0004 00000008 7f000001 0a000002"
                           "  0005 00000004 00000005"
                           "  0006 00000004 00000006"
                           "  0007 00000004 00000007"
                           "  ffff ffffffff"
                           "ffff ffffffff"));
}

// Each connection element is 10+8+10+6 = 34 = 0x22 bytes, and the array field's length covers its
// one element. With a count of 0, the empty array is still written as tag 5 with length 0.
TEST(CodecLiteral, GetConnRspHasArraysOfRecordsAndAnEmptyArray) {
    tRMAgentGetConnRsp st{};
    st.stMaster = {0x7F000001, 9988, 0};
    st.ucBakConnCnt = 1;
    st.astBakConn[0] = {0x7F000002, 9989, 9};
    st.ucSetConnCnt = 0;
    ExpectBothWays(st, Hex("0001 00000022"
                           "  0001 00000004 7f000001  0002 00000002 2704"
                           "  0003 00000004 00000000  ffff ffffffff"
                           "0002 00000001 01"
                           "0003 00000022"
                           "  0001 00000004 7f000002  0002 00000002 2705"
                           "  0003 00000004 00000009  ffff ffffffff"
                           "0004 00000001 00"
                           "0005 00000000"
                           "ffff ffffffff"));
}

// Fields left zero, such as the content record's tag 3, are still encoded. The content bytes are
// bounded by usContentLen, 3 here. The nested record totals 10+7+7+8+9+6 = 47 = 0x2f bytes.
TEST(CodecLiteral, UserDataReqCarriesItsContentRecord) {
    tDPRpUserDataReq st{};
    st.ulAgentId = 100;
    st.ulPluginId = 1001;
    st.ulFuncId = 2;
    st.ulProtoVer = 3;
    st.ulDyeingType = 0xF0;
    st.ullDyeing = 0x0000000100000002ull;
    st.stData.ulDataSeq = 9;
    st.stData.ucFlags = 2;
    st.stData.usContentLen = 3;
    memcpy(st.stData.acContent, "abc", 3);
    ExpectBothWays(st, Hex("0001 00000004 00000064"
                           "0002 00000004 000003e9"
                           "0003 00000004 00000002"
                           "0004 00000004 00000003"
                           "0005 00000004 000000f0"
                           "0006 00000008 0000000100000002"
                           "0007 0000002f"
                           "  0001 00000004 00000009"
                           "  0002 00000001 02"
                           "  0003 00000001 00"
                           "  0004 00000002 0003"
                           "  0005 00000003 616263"
                           "  ffff ffffffff"
                           "ffff ffffffff"));
}

// 1000 is 03e8 and 50 is 32. The one action element is 10+7+10+6 = 33 = 0x21 bytes.
TEST(CodecLiteral, HeartBeatRspWithOneActionAndServerTime) {
    tHeartBeatRsp st{};
    st.ucActionCnt = 1;
    st.astAction[0] = {1000, 2, 50};
    st.ulSvrTime = 0x5F5E1000;
    ExpectBothWays(st, Hex("0001 00000001 01"
                           "0002 00000021"
                           "  0001 00000004 000003e8  0002 00000001 02"
                           "  0003 00000004 00000032  ffff ffffffff"
                           "0003 00000004 5f5e1000"
                           "ffff ffffffff"));
}

// A 64-bit field is written as 8 bytes, most significant first. The action text is exactly
// usActionLen bytes, with no terminator.
TEST(CodecLiteral, TaskReqWithSixtyFourBitIdAndText) {
    tTaskReq st{};
    st.ullTaskId = 0x0102030405060708ull;
    st.ulAgentId = 7;
    st.ulPluginId = 1000;
    st.ucTaskType = 3;
    st.ucActionCnt = 1;
    st.usActionLen = 4;
    memcpy(st.acActionText, "stat", 4);
    ExpectBothWays(st, Hex("0001 00000008 0102030405060708"
                           "0002 00000004 00000007"
                           "0003 00000004 000003e8"
                           "0004 00000001 03"
                           "0005 00000001 01"
                           "0006 00000002 0004"
                           "0007 00000004 73746174"
                           "ffff ffffffff"));
}

}  // namespace
