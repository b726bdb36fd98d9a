/*
 * Converts packets between their binary structures and JSON, both ways: V5 packets as head, an
 * optional rsp and a body, and old packets as head and content. Head fields are read and written
 * through name, offset and width tables, and bodies through record descriptors, recursing into
 * sub-records and lists. JsonToRecord checks every key before writing, then fills fields in
 * descriptor order, so a count the JSON gives can be checked against its items. Every parse
 * failure returns false with AG_RT_PACK_ERR and a detail naming the dotted path of the bad field.
 */
#include "pkt_json.h"

#include <cstring>

#include "base/result_codes.h"
#include "util/tulip_codec.h"

namespace {

// Any head field of exactly this width is treated as hexadecimal bytes rather than an integer,
// both in HeadToJson and in JsonToHead.
constexpr uint32_t kEchoWidth = sizeof(tTulipHead_V0::acEcho);

// Always returns false, so callers can write return Fail(...) or ... || Fail(...).
bool Fail(tPktError* pstErr, std::string sDetail) {
    pstErr->ulCode = AG_RT_PACK_ERR;
    pstErr->sDetail = std::move(sDetail);
    return false;
}

// A JSON number that fits an unsigned integer of this width.
bool GetUint(const Json& v, uint32_t ulWidth, uint64_t* pull) {
    // Only unsigned JSON numbers pass; negative and fractional numbers are refused.
    if (!v.is_number_unsigned())
        return false;
    *pull = v.get<uint64_t>();
    // The shift is skipped at width 8, since shifting a 64-bit value by 64 is undefined. For width
    // 2, 65535 >> 16 is 0 and passes, while 70000 >> 16 is 1 and is refused.
    return ulWidth >= 8 || (*pull >> (8 * ulWidth)) == 0;
}

// Hexadecimal text of at most ulMax bytes.
bool GetHex(const Json& v, size_t nMax, std::vector<uint8_t>* pvec) {
    // The size is checked only after decoding, so pvec may hold bytes even when false is returned.
    // An empty string decodes to zero bytes and is accepted.
    return v.is_string() && FromHex(v.get_ref<const std::string&>(), pvec) && pvec->size() <= nMax;
}

// sPath prefixes the error, so "rsp." turns a stray key x into "unknown field rsp.x".
bool OnlyKnownKeys(const Json& j, std::initializer_list<const char*> lstKeys,
                   const std::string& sPath, std::string* psErr) {
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool bKnown = false;
        for (const char* psz : lstKeys) bKnown = bKnown || it.key() == psz;
        if (!bKnown) {
            *psErr = "unknown field " + sPath + it.key();
            return false;
        }
    }
    return true;
}

// A head under its field names; acEcho (16 bytes) as hexadecimal text.
Json HeadToJson(const void* pHead, const tTulipHeadField* pstFields, int iCnt) {
    Json j = Json::object();
    for (int i = 0; i < iCnt; ++i) {
        const tTulipHeadField& f = pstFields[i];
        // Echo bytes are written in full, trailing zeros included, so 16 bytes give 32 hex digits.
        if (f.ucWidth == kEchoWidth) {
            j[f.pszName] = ToHex(static_cast<const uint8_t*>(pHead) + f.ucOffset, f.ucWidth);
        } else {
            j[f.pszName] = TulipGetInt(pHead, f.ucOffset, f.ucWidth);
        }
    }
    return j;
}

// Fields left out stay 0; pszComputed (a length) is accepted and ignored.
bool JsonToHead(const Json& j, void* pHead, const tTulipHeadField* pstFields, int iCnt,
                const char* pszComputed, std::string* psErr) {
    if (!j.is_object()) {
        *psErr = "head is not an object";
        return false;
    }
    // A key that matches no field name is refused. If two table entries share a name, the later
    // one wins.
    for (auto it = j.begin(); it != j.end(); ++it) {
        const tTulipHeadField* pst = nullptr;
        for (int i = 0; i < iCnt; ++i) {
            if (it.key() == pstFields[i].pszName)
                pst = &pstFields[i];
        }
        if (pst == nullptr) {
            *psErr = "unknown field head." + it.key();
            return false;
        }
        // The computed field must still be a known name, but its value is never read, so any JSON
        // value is accepted.
        if (it.key() == pszComputed)
            continue;
        uint8_t* puc = static_cast<uint8_t*>(pHead) + pst->ucOffset;
        std::vector<uint8_t> vec;
        uint64_t ull;
        if (pst->ucWidth == kEchoWidth && GetHex(it.value(), kEchoWidth, &vec)) {
            // The whole field is zeroed first, so shorter text leaves zeros after it: "abcd" gives
            // ab cd and then 14 zero bytes.
            memset(puc, 0, kEchoWidth);
            if (!vec.empty())
                memcpy(puc, vec.data(), vec.size());
        } else if (pst->ucWidth != kEchoWidth && GetUint(it.value(), pst->ucWidth, &ull)) {
            TulipSetInt(pHead, pst->ucOffset, pst->ucWidth, ull);
        } else {
            *psErr = "bad value of head." + it.key();
            return false;
        }
    }
    return true;
}

// The length or count field of a string, list or array.
const tTulipFieldDesc* CountField(const tTulipRecordDesc& stDesc, const tTulipFieldDesc& stData) {
    // The count is matched by its byte offset in the record, not by name.
    for (uint32_t i = 0; i < stDesc.ulFieldCnt; ++i) {
        if (stDesc.pstFields[i].ulOffset == stData.ulCountOffset)
            return &stDesc.pstFields[i];
    }
    return nullptr;
}

// Fills a string, list or array; returns the number of items, or -1.
int64_t FillCounted(const tTulipFieldDesc& f, const Json& v, void* pRecord,
                    const std::string& sName, std::string* psErr) {
    // Returns the item count so that FillField can store it. On -1, *psErr names the item path,
    // such as "list[2]: not a uint32".
    uint8_t* puc = TulipFieldPtr(f, pRecord);
    if (f.eType == TulipFieldType::Bytes) {
        std::vector<uint8_t> vec;
        if (!GetHex(v, f.ulMax, &vec)) {
            *psErr = sName + ": hexadecimal text of at most " + std::to_string(f.ulMax) + " bytes";
            return -1;
        }
        if (!vec.empty())
            memcpy(puc, vec.data(), vec.size());
        return static_cast<int64_t>(vec.size());
    }
    // Lists and record arrays are capped at ulMax items. Bytes are capped at ulMax bytes instead.
    if (!v.is_array() || v.size() > f.ulMax) {
        *psErr = sName + ": a list of at most " + std::to_string(f.ulMax) + " items";
        return -1;
    }
    for (size_t k = 0; k < v.size(); ++k) {
        const std::string sItem = sName + "[" + std::to_string(k) + "]";
        uint64_t ull;
        if (f.eType == TulipFieldType::U32List) {
            if (!GetUint(v[k], 4, &ull)) {
                *psErr = sItem + ": not a uint32";
                return -1;
            }
            // U32 items sit at 4-byte steps, and record items at steps of the sub-record's ulSize.
            TulipSetInt(puc, static_cast<uint32_t>(k * 4), 4, ull);
        } else if (!JsonToRecord(*f.pstSub, v[k], puc + k * f.pstSub->ulSize, sItem + ".", psErr)) {
            return -1;
        }
    }
    return static_cast<int64_t>(v.size());
}

bool FillField(const tTulipRecordDesc& stDesc, const tTulipFieldDesc& f, const Json& j,
               void* pRecord, const std::string& sPath, std::string* psErr) {
    // Called only for names that JsonToRecord found in j, so find does not return end here.
    const Json& v = j.find(f.pszName).value();
    const std::string sName = sPath + f.pszName;
    if (TulipIsInt(f.eType)) {
        uint64_t ull;
        if (!GetUint(v, f.ulWidth, &ull)) {
            *psErr = sName + ": not a " + TulipFieldTypeName(f.eType);
            return false;
        }
        TulipSetInt(pRecord, f.ulOffset, f.ulWidth, ull);
        return true;
    }
    if (f.eType == TulipFieldType::Record)
        return JsonToRecord(*f.pstSub, v, TulipFieldPtr(f, pRecord), sName + ".", psErr);

    const int64_t llCnt = FillCounted(f, v, pRecord, sName, psErr);
    if (llCnt < 0)
        return false;
    const tTulipFieldDesc* pstCount = CountField(stDesc, f);
    // A count given in the JSON was already stored, because fields are filled in tag order, and it
    // must equal the item count. For example, a count of 3 with 2 items is refused.
    if (j.contains(pstCount->pszName) && TulipGetCount(f, pRecord) != llCnt) {
        *psErr = sPath + pstCount->pszName + " " + std::to_string(TulipGetCount(f, pRecord)) +
                 " does not match the " + std::to_string(llCnt) + " items of " + sName;
        return false;
    }
    // The count is then overwritten with the real item count, so leaving the count out of the JSON
    // is fine.
    TulipSetInt(pRecord, f.ulCountOffset, f.ulCountWidth, static_cast<uint64_t>(llCnt));
    return true;
}

}  // namespace

// Two lowercase digits per byte, high nibble first: 0x4f gives "4f".
std::string ToHex(const uint8_t* puc, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = kDigits[puc[i] >> 4];
        s[2 * i + 1] = kDigits[puc[i] & 15];
    }
    return s;
}

// Both upper and lower case digits are accepted, and odd-length text is refused. On a bad digit,
// pvec has already been resized and partly filled.
bool FromHex(const std::string& s, std::vector<uint8_t>* pvec) {
    auto Digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (s.size() % 2 != 0)
        return false;
    pvec->resize(s.size() / 2);
    for (size_t i = 0; i < pvec->size(); ++i) {
        const int iHi = Digit(s[2 * i]);
        const int iLo = Digit(s[2 * i + 1]);
        if (iHi < 0 || iLo < 0)
            return false;
        (*pvec)[i] = static_cast<uint8_t>(iHi << 4 | iLo);
    }
    return true;
}

Json RecordToJson(const tTulipRecordDesc& stDesc, const void* pRecord) {
    Json j = Json::object();
    for (uint32_t i = 0; i < stDesc.ulFieldCnt; ++i) {
        const tTulipFieldDesc& f = stDesc.pstFields[i];
        const uint8_t* puc = TulipFieldPtr(f, pRecord);
        if (TulipIsInt(f.eType)) {
            j[f.pszName] = TulipGetInt(pRecord, f.ulOffset, f.ulWidth);
            continue;
        }
        if (f.eType == TulipFieldType::Record) {
            j[f.pszName] = RecordToJson(*f.pstSub, puc);
            continue;
        }
        // The number of items shown comes from TulipGetSafeCount, not from a direct read of the
        // count field.
        const uint32_t ulCnt = TulipGetSafeCount(f, pRecord);
        if (f.eType == TulipFieldType::Bytes) {
            j[f.pszName] = ToHex(puc, ulCnt);
            continue;
        }
        Json a = Json::array();
        for (uint32_t k = 0; k < ulCnt; ++k) {
            if (f.eType == TulipFieldType::U32List) {
                a.push_back(TulipGetInt(puc, k * 4, 4));
            } else {
                a.push_back(RecordToJson(*f.pstSub, puc + k * f.pstSub->ulSize));
            }
        }
        j[f.pszName] = std::move(a);
    }
    return j;
}

// Every key is checked before anything is written, so an unknown key leaves pRecord untouched.
// Fields absent from j keep whatever pRecord already held.
bool JsonToRecord(const tTulipRecordDesc& stDesc, const Json& j, void* pRecord,
                  const std::string& sPath, std::string* psErr) {
    if (!j.is_object()) {
        *psErr = (sPath.empty() ? std::string("body") : sPath) + " is not an object";
        return false;
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (TulipFindField(stDesc, it.key().c_str()) == nullptr) {
            *psErr = "unknown field " + sPath + it.key() + " of " + stDesc.pszName;
            return false;
        }
    }
    // In tag order, so that a count given in the JSON is set before its data.
    for (uint32_t i = 0; i < stDesc.ulFieldCnt; ++i) {
        const tTulipFieldDesc& f = stDesc.pstFields[i];
        if (j.contains(f.pszName) && !FillField(stDesc, f, j, pRecord, sPath, psErr))
            return false;
    }
    return true;
}

Json V5ToJson(const tV5Packet& stPkt) {
    Json j = Json::object();
    j["head"] = HeadToJson(&stPkt.stHead, g_astTulipHeadFields, TULIP_HEAD_FIELD_CNT);
    // The rsp section appears only for responses. szErrMsg is shown at full width as hex, trailing
    // zeros included.
    if (stPkt.IsRsp()) {
        j["rsp"] = {{"ulRet", uint32_t{stPkt.stRsp.ulRet}},
                    {"szErrMsg", ToHex(reinterpret_cast<const uint8_t*>(stPkt.stRsp.szErrMsg),
                                       sizeof(stPkt.stRsp.szErrMsg))}};
    }
    if (!stPkt.HasBody())
        return j;
    // A command row without a descriptor has its body shown as raw hex bytes.
    if (stPkt.pstRow->pstDesc == nullptr) {
        j["body"] = ToHex(stPkt.vecBody.data(), stPkt.vecBody.size());
    } else {
        j["body"] = RecordToJson(*stPkt.pstRow->pstDesc, stPkt.vecBody.data());
    }
    return j;
}

namespace {

// The top object: only these keys, and a head filled from "head".
bool ReadTop(const Json& j, std::initializer_list<const char*> lstKeys, void* pHead,
             const tTulipHeadField* pstFields, int iCnt, const char* pszComputed,
             tPktError* pstErr) {
    std::string sErr;
    if (!j.is_object())
        return Fail(pstErr, "input is not a JSON object");
    if (!OnlyKnownKeys(j, lstKeys, "", &sErr))
        return Fail(pstErr, sErr);
    if (!j.contains("head"))
        return Fail(pstErr, "no head");
    if (!JsonToHead(j["head"], pHead, pstFields, iCnt, pszComputed, &sErr))
        return Fail(pstErr, sErr);
    return true;
}

// A missing ulRet is stored as 0. A missing or short szErrMsg leaves the rest of the field as it
// was.
bool ReadRsp(const Json& r, tTulipCommRspHead* pstRsp, tPktError* pstErr) {
    std::string sErr;
    if (!r.is_object())
        return Fail(pstErr, "rsp is not an object");
    if (!OnlyKnownKeys(r, {"ulRet", "szErrMsg"}, "rsp.", &sErr))
        return Fail(pstErr, sErr);
    uint64_t ull = 0;
    if (r.contains("ulRet") && !GetUint(r["ulRet"], 4, &ull))
        return Fail(pstErr, "rsp.ulRet: not a uint32");
    pstRsp->ulRet = static_cast<uint32_t>(ull);
    std::vector<uint8_t> vecMsg;
    if (r.contains("szErrMsg") && !GetHex(r["szErrMsg"], sizeof(pstRsp->szErrMsg), &vecMsg))
        return Fail(pstErr, "rsp.szErrMsg: hexadecimal text of at most 32 bytes");
    if (!vecMsg.empty())
        memcpy(pstRsp->szErrMsg, vecMsg.data(), vecMsg.size());
    return true;
}

// The body of the record (or raw bytes) that the head's command carries.
bool ReadBody(const Json& j, tV5Packet* pstPkt, tPktError* pstErr) {
    const tTulipHead_V0& stV0 = pstPkt->stHead.stTulipHead_V0;
    // The row is looked up by the cmd and ucReq values that the head has already filled in.
    pstPkt->pstRow = TulipFindCmdRecord(stV0.ulCmd, stV0.ucReq);
    if (pstPkt->pstRow == nullptr)
        return Fail(pstErr, "unexpect cmd: " + std::to_string(stV0.ulCmd));
    if (!j.contains("body"))
        return Fail(pstErr, "no body");
    const Json& b = j["body"];
    const tTulipRecordDesc* pstDesc = pstPkt->pstRow->pstDesc;
    if (pstDesc == nullptr) {
        // A command without a descriptor takes raw hex, up to MAX_PKG_LEN bytes.
        return GetHex(b, MAX_PKG_LEN, &pstPkt->vecBody) ||
               Fail(pstErr, "body: hexadecimal text of the raw bytes");
    }
    std::string sErr;
    // The record is zeroed to its full size first, so fields left out of the JSON stay 0.
    pstPkt->vecBody.assign(pstDesc->ulSize, 0);
    return JsonToRecord(*pstDesc, b, pstPkt->vecBody.data(), "", &sErr) || Fail(pstErr, sErr);
}

}  // namespace

// Order matters: the head decides IsRsp, rsp must be read before HasBody is asked, and only then
// is the body read.
bool JsonToV5(const Json& j, tV5Packet* pstPkt, tPktError* pstErr) {
    if (!ReadTop(j, {"head", "rsp", "body"}, &pstPkt->stHead, g_astTulipHeadFields,
                 TULIP_HEAD_FIELD_CNT, "ulLength", pstErr))
        return false;
    // Set after the head is read, so the start byte is always TULIP_STX whatever the head gave.
    pstPkt->stHead.ucStx = TULIP_STX;
    if (j.contains("rsp")) {
        if (!pstPkt->IsRsp())
            return Fail(pstErr, "rsp given for a request");
        if (!ReadRsp(j["rsp"], &pstPkt->stRsp, pstErr))
            return false;
    }
    if (!pstPkt->HasBody())
        return !j.contains("body") || Fail(pstErr, "body given with rsp.ulRet != 0");
    return ReadBody(j, pstPkt, pstErr);
}

Json OldToJson(const tOldPacket& stPkt) {
    Json j = Json::object();
    j["head"] = HeadToJson(&stPkt.stHead, g_astOldPlugInHeadFields, TULIP_OLD_HEAD_FIELD_CNT);
    j["content"] = ToHex(stPkt.vecContent.data(), stPkt.vecContent.size());
    return j;
}

// Content is optional. ulContentLen in the head is accepted but its value is ignored.
bool JsonToOld(const Json& j, tOldPacket* pstPkt, tPktError* pstErr) {
    if (!ReadTop(j, {"head", "content"}, &pstPkt->stHead, g_astOldPlugInHeadFields,
                 TULIP_OLD_HEAD_FIELD_CNT, "ulContentLen", pstErr))
        return false;
    if (j.contains("content") && !GetHex(j["content"], MAX_PKG_LEN, &pstPkt->vecContent))
        return Fail(pstErr, "content: hexadecimal text");
    return true;
}
