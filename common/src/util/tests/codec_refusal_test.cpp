// Bad input: null arguments, truncated, oversized, mis-tagged, wrong-length
// and wrong-count records are refused with their codes, and nothing is read
// or written outside the buffers whatever the lengths and counts claim.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codec_fill.h"
#include "codec_test_util.h"
#include "util/tulip_records.h"

namespace {

// Decodes from an input and into a record that are both exactly sized heap
// blocks, so any access past either is caught by the address sanitizer.
int DecodeExact(const tTulipRecordDesc& stDesc, const Bytes& vecIn, int* piLen = nullptr) {
    std::unique_ptr<uint8_t[]> pIn(new uint8_t[vecIn.size()]);
    // The copy is skipped for empty input, so memcpy is never handed an empty vector's data
    // pointer.
    if (!vecIn.empty())
        memcpy(pIn.get(), vecIn.data(), vecIn.size());
    // The trailing () zero-fills the record block, so any field the decoder leaves alone starts at
    // 0.
    std::unique_ptr<uint8_t[]> pRec(new uint8_t[stDesc.ulSize]());
    int iLen = static_cast<int>(vecIn.size());
    // iLen carries the input size in and the consumed length out, and the caller receives it
    // through piLen when one is given.
    int iRet = TulipDecode(stDesc, pIn.get(), &iLen, pRec.get());
    if (piLen != nullptr)
        *piLen = iLen;
    return iRet;
}

// Decodes into a zeroed block sized by T's descriptor and returns only the result code.
template <class T>
int Decode(const Bytes& vecIn) {
    return DecodeExact(TulipRecordDesc<T>(), vecIn);
}

// Each null pointer (record, buffer, length) gets its own code, in both encode and decode.
TEST(CodecRefusal, NullArguments) {
    tGetLBStatusReq st{};
    uint8_t auc[32];
    int iLen = sizeof(auc);
    EXPECT_EQ(TulipEncode(static_cast<const tGetLBStatusReq*>(nullptr), auc, &iLen),
              TULIP_CODEC_ERR_NULL_RECORD);
    EXPECT_EQ(TulipEncode(&st, nullptr, &iLen), TULIP_CODEC_ERR_NULL_BUFFER);
    EXPECT_EQ(TulipEncode(&st, auc, nullptr), TULIP_CODEC_ERR_NULL_LENGTH);
    EXPECT_EQ(TulipDecode(auc, &iLen, static_cast<tGetLBStatusReq*>(nullptr)),
              TULIP_CODEC_ERR_NULL_RECORD);
    EXPECT_EQ(TulipDecode(nullptr, &iLen, &st), TULIP_CODEC_ERR_NULL_BUFFER);
    EXPECT_EQ(TulipDecode(auc, nullptr, &st), TULIP_CODEC_ERR_NULL_LENGTH);
}

// A length of 0 or below counts as empty input. A record with a required field reports it missing.
// tNetInterface, whose fields are all optional, succeeds and reports 0 bytes consumed.
TEST(CodecRefusal, EmptyInputIsMissingUnlessEveryFieldIsOptional) {
    uint8_t auc[1] = {0};
    for (int iLen : {0, -1, -1000}) {
        tGetLBStatusReq st{};
        int i = iLen;
        EXPECT_EQ(TulipDecode(auc, &i, &st), TULIP_CODEC_ERR_MISSING) << iLen;
        tNetInterface stIf{};
        i = iLen;
        EXPECT_EQ(TulipDecode(auc, &i, &stIf), TULIP_CODEC_OK) << iLen;
        EXPECT_EQ(i, 0);
    }
}

// One malformed-input row: the descriptor to decode against, the bytes to decode and the code
// expected back.
struct tBadCase {
    const char* pszName;
    const tTulipRecordDesc& stDesc;
    Bytes vecIn;
    int iRet;
};

// MAC6 and IP are valid tags 1 to 3 of tGetOrigCnfReq, so each case that uses them fails only on
// the part it breaks. Cuts inside a field, marker or nested value give SPACE. Wrong widths give
// WIDTH. Tag 1001 or a malformed end marker gives TAG. An unknown field that cannot be skipped,
// including one whose length has the top bit set, gives SKIP. Counts above their maximum give
// COUNT even when the counted array is absent.
TEST(CodecRefusal, MalformedRecordsGetTheirCodes) {
    const Bytes MAC6 = Hex("0001 00000001 06  0002 00000006 001122334455");
    const Bytes IP = Hex("0003 00000004 0a000001");
    const tBadCase astCases[] = {
        {"value without room for the end marker", TulipRecordDesc<tGetLBStatusReq>(),
         Hex("0001 00000004 00000007"), TULIP_CODEC_ERR_SPACE},
        {"half a field head", TulipRecordDesc<tGetLBStatusReq>(), Hex("0001 0000"),
         TULIP_CODEC_ERR_SPACE},
        {"half an end marker", TulipRecordDesc<tGetLBStatusReq>(),
         Hex("0001 00000004 00000007 ffff ff"), TULIP_CODEC_ERR_SPACE},
        {"known field longer than the input", TulipRecordDesc<tInitSKeyReq>(),
         Cat({Hex("0005 00000010 61626364"), END_MARKER}), TULIP_CODEC_ERR_SPACE},
        {"uint32 of width 2", TulipRecordDesc<tGetLBStatusReq>(),
         Cat({Hex("0001 00000002 0007"), END_MARKER}), TULIP_CODEC_ERR_WIDTH},
        {"uint8 of width 4", TulipRecordDesc<tGetOrigCnfReq>(),
         Cat({Hex("0001 00000004 00000006"), END_MARKER}), TULIP_CODEC_ERR_WIDTH},
        {"end tag with another length", TulipRecordDesc<tGetLBStatusReq>(),
         Hex("0001 00000004 00000007 ffff 00000000"), TULIP_CODEC_ERR_TAG},
        {"tag 1001", TulipRecordDesc<tGetLBStatusReq>(), Cat({Hex("03e9 00000000"), END_MARKER}),
         TULIP_CODEC_ERR_TAG},
        {"unknown field past the input", TulipRecordDesc<tGetLBStatusReq>(),
         Cat({Hex("0009 00000064 00"), END_MARKER}), TULIP_CODEC_ERR_SKIP},
        {"unknown field of negative length", TulipRecordDesc<tGetLBStatusReq>(),
         Cat({Hex("0009 80000000 00"), END_MARKER}), TULIP_CODEC_ERR_SKIP},
        {"byte string above its maximum", TulipRecordDesc<tGetOrigCnfReq>(),
         Cat({Hex("0001 00000001 06  0002 00000007 00112233445566"), IP, END_MARKER}),
         TULIP_CODEC_ERR_BYTES_LEN},
        {"huge byte string", TulipRecordDesc<tGetOrigCnfReq>(),
         Cat({Hex("0002 ffffff00 00"), END_MARKER}), TULIP_CODEC_ERR_BYTES_LEN},
        {"length field above its maximum", TulipRecordDesc<tGetOrigCnfReq>(),
         Cat({Hex("0001 00000001 07  0002 00000006 001122334455"), IP, END_MARKER}),
         TULIP_CODEC_ERR_COUNT},
        {"optional length field above its maximum", TulipRecordDesc<tGetOrigCnfReq>(),
         Cat({MAC6, IP, Hex("0005 00000001 21"), END_MARKER}), TULIP_CODEC_ERR_COUNT},
        {"array count above its maximum", TulipRecordDesc<stPlugInList>(),
         Cat({Hex("0001 00000001 21  0002 00000000"), END_MARKER}), TULIP_CODEC_ERR_COUNT},
        {"array count above its maximum, array absent", TulipRecordDesc<tGetOrigCnfReq>(),
         Cat({MAC6, IP, Hex("000c 00000002 000b"), END_MARKER}), TULIP_CODEC_ERR_COUNT},
        {"list count above its maximum", TulipRecordDesc<stOrigCnf>(),
         Cat({Hex("0003 00000001 21  0004 00000004 00000001"), END_MARKER}), TULIP_CODEC_ERR_COUNT},
        {"list shorter than its count", TulipRecordDesc<stOrigCnf>(),
         Cat({Hex("0003 00000001 02  0004 00000004 00000001"), END_MARKER}), TULIP_CODEC_ERR_SPACE},
        {"array count larger than the elements sent", TulipRecordDesc<stPlugInList>(),
         Cat({Hex("0001 00000001 02  0002 00000000"), END_MARKER}), TULIP_CODEC_ERR_MISSING},
        {"nested record missing a field", TulipRecordDesc<tGetOrigCnfRsp>(),
         Cat({Hex("0001 00000010  0001 00000004 00000001"), END_MARKER, END_MARKER}),
         TULIP_CODEC_ERR_MISSING},
        {"byte string past the end of its array element", TulipRecordDesc<tGetOrigCnfReq>(),
         Cat({MAC6, IP, Hex("000c 00000002 0001  000d 00000011"),
              Hex("0001 00000001 08  0002 00000008 31323334"), Hex("35363738"), END_MARKER,
              END_MARKER}),
         TULIP_CODEC_ERR_SPACE},
        {"byte string past the end of its nested record", TulipRecordDesc<tDwlFileRsp>(),
         Cat({Hex("0001 00000010  0005 00000001 04  0006 00000004 61626364"), END_MARKER,
              END_MARKER}),
         TULIP_CODEC_ERR_SPACE},
        {"list longer than the input", TulipRecordDesc<stOrigCnf>(),
         Cat({Hex("0003 00000001 02  0004 00000040 00000001"), END_MARKER}), TULIP_CODEC_ERR_SPACE},
        {"array longer than the input", TulipRecordDesc<stPlugInList>(),
         Cat({Hex("0001 00000001 01  0002 00000100 0001"), END_MARKER}), TULIP_CODEC_ERR_SPACE},
        {"nested record cut inside its value", TulipRecordDesc<tRMAgentGetConnRsp>(),
         Cat({Hex("0001 00000008  0001 00000004 7f000001"), END_MARKER}), TULIP_CODEC_ERR_SPACE},
    };
    // Each case decodes from exact-sized heap copies, so a wrong code and an out-of-bounds access
    // are both caught.
    for (const tBadCase& c : astCases) {
        EXPECT_EQ(DecodeExact(c.stDesc, c.vecIn), c.iRet) << c.pszName;
    }
}

// The array field's length, 0x45 = 69 bytes (10+10+7+6+10+10+10+6), holds one element. The second
// copy sits after the field, so a count of 2 must end in a missing element rather than reading
// beyond the field.
TEST(CodecRefusal, ArrayElementsStayInsideTheirField) {
    // Count 2, but the array field holds one element; the second would have
    // to be read from the field after it.
    const Bytes vecElem =
        Hex("0001 00000004 000003e9  0002 00000004 00000001  0003 00000001 00"
            "0004 00000000  0005 00000004 00000000  0006 00000004 00000000"
            "0007 00000004 00000000  ffff ffffffff");
    // Guards the hand-computed length that is written into the array field below.
    ASSERT_EQ(vecElem.size(), 0x45u);
    const Bytes vecIn = Cat({Hex("0001 00000001 02  0002 00000045"), vecElem, vecElem, END_MARKER});
    EXPECT_EQ(Decode<stPlugInList>(vecIn), TULIP_CODEC_ERR_MISSING);
}

// A length equal to the capacity is accepted; as text it is cut one short,
// so a copy with its NUL fits a buffer of the field's own size.
TEST(CodecRefusal, ByteStringAtFullCapacityReadsAsTextOneShort) {
    // The md5 string is 33 bytes and the file name 128 bytes, each equal to its field's capacity,
    // so both are accepted. As text they come back as 32 and 127 characters.
    const Bytes vecIn = Cat({Hex("0001 00000004 00000001  0002 00000004 00000002"),
                             Hex("0003 00000008 0000000000000003  0004 00000004 00000004"),
                             Hex("0005 00000001 21  0006 00000021"), Bytes(33, 'm'),
                             Hex("0007 00000001 80  0008 00000080"), Bytes(128, 'f'), END_MARKER});
    tDwlFileReq st{};
    int iLen = static_cast<int>(vecIn.size());
    ASSERT_EQ(TulipDecode(vecIn.data(), &iLen, &st), TULIP_CODEC_OK);
    EXPECT_EQ(TulipBytesText(st.sMd5, st.ucMd5Len), std::string(32, 'm'));
    EXPECT_EQ(TulipBytesText(st.sFileName, st.ucFileNameLen), std::string(127, 'f'));
    // The destination is sized like the md5 field, so 32 characters plus the NUL fill it exactly.
    char szMd5[sizeof(st.sMd5)];
    EXPECT_EQ(TulipCopyBytesText(szMd5, st.sMd5, st.ucMd5Len), 32u);
    EXPECT_EQ(std::string(szMd5), std::string(32, 'm'));
    // An 8-byte destination takes 7 characters plus the NUL, and the return value is the number of
    // characters copied.
    char szShort[8];
    EXPECT_EQ(TulipCopyBytesText(szShort, st.sFileName, st.ucFileNameLen), 7u);

    // Shorter lengths pass whole; an embedded NUL ends the text.
    st.sFileName[3] = '\0';
    EXPECT_EQ(TulipBytesText(st.sFileName, 2), "ff");
    EXPECT_EQ(TulipBytesText(st.sFileName, st.ucFileNameLen), "fff");
}

// A repeated tag overwrites the earlier one instead of failing, so the last value, 2, is kept.
TEST(CodecRefusal, DuplicateFieldTakesTheLaterValue) {
    const Bytes vecIn = Cat({Hex("0001 00000004 00000001  0001 00000004 00000002"), END_MARKER});
    tGetLBStatusReq st{};
    int iLen = static_cast<int>(vecIn.size());
    ASSERT_EQ(TulipDecode(vecIn.data(), &iLen, &st), TULIP_CODEC_OK);
    EXPECT_EQ(Val(st.ulValue), 2u);
}

// Every record filled to capacity: each proper prefix of its encoding is
// refused, and the encoder refuses every buffer that is too small without
// writing past it.
TEST(CodecRefusal, TruncationAndShortBuffersForEveryRecord) {
    // Fills each registered record with count 3, capped at each field's maximum, using a seed
    // equal to its index, then encodes it into a 64 KiB buffer.
    for (uint32_t r = 0; r < g_ulTulipRecordCnt; ++r) {
        const tTulipRecordDesc& stDesc = *g_apstTulipRecords[r];
        std::unique_ptr<uint8_t[]> pRec(new uint8_t[stDesc.ulSize]());
        uint32_t ulSeed = r;
        FillRecord(stDesc, pRec.get(), &ulSeed, 3);
        Bytes vecWire(1 << 16);
        int iLen = static_cast<int>(vecWire.size());
        ASSERT_EQ(TulipEncode(stDesc, pRec.get(), vecWire.data(), &iLen), TULIP_CODEC_OK);
        vecWire.resize(iLen);

        // Every prefix shorter than the encoding must fail. Only the empty prefix may succeed, and
        // only for records whose fields are all optional.
        for (int n = 0; n < iLen; ++n) {
            Bytes vecPrefix(vecWire.begin(), vecWire.begin() + n);
            int iRet = DecodeExact(stDesc, vecPrefix);
            if (n == 0 && iRet == TULIP_CODEC_OK)
                continue;  // all-optional record
            EXPECT_NE(iRet, TULIP_CODEC_OK) << stDesc.pszName << " prefix " << n;
        }
        // Buffers of every size up to and including the encoding's own length are refused, since
        // the encoder needs one spare byte. Each buffer is an exact heap block, the zero-sized one
        // included.
        for (int n = 0; n <= iLen; ++n) {
            std::unique_ptr<uint8_t[]> pOut(new uint8_t[n]);
            int iCap = n;
            EXPECT_EQ(TulipEncode(stDesc, pRec.get(), pOut.get(), &iCap), TULIP_CODEC_ERR_SPACE)
                << stDesc.pszName << " buffer " << n;
        }
    }
}

TEST(CodecRefusal, EncoderRefusesEveryCountAboveItsMaximum) {
    // For each counted field whose maximum is below what its count width can hold, sets the count
    // to maximum + 1 in an otherwise zero record and expects the encoder to refuse it. For
    // example, the MAC length becomes 7.
    for (uint32_t r = 0; r < g_ulTulipRecordCnt; ++r) {
        const tTulipRecordDesc& stDesc = *g_apstTulipRecords[r];
        for (uint32_t i = 0; i < stDesc.ulFieldCnt; ++i) {
            const tTulipFieldDesc& f = stDesc.pstFields[i];
            if (!TulipHasCount(f.eType))
                continue;
            // ullWidthMax is the largest value the count can store: 255 for a 1-byte count and
            // 65535 for a 2-byte one.
            const uint64_t ullWidthMax = (uint64_t{1} << (8 * f.ulCountWidth)) - 1;
            // A maximum at or above the width's limit can never be exceeded, so there is nothing
            // to test for that field.
            if (f.ulMax >= ullWidthMax)
                continue;  // e.g. an uint8 count of at most 255
            std::unique_ptr<uint8_t[]> pRec(new uint8_t[stDesc.ulSize]());
            TulipSetInt(pRec.get(), f.ulCountOffset, f.ulCountWidth, f.ulMax + 1);
            Bytes vecOut(1 << 16);
            int iLen = static_cast<int>(vecOut.size());
            EXPECT_EQ(TulipEncode(stDesc, pRec.get(), vecOut.data(), &iLen),
                      TULIP_CODEC_ERR_OVER_MAX)
                << stDesc.pszName << "." << f.pszName;
        }
    }
}

}  // namespace
