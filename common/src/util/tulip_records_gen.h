// Expands the record descriptions of tulip_records.h into structures, codec
// tables and typed functions. Included by tulip_records.h only.
#pragma once

#define TULIP_CTYPE_u8 uint8_t
#define TULIP_CTYPE_u16 uint16_t
#define TULIP_CTYPE_u32 uint32_t
#define TULIP_CTYPE_u64 uint64_t
#define TULIP_FTYPE_u8 TulipFieldType::U8
#define TULIP_FTYPE_u16 TulipFieldType::U16
#define TULIP_FTYPE_u32 TulipFieldType::U32
#define TULIP_FTYPE_u64 TulipFieldType::U64
#define TULIP_OPTIONAL_REQ false
#define TULIP_OPTIONAL_OPT true

// ---- in-memory structures ----

#define TULIP_MEM_INT(TAG, T, NAME, P) TULIP_CTYPE_##T NAME;
#define TULIP_MEM_BYTES(TAG, NAME, CNT, MAX, P) char NAME[MAX];
#define TULIP_MEM_LIST(TAG, NAME, CNT, MAX, P) uint32_t NAME[MAX];
#define TULIP_MEM_REC(TAG, T, NAME, P) struct T NAME;
#define TULIP_MEM_ARR(TAG, T, NAME, CNT, MAX, P) struct T NAME[MAX];
#define TULIP_STRUCT(NAME)                                                                 \
    struct NAME {                                                                          \
        TULIP_FIELDS_##NAME(TULIP_MEM_INT, TULIP_MEM_BYTES, TULIP_MEM_LIST, TULIP_MEM_REC, \
                            TULIP_MEM_ARR)                                                 \
    };

#pragma pack(push, 1)
TULIP_RECORDS(TULIP_STRUCT)
#pragma pack(pop)

// ---- codec tables ----

template <class T>
struct TulipDescOf;

// R is the record being described (an alias inside TulipDescOf<R>).
#define TULIP_DESC_INT(TAG, T, NAME, P)                                                      \
    {#NAME, TAG, TULIP_FTYPE_##T, TULIP_OPTIONAL_##P, offsetof(R, NAME), sizeof(R::NAME), 0, \
     0,     0,   nullptr},
#define TULIP_DESC_COUNTED(TAG, TYPE, NAME, CNT, MAX, P, SUB) \
    {#NAME,                                                   \
     TAG,                                                     \
     TYPE,                                                    \
     TULIP_OPTIONAL_##P,                                      \
     offsetof(R, NAME),                                       \
     sizeof(R::NAME),                                         \
     MAX,                                                     \
     offsetof(R, CNT),                                        \
     sizeof(R::CNT),                                          \
     SUB},
#define TULIP_DESC_BYTES(TAG, NAME, CNT, MAX, P) \
    TULIP_DESC_COUNTED(TAG, TulipFieldType::Bytes, NAME, CNT, MAX, P, nullptr)
#define TULIP_DESC_LIST(TAG, NAME, CNT, MAX, P) \
    TULIP_DESC_COUNTED(TAG, TulipFieldType::U32List, NAME, CNT, MAX, P, nullptr)
#define TULIP_DESC_REC(TAG, T, NAME, P) \
    {                                   \
        #NAME,                          \
        TAG,                            \
        TulipFieldType::Record,         \
        TULIP_OPTIONAL_##P,             \
        offsetof(R, NAME),              \
        sizeof(R::NAME),                \
        0,                              \
        0,                              \
        0,                              \
        &TulipDescOf<T>::stDesc},
#define TULIP_DESC_ARR(TAG, T, NAME, CNT, MAX, P) \
    TULIP_DESC_COUNTED(TAG, TulipFieldType::Array, NAME, CNT, MAX, P, &TulipDescOf<T>::stDesc)

#define TULIP_DESC(NAME)                                                                         \
    template <>                                                                                  \
    struct TulipDescOf<NAME> {                                                                   \
        using R = NAME;                                                                          \
        static constexpr tTulipFieldDesc astFields[] = {TULIP_FIELDS_##NAME(                     \
            TULIP_DESC_INT, TULIP_DESC_BYTES, TULIP_DESC_LIST, TULIP_DESC_REC, TULIP_DESC_ARR)}; \
        static constexpr uint32_t ulFieldCnt = sizeof(astFields) / sizeof(astFields[0]);         \
        static constexpr tTulipRecordDesc stDesc = {#NAME, sizeof(NAME), astFields, ulFieldCnt}; \
    };                                                                                           \
    static_assert(TulipDescIsSound(TulipDescOf<NAME>::astFields, TulipDescOf<NAME>::ulFieldCnt), \
                  #NAME                                                                          \
                  ": tags ascending in 1..1000, at most 64 fields, counts before their data");

// What the codec relies on: tags ascending within 1..1000, at most 64 fields
// (the decoder's presence mask), and each length or count field of 1, 2 or 4
// bytes placed directly before the data it counts.
constexpr bool TulipDescIsSound(const tTulipFieldDesc* pstFields, uint32_t ulCnt) {
    if (ulCnt == 0 || ulCnt > 64)
        return false;
    for (uint32_t i = 0; i < ulCnt; ++i) {
        const tTulipFieldDesc& st = pstFields[i];
        if (st.usTag == 0 || st.usTag > TULIP_MAX_TAG)
            return false;
        if (i > 0 && st.usTag <= pstFields[i - 1].usTag)
            return false;
        if (!TulipHasCount(st.eType))
            continue;
        if (st.ulCountWidth != 1 && st.ulCountWidth != 2 && st.ulCountWidth != 4)
            return false;
        if (st.ulCountOffset + st.ulCountWidth != st.ulOffset)
            return false;
    }
    return true;
}

TULIP_RECORDS(TULIP_DESC)

template <class T>
constexpr const tTulipRecordDesc& TulipRecordDesc() {
    return TulipDescOf<T>::stDesc;
}

// ---- typed functions ----

#define TULIP_RECORD_API(NAME)                                                   \
    inline int TulipEncode(const NAME* pstRecord, uint8_t* pucBuf, int* piLen) { \
        return TulipEncode(TulipDescOf<NAME>::stDesc, pstRecord, pucBuf, piLen); \
    }                                                                            \
    inline int TulipDecode(const uint8_t* pucIn, int* piLen, NAME* pstRecord) {  \
        return TulipDecode(TulipDescOf<NAME>::stDesc, pucIn, piLen, pstRecord);  \
    }
TULIP_RECORDS(TULIP_RECORD_API)

// Every record description, in the order of TULIP_RECORDS.
extern const tTulipRecordDesc* const g_apstTulipRecords[];
extern const uint32_t g_ulTulipRecordCnt;
// Description by record name ("tHeartBeatReq"), or null.
const tTulipRecordDesc* TulipFindRecord(const char* pszName);
