// The tagged record codec. A record on the wire is a list of fields (16-bit
// tag, 32-bit value length, value; all integers big-endian) closed by the end
// marker, tag 0xFFFF with length 0xFFFFFFFF. In memory a record is a
// byte-packed structure whose byte strings and arrays have fixed capacity,
// each preceded by its own length or count field.
//
// Every record is described once (tulip_records.h) by a table of
// tTulipFieldDesc; the encoder, the decoder and the field walker of this file
// all work from that table. Nothing here allocates or logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Result codes of the encoders and decoders.
constexpr int TULIP_CODEC_OK = 0;
constexpr int TULIP_CODEC_ERR_NULL_RECORD = -1;  // record (decoder: output record) null
constexpr int TULIP_CODEC_ERR_NULL_BUFFER = -2;  // output buffer (decoder: input) null
constexpr int TULIP_CODEC_ERR_NULL_LENGTH = -3;  // length pointer null
// Encoder: buffer too small. Decoder: input truncated.
constexpr int TULIP_CODEC_ERR_SPACE = -100;
constexpr int TULIP_CODEC_ERR_WIDTH = -101;        // fixed-width field with another length
constexpr int TULIP_CODEC_ERR_TAG = -102;          // tag above TULIP_MAX_TAG
constexpr int TULIP_CODEC_ERR_MISSING = -103;      // required field missing, or empty input
constexpr int TULIP_CODEC_ERR_SKIP = -104;         // unknown field with a bad length
constexpr int TULIP_CODEC_ERR_OVER_MAX = -1000;    // encoder: length or count above its maximum
constexpr int TULIP_CODEC_ERR_BYTES_LEN = -10001;  // decoder: byte string above its maximum
// Decoder: a length or count field from the wire above the maximum of the
// string, list or array it counts (a count of 33 plugins, an ucMacLen of 7).
// Without this check an array decoder would write past its capacity and a
// consumer would read past a string. This code is ours, not a peer's: peers
// only ever see its effect, a refused packet.
constexpr int TULIP_CODEC_ERR_COUNT = -10002;

constexpr uint16_t TULIP_MAX_TAG = 1000;
constexpr uint16_t TULIP_END_TAG = 0xFFFF;
constexpr uint32_t TULIP_END_LEN = 0xFFFFFFFF;
constexpr int TULIP_FIELD_HEAD_LEN = 6;  // tag and length
constexpr int TULIP_END_MARKER_LEN = 6;

enum class TulipFieldType : uint8_t {
    U8,
    U16,
    U32,
    U64,
    Bytes,    // char array; its length field precedes it
    U32List,  // uint32_t array; its count field precedes it
    Record,   // nested record
    Array,    // array of records; its count field precedes it
};

struct tTulipRecordDesc;

struct tTulipFieldDesc {
    const char* pszName;
    uint16_t usTag;
    TulipFieldType eType;
    bool bOptional;                  // the decoder does not require it
    uint32_t ulOffset;               // in the in-memory record
    uint32_t ulWidth;                // integers: 1, 2, 4 or 8; other types: size in memory
    uint32_t ulMax;                  // Bytes, U32List, Array: capacity, the largest count
    uint32_t ulCountOffset;          // Bytes, U32List, Array: offset of the count field
    uint32_t ulCountWidth;           // and its width (1, 2 or 4)
    const tTulipRecordDesc* pstSub;  // Record, Array: the element's description
};

struct tTulipRecordDesc {
    const char* pszName;
    uint32_t ulSize;                   // in-memory size
    const tTulipFieldDesc* pstFields;  // in tag order
    uint32_t ulFieldCnt;
};

// Encodes the record into pucBuf. *piLen: on entry the buffer size, on
// success the bytes written. Every piece written (tag, length, value) needs
// strictly more room than its own size, so the buffer must be one byte larger
// than the encoding. Every field is written, optional ones included.
int TulipEncode(const tTulipRecordDesc& stDesc, const void* pRecord, uint8_t* pucBuf, int* piLen);

// Decodes pucIn into the record, writing only the fields it finds (the caller
// clears the record first). *piLen: on entry the input length, on success the
// bytes consumed, end marker included.
int TulipDecode(const tTulipRecordDesc& stDesc, const uint8_t* pucIn, int* piLen, void* pRecord);
// The same, and *pulEnd (also on failure) the end of the furthest byte the
// decoder wrote, from the record's start: into a record that was all zero,
// nothing from there on is nonzero.
int TulipDecodeExtent(const tTulipRecordDesc& stDesc, const uint8_t* pucIn, int* piLen,
                      void* pRecord, uint32_t* pulEnd);

// A received byte string as text: the one way a consumer turns a byte string
// into text. The decoder accepts a length equal to the field's capacity (an
// MD5 length of 33 in sMd5[33], a file name of 128), so a consumer that put
// the terminating NUL "at the length" would write one byte past the field.
// The text is cut at capacity - 1 bytes, and at an embedded NUL, so it fits
// a buffer of the field's own size with its NUL. No copy, no allocation.
template <size_t N, class Len>
std::string_view TulipBytesText(const char (&acField)[N], Len len) {
    static_assert(N > 1, "a text field holds at least one character");
    const uint64_t ullLen = static_cast<uint64_t>(len);
    size_t ulLen = ullLen < N - 1 ? static_cast<size_t>(ullLen) : N - 1;
    const void* pNul = memchr(acField, '\0', ulLen);
    if (pNul != nullptr)
        ulLen = static_cast<size_t>(static_cast<const char*>(pNul) - acField);
    return std::string_view(acField, ulLen);
}

// The same text copied into szOut with its NUL, cut to fit szOut as well;
// returns the characters copied.
template <size_t M, size_t N, class Len>
size_t TulipCopyBytesText(char (&szOut)[M], const char (&acField)[N], Len len) {
    static_assert(M > 0, "room for the NUL");
    const std::string_view sv = TulipBytesText(acField, len);
    const size_t ulLen = sv.size() < M - 1 ? sv.size() : M - 1;
    memcpy(szOut, sv.data(), ulLen);
    szOut[ulLen] = '\0';
    return ulLen;
}

// Text of a codec result code, for tools and logs.
const char* TulipCodecErrText(int iRet);

// ---- Field walker: what the tools use to print and fill records by name ----

constexpr bool TulipIsInt(TulipFieldType e) {
    return e <= TulipFieldType::U64;
}
constexpr bool TulipHasCount(TulipFieldType e) {
    return e == TulipFieldType::Bytes || e == TulipFieldType::U32List || e == TulipFieldType::Array;
}
const char* TulipFieldTypeName(TulipFieldType e);

// Integer field (or count field) of a record, widened.
uint64_t TulipGetInt(const void* pRecord, uint32_t ulOffset, uint32_t ulWidth);
void TulipSetInt(void* pRecord, uint32_t ulOffset, uint32_t ulWidth, uint64_t ullValue);

// The count of a Bytes, U32List or Array field as it stands in memory, and
// the same clamped to the field's capacity (what a reader may touch).
uint32_t TulipGetCount(const tTulipFieldDesc& stField, const void* pRecord);
uint32_t TulipGetSafeCount(const tTulipFieldDesc& stField, const void* pRecord);

inline const uint8_t* TulipFieldPtr(const tTulipFieldDesc& stField, const void* pRecord) {
    return static_cast<const uint8_t*>(pRecord) + stField.ulOffset;
}
inline uint8_t* TulipFieldPtr(const tTulipFieldDesc& stField, void* pRecord) {
    return static_cast<uint8_t*>(pRecord) + stField.ulOffset;
}

// Field by name, or null.
const tTulipFieldDesc* TulipFindField(const tTulipRecordDesc& stDesc, const char* pszName);
// The Bytes, U32List or Array field counted by this integer field, or null.
const tTulipFieldDesc* TulipCountedBy(const tTulipRecordDesc& stDesc,
                                      const tTulipFieldDesc& stCount);
