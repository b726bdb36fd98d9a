/*
 * Turns the agent's own report bodies into JSON for the test server's packet lines. OpLogReqToJson
 * and DevLogToJson first pass the raw body through OwnContent, which copies the fixed header out,
 * keeps only bodies of plugin 1000 and inflates compressed contents. Operation-log contents then
 * go to OpLogRecordsToJson, which cuts them into fixed-length records by the table's layout and
 * reads each field at its offset. Tables with no layout are handed on to ResourceRecordsToJson.
 */
#include "oplog_json.h"
#include "oplog_json_res.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/tulip_ids.h"
#include "agent/conn/net_data_compressor.h"
#include "agent/report/op_log_layout.h"
#include "agent/runmode/run_mode_record.h"
#include "util/tulip_records.h"

namespace {

// Reads ulWidth bytes as a big-endian unsigned number: bytes 01 02 at width 2 give 0x0102, which
// is 258.
uint64_t LoadBe(const uint8_t* puc, uint32_t ulWidth) {
    uint64_t ull = 0;
    for (uint32_t i = 0; i < ulWidth; ++i) ull = (ull << 8) | puc[i];
    return ull;
}

// A text field ends at its first NUL or at its width, whichever comes first; any other field is a
// big-endian number of its width.
Json FieldToJson(const tOpLogField& f, const uint8_t* pucRec) {
    const uint8_t* puc = pucRec + f.ulOff;
    if (f.bText) {
        const size_t n = strnlen(reinterpret_cast<const char*>(puc), f.ulWidth);
        return std::string(reinterpret_cast<const char*>(puc), n);
    }
    return LoadBe(puc, f.ulWidth);
}

// The content of a request of plugin 1000 whose body is long enough to hold
// its header; nullptr otherwise.
template <typename T>
const uint8_t* OwnContent(const uint8_t* pucBody, size_t nLen, T* pstHead, size_t* pnContent) {
    // kHead is the offset of the content inside T, so every header byte before acContent is
    // copied; a body shorter than that holds no complete header.
    constexpr size_t kHead = offsetof(T, stData) + offsetof(tDPRpData, acContent);
    if (pucBody == nullptr || nLen < kHead)
        return nullptr;
    // Copying into *pstHead keeps the later field reads aligned, whatever the alignment of
    // pucBody.
    memcpy(static_cast<void*>(pstHead), pucBody, kHead);
    if (pstHead->ulPluginId != PLUGIN_ID_1000_AGENT_BASE)
        return nullptr;
    *pnContent = std::min<size_t>(pstHead->stData.usContentLen, nLen - kHead);
    // *pnContent was already clamped to the bytes the body really holds: a header claiming 500
    // with 300 bytes after it yields 300.
    if ((pstHead->stData.ucFlags & DATA_FLAG_COMPRESSED) == 0)
        return pucBody + kHead;
    // The link compresses contents; the records are read from the original.
    static char s_acPlain[sizeof(pstHead->stData.acContent)];
    // Inflates into a static buffer the size of acContent, so the returned pointer stays valid
    // only until the next compressed body is decoded; a negative length means decompression failed
    // and the body counts as not the agent's.
    const int iLen = NetDataCompressor::Decompress(reinterpret_cast<const char*>(pucBody + kHead),
                                                   static_cast<int>(*pnContent), s_acPlain,
                                                   static_cast<int>(sizeof(s_acPlain)));
    if (iLen < 0)
        return nullptr;
    *pnContent = static_cast<size_t>(iLen);
    return reinterpret_cast<const uint8_t*>(s_acPlain);
}

// The report modules' layouts, then the run-mode record's.
const tOpLogLayout* FindLayout(uint32_t ulTblId) {
    // The run-mode table is checked before the report modules' lookup.
    if (ulTblId == RUN_MODE_TBL_ID)
        return &RunModeOpLogLayout();
    return FindOpLogLayout(ulTblId);
}

}  // namespace

Json OpLogRecordsToJson(uint32_t ulTblId, const uint8_t* pucContent, size_t nLen) {
    const tOpLogLayout* pstLayout = FindLayout(ulTblId);
    // Types without a layout go to the resource decoders, which return null for a type they do not
    // know either.
    if (pstLayout == nullptr)
        return ResourceRecordsToJson(ulTblId, pucContent, nLen);
    Json jRecs = Json::array();
    // Only whole records are decoded: with a 40-byte record and 100 bytes of content, count is 2
    // and trailing is 20.
    const size_t nCnt = nLen / pstLayout->ulRecLen;
    for (size_t k = 0; k < nCnt; ++k) {
        const uint8_t* pucRec = pucContent + k * pstLayout->ulRecLen;
        Json jRec = Json::object();
        for (size_t i = 0; i < pstLayout->nFields; ++i)
            jRec[pstLayout->pstFields[i].pszName] = FieldToJson(pstLayout->pstFields[i], pucRec);
        jRecs.push_back(std::move(jRec));
    }
    Json j = Json::object();
    j["type"] = ulTblId;
    j["count"] = nCnt;
    j["records"] = std::move(jRecs);
    if (nLen % pstLayout->ulRecLen != 0)
        j["trailing"] = nLen % pstLayout->ulRecLen;
    return j;
}

Json OpLogReqToJson(const uint8_t* pucBody, size_t nLen) {
    tDPRpOpLogReq stHead;
    size_t nContent = 0;
    const uint8_t* puc = OwnContent(pucBody, nLen, &stHead, &nContent);
    // Null for a short body, another plugin or a failed decompression.
    if (puc == nullptr)
        return nullptr;
    return OpLogRecordsToJson(stHead.ulTblId, puc, nContent);
}

Json DevLogToJson(const uint8_t* pucBody, size_t nLen) {
    tDPRpOldDataReq stHead;
    size_t nContent = 0;
    const uint8_t* puc = OwnContent(pucBody, nLen, &stHead, &nContent);
    if (puc == nullptr)
        return nullptr;
    // The text ends at the first NUL within the content, or at the content's end.
    return std::string(reinterpret_cast<const char*>(puc),
                       strnlen(reinterpret_cast<const char*>(puc), nContent));
}
