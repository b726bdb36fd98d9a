// The V5 head against its literal wire bytes, the response builder, the
// function-id byte and the framing lengths.
#include <gtest/gtest.h>

#include "codec_test_util.h"
#include "head_log_capture.h"
#include "util/tulip_head.h"

namespace {

// A host-form head with a distinct value in every field.
tTulipHead SampleHostHead() {
    // Each field gets a distinct value, so a byte that lands at the wrong offset or stays
    // unswapped shows up in the comparison with SAMPLE_WIRE_HEAD.
    tTulipHead st{};
    st.ucStx = TULIP_STX;
    st.ulLength = 75;
    st.ulVer = 0;
    tTulipHead_V0& v = st.stTulipHead_V0;
    v.ulCmd = 301;
    v.ulAgentId = 0x11223344;
    v.ulPluginId = 1001;
    v.ucManaZoneId = 0x55;
    v.usSysID = 2;
    v.ucReq = PROTO_REQ;
    v.ulAgentIp = 0x0A000001;  // 10.0.0.1
    v.ulReserved0 = 0xA1A2A3A4;
    v.usReserved1 = 0xB1B2;
    v.ulSendTime = 0x5F000000;
    v.ulSeq = 7;
    v.ulSessId = 0x00010002;
    v.ucReserved2 = 0xC1;
    v.ucEncrypt = 1;
    v.ucReserved3 = 0xC3;
    // The function id has no field of its own. TulipSetFuncId writes it into the head, and the
    // first test finds it at TULIP_FUNC_ID_HOST_OFFSET in host form and at wire byte 56, inside
    // ullExtend.
    TulipSetFuncId(&st, 0x42);
    for (int i = 0; i < 16; ++i) v.acEcho[i] = static_cast<uint8_t>(0xE0 + i);
    return st;
}

// 74 bytes, with multi-byte numbers big-endian: ulLength 75 is 0000004b, ulCmd 301 is 0000012d and
// ulPluginId 1001 is 000003e9. Each offset in the comments is the sum of the widths before it.
const Bytes SAMPLE_WIRE_HEAD =
    Hex("08"                                  // 0 STX
        "0000004b"                            // 1 ulLength
        "00000000"                            // 5 ulVer
        "0000012d"                            // 9 ulCmd
        "11223344"                            // 13 ulAgentId
        "000003e9"                            // 17 ulPluginId
        "55"                                  // 21 ucManaZoneId
        "0002"                                // 22 usSysID
        "01"                                  // 24 ucReq
        "0a000001"                            // 25 ulAgentIp, dotted order
        "a1a2a3a4"                            // 29 ulReserved0
        "b1b2"                                // 33 usReserved1
        "5f000000"                            // 35 ulSendTime
        "00000007"                            // 39 ulSeq
        "00010002"                            // 43 ulSessId
        "c1 01 c3"                            // 47 ucReserved2, ucEncrypt, ucReserved3
        "0000000000004200"                    // 50 ullExtend: the function-id byte at 56
        "e0e1e2e3e4e5e6e7e8e9eaebecedeeef");  // 58 acEcho, never swapped

// Swapping twice must give back the host form byte for byte, so TulipHeadSwap is its own inverse
// and serves both directions.
TEST(HeadLayout, HostFormSwapsToTheLiteralWireBytes) {
    tTulipHead st = SampleHostHead();
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&st)[TULIP_FUNC_ID_HOST_OFFSET], 0x42);
    TulipHeadSwap(&st);
    EXPECT_EQ(RecordBytes(st), SAMPLE_WIRE_HEAD);
    EXPECT_EQ(SAMPLE_WIRE_HEAD[TULIP_FUNC_ID_WIRE_OFFSET], 0x42);
    TulipHeadSwap(&st);
    EXPECT_EQ(RecordBytes(st), RecordBytes(SampleHostHead()));
    EXPECT_EQ(TulipGetFuncId(st), 0x42);
}

TEST(HeadLayout, OldPluginHeadSwapsToItsLiteralWireBytes) {
    // The initialiser follows wire order. The expected 32 bytes are the ten fields written
    // big-endian, so 16 becomes 00000010.
    tOldPlugInHead st{1001, 5, 9, 0xFFFE, 16, 0x0102, 0x0304, 0xA0A1A2A3, 7, 8};
    TulipOldPlugInHeadSwap(&st);
    EXPECT_EQ(RecordBytes(st), Hex("000003e9 00000005 0009 fffe 00000010 0102 0304 a0a1a2a3"
                                   "00000007 00000008"));
}

TEST(HeadLayout, FieldTableNamesEveryHeadFieldInWireOrder) {
    const char* apszNames[] = {"ulLength",    "ulVer",        "ulCmd",       "ulAgentId",
                               "ulPluginId",  "ucManaZoneId", "usSysID",     "ucReq",
                               "ulAgentIp",   "ulReserved0",  "usReserved1", "ulSendTime",
                               "ulSeq",       "ulSessId",     "ucReserved2", "ucEncrypt",
                               "ucReserved3", "ullExtend",    "acEcho"};
    // Each table offset must equal the sum of the widths before it, so a gap or an overlap fails
    // here. The total must reach 74, the head size the framing tests also use.
    uint32_t ulNext = 1;  // after the start byte
    for (int i = 0; i < TULIP_HEAD_FIELD_CNT; ++i) {
        EXPECT_STREQ(g_astTulipHeadFields[i].pszName, apszNames[i]);
        EXPECT_EQ(g_astTulipHeadFields[i].ucOffset, ulNext) << apszNames[i];
        ulNext += g_astTulipHeadFields[i].ucWidth;
    }
    EXPECT_EQ(ulNext, 74u);
}

TEST(HeadLayout, ResponseWithoutBodyIsTheLiteral111Bytes) {
    tTulipHead stReq = SampleHostHead();
    tTulipCommRspHead stRsp{};
    stRsp.ulRet = 15008;
    // Eleven bytes with no terminator; the rest of szErrMsg stays zero from the value
    // initialisation.
    memcpy(stRsp.szErrMsg, "unvalid pkg", 11);
    uint8_t aucOut[120];
    // The 0xCC fill shows whether anything is written past the 111 bytes.
    memset(aucOut, 0xCC, sizeof(aucOut));
    uint32_t ulSize = sizeof(aucOut);
    ASSERT_TRUE(TulipPackResponsePkgWithoutPduBody(&stReq, &stRsp, aucOut, &ulSize));
    // 111 = 74 head bytes + 4 for ulRet + 32 for szErrMsg + 1 ETX byte.
    ASSERT_EQ(ulSize, 111u);

    Bytes vecHead = SAMPLE_WIRE_HEAD;
    // The response keeps the request head except for ulLength, whose low byte is wire offset 4,
    // and ucReq at offset 24.
    vecHead[4] = 111;  // ulLength
    vecHead[24] = 0;   // ucReq: response
    const Bytes vecExpected =
        Cat({vecHead, Hex("00003aa0"), Hex("756e76616c696420706b67"), Bytes(21, 0), Hex("09")});
    EXPECT_EQ(Bytes(aucOut, aucOut + 111), vecExpected);
    EXPECT_EQ(aucOut[111], 0xCC);  // nothing written past the packet
}

// The builder checks the caller's capacity before it writes. 110 fails and logs the assertion
// text, while exactly 111 is enough.
TEST(HeadLayout, ResponseBuilderRefusesABufferBelow111) {
    tTulipHead stReq = SampleHostHead();
    tTulipCommRspHead stRsp{};
    uint8_t aucOut[111];
    uint32_t ulSize = 110;
    CapturedLog().clear();
    EXPECT_FALSE(TulipPackResponsePkgWithoutPduBody(&stReq, &stRsp, aucOut, &ulSize));
    EXPECT_EQ(CapturedAsserts(), std::vector<std::string>{"ulPkgSize<=*pulInOutBufSize"});
    ulSize = 111;
    EXPECT_TRUE(TulipPackResponsePkgWithoutPduBody(&stReq, &stRsp, aucOut, &ulSize));
}

TEST(HeadLayout, FramingLengthsFromTheFirstBytes) {
    Bytes v5 = SAMPLE_WIRE_HEAD;
    uint32_t ulLen = 0;
    // A length is given only once all 74 head bytes are present, although ulLength ends at byte 4.
    // The result is the ulLength field, 75.
    EXPECT_FALSE(TulipV5PkgLen(v5.data(), 73, &ulLen));
    ASSERT_TRUE(TulipV5PkgLen(v5.data(), 74, &ulLen));
    EXPECT_EQ(ulLen, 75u);

    // Old plugin head: ulContentLen at 12..15.
    Bytes old = Hex("000003e9 00000005 0005 0000 00000010 0000 0001 00000000 00000000 00000000");
    ASSERT_EQ(old.size(), 32u);
    uint64_t ullLen = 0;
    // The old head is 32 bytes, and the total is the head plus ulContentLen: 32 + 16 = 48.
    EXPECT_FALSE(TulipOldPlugPkgLen(old.data(), 31, &ullLen));
    ASSERT_TRUE(TulipOldPlugPkgLen(old.data(), 32, &ullLen));
    EXPECT_EQ(ullLen, 48u);
    // With ulContentLen 0xFFFFFFFF, the 64-bit result is 0xFFFFFFFF + 32 rather than 31, the value
    // it would wrap to in 32 bits.
    memset(&old[12], 0xFF, 4);  // a claim that would wrap a 32-bit sum
    ASSERT_TRUE(TulipOldPlugPkgLen(old.data(), 32, &ullLen));
    EXPECT_EQ(ullLen, 0xFFFFFFFFull + 32);
}

}  // namespace
