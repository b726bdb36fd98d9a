/*
 * Decodes three resource tables of the agent's report into JSON records. ResourceRecordsToJson
 * picks a decoder by table id. The control-group state and plugin base-info tables hold fixed-size
 * records, which Fixed walks while the per-record functions read each field at its offset. The
 * file-digest table is a run of variable-length records that DecodeScriptInfo takes one at a time.
 * Each result has the same type, count, records and optional trailing shape as the operation-log
 * decoder.
 */
#include "oplog_json_res.h"

#include <cstring>
#include <string>

#include "agent/cgroup/cgroup_mgr.h"
#include "agent/resource/resource_records.h"

namespace {

constexpr uint32_t kCgroupStatusTbl = 1561;

// Big-endian read of ulWidth bytes: 00 00 01 02 at width 4 gives 258.
uint64_t Be(const uint8_t* puc, uint32_t ulWidth) {
    uint64_t ull = 0;
    for (uint32_t i = 0; i < ulWidth; ++i) ull = (ull << 8) | puc[i];
    return ull;
}

// Stops at the first NUL or after ulCap bytes, so a field without a terminator is still bounded.
std::string Text(const uint8_t* puc, size_t ulCap) {
    return std::string(reinterpret_cast<const char*>(puc),
                       strnlen(reinterpret_cast<const char*>(puc), ulCap));
}

// puc points at one record of CGROUP_STATUS_INFO_LEN bytes; the two single-byte fields are read
// directly and the rest as big-endian numbers.
Json CgroupStatus(const uint8_t* puc) {
    return Json{{"ulAgentId", Be(puc + CGS_AGENT_ID, 4)},
                {"ulTime", Be(puc + CGS_TIME, 4)},
                {"ulSwitch", Be(puc + CGS_SWITCH, 4)},
                {"ulCpu", Be(puc + CGS_CPU, 4)},
                {"ulInterval", Be(puc + CGS_INTERVAL, 4)},
                {"ulLocalIp", Be(puc + CGS_LOCAL_IP, 4)},
                {"ullMemory", Be(puc + CGS_MEMORY, 8)},
                {"ucInContainer", puc[CGS_IN_CONTAINER]},
                {"szCgroupInfo", Text(puc + CGS_INFO, CGROUP_INFO_TEXT_LEN)},
                {"ucCgroupVer", puc[CGS_VER]}};
}

Json BaseInfo(const uint8_t* puc) {
    // The CPU share is copied as a raw double in host byte order, unlike the big-endian integers;
    // memcpy avoids an unaligned read.
    double dCpu = 0;
    memcpy(&dCpu, puc + BI_CPU_DOUBLE, sizeof(dCpu));
    return Json{{"ulPluginId", Be(puc + BI_PLUGIN_ID, 4)},
                {"strPluginMd5", Text(puc + BI_MD5, BI_MD5_LEN)},
                {"ullCpuUsing", Text(puc + BI_CPU_TEXT, BI_TEXT_LEN)},
                {"ulRss", Be(puc + BI_RSS, 4)},
                {"ulFdNum", Be(puc + BI_FD_NUM, 4)},
                {"strIOReadRate", Text(puc + BI_READ_RATE, BI_TEXT_LEN)},
                {"strIOWriteRate", Text(puc + BI_WRITE_RATE, BI_TEXT_LEN)},
                {"dCpuUsing", dCpu},
                {"ulCgroupMemUsage", Be(puc + BI_CG_MEM, 4)},
                {"ulCgroupKmemUsage", Be(puc + BI_CG_KMEM, 4)},
                {"ulCgroupOOm", Be(puc + BI_CG_OOM, 4)},
                {"ulMaxEvent", Be(puc + BI_CG_MAX, 4)}};
}

// Fixed-size records: whole ones, then the bytes of a partial one.
Json Fixed(uint32_t ulTblId, const uint8_t* puc, size_t nLen, size_t nRec,
           Json (*pfnRec)(const uint8_t*)) {
    Json jRecs = Json::array();
    // The condition k + nRec <= nLen keeps a partial record out: 250 bytes of 100-byte records
    // give two records and 50 trailing bytes.
    for (size_t k = 0; k + nRec <= nLen; k += nRec) jRecs.push_back(pfnRec(puc + k));
    Json j{{"type", ulTblId}, {"count", jRecs.size()}, {"records", std::move(jRecs)}};
    if (nLen % nRec != 0)
        j["trailing"] = nLen % nRec;
    return j;
}

Json Scripts(const uint8_t* puc, size_t nLen) {
    Json jRecs = Json::array();
    size_t ulOff = 0;
    while (ulOff < nLen) {
        tScriptInfo st;
        // DecodeScriptInfo returns the bytes one record used. A return of 0 means the rest cannot
        // be decoded, so the loop stops and the remainder is reported as trailing.
        const size_t n = DecodeScriptInfo(puc + ulOff, nLen - ulOff, &st);
        if (n == 0)
            break;
        ulOff += n;
        jRecs.push_back(Json{{"strScriptPath", st.sPath},
                             {"strLocalIp", st.sIp},
                             {"strMac", st.sMac},
                             {"strScriptMd5", st.sMd5}});
    }
    Json j{{"type", SCRIPT_INFO_TBL_ID}, {"count", jRecs.size()}, {"records", std::move(jRecs)}};
    if (ulOff < nLen)
        j["trailing"] = nLen - ulOff;
    return j;
}

}  // namespace

Json ResourceRecordsToJson(uint32_t ulTblId, const uint8_t* pucContent, size_t nLen) {
    switch (ulTblId) {
        case kCgroupStatusTbl:
            return Fixed(ulTblId, pucContent, nLen, CGROUP_STATUS_INFO_LEN, CgroupStatus);
        case PLUGIN_BASE_INFO_TBL_ID:
            return Fixed(ulTblId, pucContent, nLen, PLUGIN_BASE_INFO_LEN, BaseInfo);
        case SCRIPT_INFO_TBL_ID:
            return Scripts(pucContent, nLen);
        default:
            // Null tells the caller that the type has no decoder.
            return nullptr;
    }
}
