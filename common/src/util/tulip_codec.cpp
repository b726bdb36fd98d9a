/*
 * Encodes and decodes records in the tagged wire format by walking a field description table, and
 * provides the by-name field walker. Encoding goes field by field through CWriter, which refuses
 * any piece that would not leave at least one spare byte. Nested records and arrays recurse into
 * TulipEncode and then back-patch their length slot. Decoding reads tag and length heads until the
 * end marker, sends known tags to DecodeField, skips unknown ones and sets a bit mask that
 * CheckComplete checks at the end. A shared tExtent follows every write into the outermost record.
 * Counts are read from the record itself, so a count field must be decoded before the string, list
 * or array it counts.
 */
#include "tulip_codec.h"

#include <cstring>

namespace {

// Folds ulWidth bytes with the most significant first; for example, the bytes 01 02 with width 2
// give 0x0102.
uint64_t LoadBE(const uint8_t* puc, uint32_t ulWidth) {
    uint64_t ull = 0;
    for (uint32_t i = 0; i < ulWidth; ++i) ull = (ull << 8) | puc[i];
    return ull;
}

// Fills from the last byte backwards and keeps only the low ulWidth bytes of ull, so 0x12345
// stored with width 2 becomes 23 45.
void StoreBE(uint8_t* puc, uint32_t ulWidth, uint64_t ull) {
    for (uint32_t i = ulWidth; i > 0; --i) {
        puc[i - 1] = static_cast<uint8_t>(ull);
        ull >>= 8;
    }
}

// Output cursor. Every piece needs strictly more room than its size: a
// record that exactly fills the buffer is refused (peers size their buffers
// by the same rule).
class CWriter {
public:
    CWriter(uint8_t* puc, int iCap) : m_puc(puc), m_iLeft(iCap) {}

    // The comparison is strictly greater: with 6 bytes left a 4-byte piece fits and leaves 2,
    // while with exactly 4 left it is refused.
    bool Fits(uint64_t ullLen) const { return static_cast<uint64_t>(m_iLeft) > ullLen; }
    bool PutInt(uint64_t ullValue, uint32_t ulWidth) {
        if (!Fits(ulWidth))
            return false;
        StoreBE(m_puc, ulWidth, ullValue);
        Advance(static_cast<int>(ulWidth));
        return true;
    }
    // An empty byte string copies nothing, but by Fits(0) it still needs one spare byte.
    bool PutBytes(const void* p, uint32_t ulLen) {
        if (!Fits(ulLen))
            return false;
        if (ulLen > 0)
            memcpy(m_puc, p, ulLen);
        Advance(static_cast<int>(ulLen));
        return true;
    }
    // A head therefore needs at least 7 bytes left: 7 passes the 2-byte tag check and leaves 5,
    // which passes the 4-byte length check and leaves 1.
    bool PutHead(uint16_t usTag, uint32_t ulLen) { return PutInt(usTag, 2) && PutInt(ulLen, 4); }
    // Cur, Left and Advance let EncodeNested give the remaining space to TulipEncode and then step
    // past what that call wrote.
    uint8_t* Cur() const { return m_puc; }
    int Left() const { return m_iLeft; }
    void Advance(int n) {
        m_puc += n;
        m_iLeft -= n;
    }

private:
    uint8_t* m_puc;
    int m_iLeft;
};

// Element i of an Array field starts i whole element sizes after the field's offset; with ulSize
// 40, element 2 starts 80 bytes in.
const uint8_t* ElemPtr(const tTulipFieldDesc& stField, const void* pRecord, uint32_t i) {
    return TulipFieldPtr(stField, pRecord) + static_cast<size_t>(i) * stField.pstSub->ulSize;
}

// A nested record or an array: tag, a length slot filled once the elements
// are written, then the element encodings.
int EncodeNested(CWriter& stOut, const tTulipFieldDesc& stField, const void* pRecord,
                 uint32_t ulCnt) {
    if (!stOut.PutInt(stField.usTag, 2))
        return TULIP_CODEC_ERR_SPACE;
    // Remembers where the length slot lies before the zero placeholder is written, so that the
    // slot can be patched after the elements.
    uint8_t* pucLen = stOut.Cur();
    if (!stOut.PutInt(0, 4))
        return TULIP_CODEC_ERR_SPACE;
    // The nested length counts only the bytes after the length slot, not the tag or the slot
    // itself.
    const uint8_t* pucStart = stOut.Cur();
    for (uint32_t i = 0; i < ulCnt; ++i) {
        // Each element is encoded by TulipEncode into whatever space is left, so it carries its
        // own end marker and follows the same spare-byte rule; iLen returns the element's size.
        int iLen = stOut.Left();
        int iRet = TulipEncode(*stField.pstSub, ElemPtr(stField, pRecord, i), stOut.Cur(), &iLen);
        if (iRet != TULIP_CODEC_OK)
            return iRet;
        stOut.Advance(iLen);
    }
    // Back-patches the slot with the total element bytes; two elements of 20 bytes each give 40.
    StoreBE(pucLen, 4, static_cast<uint64_t>(stOut.Cur() - pucStart));
    return TULIP_CODEC_OK;
}

// Writes one field: an integer field as a head plus its value, a Record as one nested element, and
// a counted type only after its in-memory count is checked against ulMax.
int EncodeField(CWriter& stOut, const tTulipFieldDesc& stField, const void* pRecord) {
    const uint8_t* pucValue = TulipFieldPtr(stField, pRecord);
    if (TulipIsInt(stField.eType)) {
        // The value is read in host order from the record and written big-endian; the head's
        // length is the width itself, for example 4 for a U32.
        const uint64_t ull = TulipGetInt(pRecord, stField.ulOffset, stField.ulWidth);
        return stOut.PutHead(stField.usTag, stField.ulWidth) && stOut.PutInt(ull, stField.ulWidth)
                   ? TULIP_CODEC_OK
                   : TULIP_CODEC_ERR_SPACE;
    }
    if (stField.eType == TulipFieldType::Record)
        return EncodeNested(stOut, stField, pRecord, 1);

    // For Bytes, U32List and Array, the count stored in the record decides how much is written.
    const uint32_t ulCnt = TulipGetCount(stField, pRecord);
    // Refused before any byte of this field is written, although the fields already encoded stay
    // in the buffer.
    if (ulCnt > stField.ulMax)
        return TULIP_CODEC_ERR_OVER_MAX;
    switch (stField.eType) {
        case TulipFieldType::Bytes:
            return stOut.PutHead(stField.usTag, ulCnt) && stOut.PutBytes(pucValue, ulCnt)
                       ? TULIP_CODEC_OK
                       : TULIP_CODEC_ERR_SPACE;
        case TulipFieldType::U32List: {
            // Checks room for the whole list up front. Because Left stays above 4 times the
            // remaining count, each 4-byte PutInt in the loop finds more than 4 bytes left, so its
            // result needs no check.
            if (!stOut.PutHead(stField.usTag, ulCnt * 4) || !stOut.Fits(ulCnt * 4))
                return TULIP_CODEC_ERR_SPACE;
            for (uint32_t i = 0; i < ulCnt; ++i) stOut.PutInt(TulipGetInt(pucValue, i * 4, 4), 4);
            return TULIP_CODEC_OK;
        }
        default:
            // Only Array reaches here, and it writes its counted elements as one nested value.
            return EncodeNested(stOut, stField, pRecord, ulCnt);
    }
}

// ---- decoding ----

struct tInput {
    // The value bytes of one field, with the length taken from its head.
    const uint8_t* puc;
    uint32_t ulLen;
};

// Fields seen so far, by index in the description.
using SeenMask = uint64_t;

// How far into the outermost record the decoder has written: the end of the
// furthest byte written, from the record's start.
struct tExtent {
    // Start of the outermost record. Writes into nested records are still measured from here.
    const uint8_t* pucRoot;
    uint32_t ulEnd;
    // Raises ulEnd to the end of the range when that end is further. For example, with the root at
    // 1000, writing 4 bytes at 1010 gives 14.
    void Touch(const void* p, size_t n) {
        const size_t uEnd = static_cast<size_t>(static_cast<const uint8_t*>(p) - pucRoot) + n;
        if (uEnd > ulEnd)
            ulEnd = static_cast<uint32_t>(uEnd);
    }
};

int DecodeInto(const tTulipRecordDesc& stDesc, const uint8_t* pucIn, int* piLen, void* pRecord,
               tExtent* pstExt);

// Decodes the counted elements one after another. Each DecodeInto call returns in iLen the bytes
// it consumed, including the element's end marker, so the next element starts right after.
int DecodeArray(const tTulipFieldDesc& stField, tInput stValue, void* pRecord, tExtent* pstExt) {
    const uint32_t ulCnt = TulipGetCount(stField, pRecord);
    // The count came from an earlier count field. It is checked before any element is written, so
    // element i stays within the field's capacity.
    if (ulCnt > stField.ulMax)
        return TULIP_CODEC_ERR_COUNT;
    uint32_t ulUsed = 0;
    for (uint32_t i = 0; i < ulCnt; ++i) {
        // Hands each element only the value bytes that are not yet consumed.
        int iLen = static_cast<int>(stValue.ulLen - ulUsed);
        uint8_t* pucElem =
            TulipFieldPtr(stField, pRecord) + static_cast<size_t>(i) * stField.pstSub->ulSize;
        int iRet = DecodeInto(*stField.pstSub, stValue.puc + ulUsed, &iLen, pucElem, pstExt);
        if (iRet != TULIP_CODEC_OK)
            return iRet;
        ulUsed += static_cast<uint32_t>(iLen);
    }
    return TULIP_CODEC_OK;
}

int DecodeList(const tTulipFieldDesc& stField, tInput stValue, void* pRecord, tExtent* pstExt) {
    const uint32_t ulCnt = TulipGetCount(stField, pRecord);
    if (ulCnt > stField.ulMax)
        return TULIP_CODEC_ERR_COUNT;
    // The product is computed in 64 bits so it cannot wrap. A count of 3 needs 12 bytes, so a
    // 10-byte value is refused; bytes beyond the count times 4 are ignored.
    if (uint64_t{ulCnt} * 4 > stValue.ulLen)
        return TULIP_CODEC_ERR_SPACE;
    uint8_t* pucList = TulipFieldPtr(stField, pRecord);
    for (uint32_t i = 0; i < ulCnt; ++i)
        TulipSetInt(pucList, i * 4, 4, LoadBE(stValue.puc + i * 4, 4));
    pstExt->Touch(pucList, size_t{ulCnt} * 4);
    return TULIP_CODEC_OK;
}

// A known field. ulLeft is the input after the field's head. *pbSeen tells
// whether the field counts as present.
int DecodeField(const tTulipFieldDesc& stField, tInput stValue, uint32_t ulLeft, void* pRecord,
                tExtent* pstExt, bool* pbSeen) {
    *pbSeen = false;
    // For an integer field, a length of 0 means absent: the field stays unseen, so a required one
    // is later reported missing.
    if (TulipIsInt(stField.eType)) {
        if (stValue.ulLen == 0)
            return TULIP_CODEC_OK;  // a fixed-width field of length 0 is absent
        // Any other length must equal the field's width exactly.
        if (stValue.ulLen != stField.ulWidth)
            return TULIP_CODEC_ERR_WIDTH;
    } else if (stField.eType == TulipFieldType::Bytes && stValue.ulLen > stField.ulMax) {
        return TULIP_CODEC_ERR_BYTES_LEN;
    }
    // The value must be followed by at least one more byte (the end marker).
    if (ulLeft <= stValue.ulLen)
        return TULIP_CODEC_ERR_SPACE;

    int iRet = TULIP_CODEC_OK;
    switch (stField.eType) {
        case TulipFieldType::Bytes:
            // An empty byte string writes nothing and leaves the extent as it was, yet it still
            // counts as seen.
            if (stValue.ulLen > 0) {
                memcpy(TulipFieldPtr(stField, pRecord), stValue.puc, stValue.ulLen);
                pstExt->Touch(TulipFieldPtr(stField, pRecord), stValue.ulLen);
            }
            break;
        case TulipFieldType::U32List:
            iRet = DecodeList(stField, stValue, pRecord, pstExt);
            break;
        case TulipFieldType::Record: {
            // The nested decoder is limited to this field's value length and stops at its own end
            // marker.
            int iLen = static_cast<int>(stValue.ulLen);
            iRet = DecodeInto(*stField.pstSub, stValue.puc, &iLen, TulipFieldPtr(stField, pRecord),
                              pstExt);
            break;
        }
        case TulipFieldType::Array:
            iRet = DecodeArray(stField, stValue, pRecord, pstExt);
            break;
        // Only the integer types reach here; the big-endian value is stored in host order at the
        // field's offset.
        default:
            TulipSetInt(pRecord, stField.ulOffset, stField.ulWidth,
                        LoadBE(stValue.puc, stField.ulWidth));
            pstExt->Touch(TulipFieldPtr(stField, pRecord), stField.ulWidth);
    }
    *pbSeen = iRet == TULIP_CODEC_OK;
    return iRet;
}

// Linear search that returns the first field with the tag, or null, which makes the caller skip
// the field.
const tTulipFieldDesc* FindTag(const tTulipRecordDesc& stDesc, uint16_t usTag) {
    for (uint32_t i = 0; i < stDesc.ulFieldCnt; ++i) {
        if (stDesc.pstFields[i].usTag == usTag)
            return &stDesc.pstFields[i];
    }
    return nullptr;
}

// Finds the field stored at ulOffset, which is the count field of a counted field, and reports its
// bit; returns false when no field lies at that offset.
bool Seen(SeenMask ullSeen, const tTulipRecordDesc& stDesc, uint32_t ulOffset) {
    for (uint32_t i = 0; i < stDesc.ulFieldCnt; ++i) {
        if (stDesc.pstFields[i].ulOffset == ulOffset)
            return (ullSeen & (SeenMask{1} << i)) != 0;
    }
    return false;
}

// After the last field: required fields present, and no length or count
// from the wire above what its string, list or array can hold.
int CheckComplete(const tTulipRecordDesc& stDesc, SeenMask ullSeen, const void* pRecord) {
    // First pass: every non-optional field must have its bit set.
    for (uint32_t i = 0; i < stDesc.ulFieldCnt; ++i) {
        const tTulipFieldDesc& stField = stDesc.pstFields[i];
        if (!stField.bOptional && !(ullSeen & (SeenMask{1} << i)))
            return TULIP_CODEC_ERR_MISSING;
    }
    for (uint32_t i = 0; i < stDesc.ulFieldCnt; ++i) {
        const tTulipFieldDesc& stField = stDesc.pstFields[i];
        // Second pass: a count is judged only when its count field was decoded from this input, so
        // a count the input never set is left alone.
        if (TulipHasCount(stField.eType) && TulipGetCount(stField, pRecord) > stField.ulMax &&
            Seen(ullSeen, stDesc, stField.ulCountOffset))
            return TULIP_CODEC_ERR_COUNT;
    }
    return TULIP_CODEC_OK;
}

}  // namespace

// Arguments are checked for null in this order: record, buffer, length. Fields are encoded in
// description order and then the end marker is added. On failure *piLen is unchanged, but the
// buffer may hold partial output.
int TulipEncode(const tTulipRecordDesc& stDesc, const void* pRecord, uint8_t* pucBuf, int* piLen) {
    if (pRecord == nullptr)
        return TULIP_CODEC_ERR_NULL_RECORD;
    if (pucBuf == nullptr)
        return TULIP_CODEC_ERR_NULL_BUFFER;
    if (piLen == nullptr)
        return TULIP_CODEC_ERR_NULL_LENGTH;
    CWriter stOut(pucBuf, *piLen);
    for (uint32_t i = 0; i < stDesc.ulFieldCnt; ++i) {
        int iRet = EncodeField(stOut, stDesc.pstFields[i], pRecord);
        if (iRet != TULIP_CODEC_OK)
            return iRet;
    }
    // The end marker needs 7 bytes left as well. Two U8 fields take 7 bytes each (2+4+1) and the
    // marker takes 6, so 20 bytes are written and the buffer needs 21.
    if (!stOut.PutHead(TULIP_END_TAG, TULIP_END_LEN))
        return TULIP_CODEC_ERR_SPACE;
    *piLen = static_cast<int>(stOut.Cur() - pucBuf);
    return TULIP_CODEC_OK;
}

namespace {

int DecodeInto(const tTulipRecordDesc& stDesc, const uint8_t* pucIn, int* piLen, void* pRecord,
               tExtent* pstExt) {
    if (pRecord == nullptr)
        return TULIP_CODEC_ERR_NULL_RECORD;
    if (pucIn == nullptr)
        return TULIP_CODEC_ERR_NULL_BUFFER;
    if (piLen == nullptr)
        return TULIP_CODEC_ERR_NULL_LENGTH;
    // A negative length is treated as empty input, which fails in CheckComplete when any field is
    // required.
    const uint32_t ulInLen = *piLen > 0 ? static_cast<uint32_t>(*piLen) : 0;
    uint32_t ulPos = 0;
    SeenMask ullSeen = 0;
    // The loop ends at the end marker or when the input is used up; input that ends without a
    // marker is still accepted if it is complete.
    while (ulPos < ulInLen) {
        // Fewer than 6 bytes cannot hold a head, so the input counts as truncated.
        if (ulInLen - ulPos < TULIP_FIELD_HEAD_LEN)
            return TULIP_CODEC_ERR_SPACE;
        const auto usTag = static_cast<uint16_t>(LoadBE(pucIn + ulPos, 2));
        const auto ulLen = static_cast<uint32_t>(LoadBE(pucIn + ulPos + 2, 4));
        ulPos += TULIP_FIELD_HEAD_LEN;
        // Checked before the tag limit because 0xFFFF is above 1000. ulPos has already passed the
        // marker, so the consumed length includes it.
        if (usTag == TULIP_END_TAG && ulLen == TULIP_END_LEN)
            break;
        if (usTag > TULIP_MAX_TAG)
            return TULIP_CODEC_ERR_TAG;
        const uint32_t ulLeft = ulInLen - ulPos;
        const tTulipFieldDesc* pstField = FindTag(stDesc, usTag);
        if (pstField == nullptr) {
            // Unlike a known field, an unknown field may end exactly at the end of the input.
            if (static_cast<int32_t>(ulLen) < 0 || ulLen > ulLeft)
                return TULIP_CODEC_ERR_SKIP;
        } else {
            bool bSeen;
            int iRet =
                DecodeField(*pstField, {pucIn + ulPos, ulLen}, ulLeft, pRecord, pstExt, &bSeen);
            if (iRet != TULIP_CODEC_OK)
                return iRet;
            // The bit index is the field's position in pstFields.
            if (bSeen)
                ullSeen |= SeenMask{1} << (pstField - stDesc.pstFields);
        }
        // Steps past the value. For known fields, DecodeField has already checked that ulLen is
        // below ulLeft.
        ulPos += ulLen;
    }
    int iRet = CheckComplete(stDesc, ullSeen, pRecord);
    if (iRet != TULIP_CODEC_OK)
        return iRet;
    *piLen = static_cast<int>(ulPos);
    return TULIP_CODEC_OK;
}

}  // namespace

int TulipDecode(const tTulipRecordDesc& stDesc, const uint8_t* pucIn, int* piLen, void* pRecord) {
    // The extent is rooted at the record and then discarded.
    tExtent stExt = {static_cast<const uint8_t*>(pRecord), 0};
    return DecodeInto(stDesc, pucIn, piLen, pRecord, &stExt);
}

int TulipDecodeExtent(const tTulipRecordDesc& stDesc, const uint8_t* pucIn, int* piLen,
                      void* pRecord, uint32_t* pulEnd) {
    tExtent stExt = {static_cast<const uint8_t*>(pRecord), 0};
    const int iRet = DecodeInto(stDesc, pucIn, piLen, pRecord, &stExt);
    // pulEnd may be null. When given, it is set even after a failure, because the extent covers
    // the writes made before the error.
    if (pulEnd != nullptr)
        *pulEnd = stExt.ulEnd;
    return iRet;
}

// Maps each result code to fixed text; any code not listed gives "unknown codec error".
const char* TulipCodecErrText(int iRet) {
    switch (iRet) {
        case TULIP_CODEC_OK:
            return "ok";
        case TULIP_CODEC_ERR_NULL_RECORD:
            return "record pointer null";
        case TULIP_CODEC_ERR_NULL_BUFFER:
            return "buffer pointer null";
        case TULIP_CODEC_ERR_NULL_LENGTH:
            return "length pointer null";
        case TULIP_CODEC_ERR_SPACE:
            return "buffer too small or input truncated";
        case TULIP_CODEC_ERR_WIDTH:
            return "fixed-width field with a wrong length";
        case TULIP_CODEC_ERR_TAG:
            return "tag above 1000";
        case TULIP_CODEC_ERR_MISSING:
            return "required field missing or empty input";
        case TULIP_CODEC_ERR_SKIP:
            return "unknown field with a bad length";
        case TULIP_CODEC_ERR_OVER_MAX:
            return "length or count above its maximum";
        case TULIP_CODEC_ERR_BYTES_LEN:
            return "byte string above its maximum";
        case TULIP_CODEC_ERR_COUNT:
            return "length or count field above its maximum";
        default:
            return "unknown codec error";
    }
}

// ---- field walker ----

const char* TulipFieldTypeName(TulipFieldType e) {
    switch (e) {
        case TulipFieldType::U8:
            return "uint8";
        case TulipFieldType::U16:
            return "uint16";
        case TulipFieldType::U32:
            return "uint32";
        case TulipFieldType::U64:
            return "uint64";
        case TulipFieldType::Bytes:
            return "bytes";
        case TulipFieldType::U32List:
            return "uint32 list";
        case TulipFieldType::Record:
            return "record";
        case TulipFieldType::Array:
            return "array";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// memcpy reads the packed field at any alignment, in host order; widths other than 1, 2, 4 and 8
// give 0.
uint64_t TulipGetInt(const void* pRecord, uint32_t ulOffset, uint32_t ulWidth) {
    const uint8_t* puc = static_cast<const uint8_t*>(pRecord) + ulOffset;
    switch (ulWidth) {
        case 1:
            return *puc;
        case 2: {
            uint16_t us;
            memcpy(&us, puc, 2);
            return us;
        }
        case 4: {
            uint32_t ul;
            memcpy(&ul, puc, 4);
            return ul;
        }
        case 8: {
            uint64_t ull;
            memcpy(&ull, puc, 8);
            return ull;
        }
    }
    return 0;
}

// The value is cut to the width; widths other than 1, 2, 4 and 8 write nothing.
void TulipSetInt(void* pRecord, uint32_t ulOffset, uint32_t ulWidth, uint64_t ullValue) {
    uint8_t* puc = static_cast<uint8_t*>(pRecord) + ulOffset;
    switch (ulWidth) {
        case 1:
            *puc = static_cast<uint8_t>(ullValue);
            break;
        case 2: {
            auto us = static_cast<uint16_t>(ullValue);
            memcpy(puc, &us, 2);
            break;
        }
        case 4: {
            auto ul = static_cast<uint32_t>(ullValue);
            memcpy(puc, &ul, 4);
            break;
        }
        case 8:
            memcpy(puc, &ullValue, 8);
            break;
    }
}

uint32_t TulipGetCount(const tTulipFieldDesc& stField, const void* pRecord) {
    // The count field is read widened and then cut to 32 bits.
    return static_cast<uint32_t>(TulipGetInt(pRecord, stField.ulCountOffset, stField.ulCountWidth));
}

uint32_t TulipGetSafeCount(const tTulipFieldDesc& stField, const void* pRecord) {
    const uint32_t ulCnt = TulipGetCount(stField, pRecord);
    // A count of 40 with ulMax 32 gives 32.
    return ulCnt < stField.ulMax ? ulCnt : stField.ulMax;
}

const tTulipFieldDesc* TulipFindField(const tTulipRecordDesc& stDesc, const char* pszName) {
    for (uint32_t i = 0; i < stDesc.ulFieldCnt; ++i) {
        // Compares by exact name and returns the first match; pszName must point to a
        // NUL-terminated string.
        if (strcmp(stDesc.pstFields[i].pszName, pszName) == 0)
            return &stDesc.pstFields[i];
    }
    return nullptr;
}

const tTulipFieldDesc* TulipCountedBy(const tTulipRecordDesc& stDesc,
                                      const tTulipFieldDesc& stCount) {
    for (uint32_t i = 0; i < stDesc.ulFieldCnt; ++i) {
        const tTulipFieldDesc& stField = stDesc.pstFields[i];
        // Returns the first counted field whose count offset equals the offset of stCount.
        if (TulipHasCount(stField.eType) && stField.ulCountOffset == stCount.ulOffset)
            return &stField;
    }
    return nullptr;
}
