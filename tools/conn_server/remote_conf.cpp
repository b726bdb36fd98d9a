/*
 * Builds the 402 configuration answer from built-in values and an optional JSON file.
 * LoadRemoteConf clears the record, writes the defaults, parses the file and lets FillFromJson
 * overlay only the keys that are present. FillPlugin and FillSchedule each fill one list entry.
 * Every number goes through GetU32, which checks type and range and writes into the packed record
 * by memcpy. The first failing value stops the load, and its message is prefixed with the file
 * name.
 */
#include "remote_conf.h"

#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

constexpr uint32_t kFirstPlugin = 1000;
constexpr uint32_t kPluginSlots = 32;

// Reads an optional unsigned key into the (packed, so possibly misaligned)
// 32-bit field at pField; false for a wrong type or range.
bool GetU32(const Json& j, const char* pszKey, void* pField, std::string* psErr) {
    // An absent key leaves the field as it was, so the defaults set by LoadRemoteConf remain.
    if (!j.contains(pszKey))
        return true;
    const Json& v = j.at(pszKey);
    // is_number_unsigned is false for negative and floating-point values, so -1 and 1.5 are
    // refused, as is anything above UINT32_MAX.
    if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX) {
        *psErr = std::string("\"") + pszKey + "\" must be an unsigned 32-bit number";
        return false;
    }
    const uint32_t ul = v.get<uint32_t>();
    memcpy(pField, &ul, sizeof ul);
    return true;
}

bool FillPlugin(const Json& j, tPlugInCnf* pst, std::string* psErr) {
    if (!j.is_object()) {
        *psErr = "a plugin entry must be an object";
        return false;
    }
    if (!GetU32(j, "id", &pst->ulPluginId, psErr) ||
        !GetU32(j, "version", &pst->ulVersion, psErr) ||
        !GetU32(j, "cpu_limit", &pst->ulCpuRatioLimit, psErr) ||
        !GetU32(j, "mem_limit", &pst->ulMemUseLimit, psErr))
        return false;
    if (j.contains("md5")) {
        // The text must be shorter than sizeof sMd5. Because the whole record was cleared first,
        // the bytes after the copied text stay zero.
        if (!j["md5"].is_string() ||
            j["md5"].get_ref<const std::string&>().size() >= sizeof pst->sMd5) {
            *psErr = "\"md5\" must be a text of at most 32 characters";
            return false;
        }
        const std::string& s = j["md5"].get_ref<const std::string&>();
        pst->ucMd5Len = static_cast<uint8_t>(s.size());
        memcpy(pst->sMd5, s.data(), s.size());
    }
    return true;
}

bool FillSchedule(const Json& j, tDataTypeCnf* pst, std::string* psErr) {
    if (!j.is_object()) {
        *psErr = "a schedule entry must be an object";
        return false;
    }
    return GetU32(j, "plugin", &pst->ulValue1, psErr) && GetU32(j, "func", &pst->ulValue2, psErr) &&
           GetU32(j, "interval", &pst->ulValue3, psErr);
}

bool FillFromJson(const Json& j, tGetCnfRsp* pst, std::string* psErr) {
    if (!j.is_object()) {
        *psErr = "the configuration must be a JSON object";
        return false;
    }
    // Read before the keys are applied because the mask is built from the plugin ids only when the
    // file does not give one.
    bool bMaskGiven = j.contains("plugin_mask");
    if (!GetU32(j, "global_cnf_ver", &pst->ulGlobalCnfVer, psErr) ||
        !GetU32(j, "hb_interval", &pst->stCommon.ulValue1, psErr) ||
        !GetU32(j, "plugin_mask", &pst->stCommon.ulValue2, psErr) ||
        !GetU32(j, "idc_id", &pst->stCommon.ulIdcId, psErr) ||
        !GetU32(j, "conn_set_id", &pst->stCommon.ulConnSetId, psErr) ||
        !GetU32(j, "mana_zone_id", &pst->stCommon.ulManaZoneId, psErr))
        return false;
    // value returns the entry whatever its type, so a "plugins" or "schedule" that is not a list
    // is caught by the is_array checks below rather than replaced by the empty default.
    const Json jPlugins = j.value("plugins", Json::array());
    const Json jSched = j.value("schedule", Json::array());
    if (!jPlugins.is_array() || jPlugins.size() > kPluginSlots || !jSched.is_array() ||
        jSched.size() > 256) {
        *psErr = "\"plugins\" (at most 32) and \"schedule\" (at most 256) must be lists";
        return false;
    }
    stPlugInList& stList = pst->stPlugInList;
    for (const Json& jOne : jPlugins) {
        // Each entry is written at the current count, and the count is raised only after the entry
        // filled, so a failing entry is not counted.
        if (!FillPlugin(jOne, &stList.astPlugIn[stList.ucPlugInCnt], psErr))
            return false;
        const uint32_t ulId = stList.astPlugIn[stList.ucPlugInCnt].ulPluginId;
        // Ids outside 1000-1031 are sent as given (an agent must refuse
        // them); only valid ones contribute to the default mask.
        if (!bMaskGiven && ulId >= kFirstPlugin && ulId < kFirstPlugin + kPluginSlots)
            pst->stCommon.ulValue2 |= 1u << (ulId - kFirstPlugin);
        ++stList.ucPlugInCnt;
    }
    stDataTypeList& stSched = pst->stDataTypeList;
    for (const Json& jOne : jSched) {
        if (!FillSchedule(jOne, &stSched.astItem[stSched.usItemCnt], psErr))
            return false;
        ++stSched.usItemCnt;
    }
    return true;
}

}  // namespace

bool LoadRemoteConf(const std::string& sPath, tGetCnfRsp* pstRsp, std::string* psErr) {
    memset(pstRsp, 0, sizeof *pstRsp);
    // Built-in: version 1, a 30 s heartbeat, ids 1, no plugins.
    pstRsp->ulGlobalCnfVer = 1;
    // ulValue1 is the field that "hb_interval" fills.
    pstRsp->stCommon.ulValue1 = 30;
    pstRsp->stCommon.ulIdcId = 1;
    pstRsp->stCommon.ulConnSetId = 1;
    pstRsp->stCommon.ulManaZoneId = 1;
    if (sPath.empty())
        return true;
    std::ifstream in(sPath);
    if (!in) {
        *psErr = "cannot read " + sPath;
        return false;
    }
    // Parsing with exceptions off yields a discarded value for malformed JSON instead of throwing.
    const Json j = Json::parse(in, nullptr, false);
    if (j.is_discarded()) {
        *psErr = sPath + " is not JSON";
        return false;
    }
    if (!FillFromJson(j, pstRsp, psErr)) {
        *psErr = sPath + ": " + *psErr;
        return false;
    }
    return true;
}
