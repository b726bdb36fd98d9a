/*
 * Parses the control-group settings file into tCgroupSettings. LoadCgroupSettings resets every
 * field to its default, then hands each line to ApplyCgroupSettingLine. That function splits the
 * line on '=' and sends the value through the decimal or size parser for its key. Out-of-range
 * results are clamped to a floor or forced to zero.
 */
#include "cgroup_settings.h"

#include "cgroup_layout.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// Floor for any valid size: a result of 10485760 or less becomes this, so "0" also reads as 10
// MiB.
constexpr uint64_t kMinSize = 10485760;  // 10 MiB
constexpr uint32_t kMinInterval = 10;
// A "switch" of this value or more is forced to 0, which confines nothing.
constexpr uint32_t kSwitchLimit = 32;

// Replaces the whole name set rather than adding to it, and drops empty items.
void SetNames(const std::string& sValue, tCgroupSettings* pst) {
    pst->setProcNames.clear();
    for (const std::string& s : SplitText(sValue, ','))
        if (!s.empty())
            pst->setProcNames.insert(s);
}

}  // namespace

// The default name set has 19 entries, sap1001 through sap1018 plus brisca-agent.
tCgroupSettings::tCgroupSettings() : sParent("/") {
    for (uint32_t ul = 1001; ul <= 1018; ++ul) setProcNames.insert("sap" + std::to_string(ul));
    setProcNames.insert("brisca-agent");
}

uint32_t ParseCgroupDecimal(const char* pszValue) {
    // The long result is cast to 32 bits, so "-5" becomes 4294967291; for "switch" that is at
    // least 32 and so turns into 0.
    return static_cast<uint32_t>(strtol(pszValue, nullptr, 10));
}

uint64_t ParseCgroupSize(const char* pszValue) {
    const size_t n = strlen(pszValue);
    if (n == 0)
        return 0;
    // Every character but the last must be a digit, so "1.5G", " 64M" and "-1" all give 0.
    for (size_t i = 0; i + 1 < n; ++i)
        if (!isdigit(static_cast<unsigned char>(pszValue[i])))
            return 0;
    uint64_t ullUnit = 1;
    switch (toupper(static_cast<unsigned char>(pszValue[n - 1]))) {
        case 'K':
            ullUnit = 1024;
            break;
        case 'M':
            ullUnit = 1048576;
            break;
        case 'G':
            ullUnit = 1073741824;
            break;
        default:
            if (!isdigit(static_cast<unsigned char>(pszValue[n - 1])))
                return 0;
    }
    // Digits beyond what 64 bits hold saturate rather than wrap.
    const unsigned long long ull = strtoull(pszValue, nullptr, 10);
    // The overflow test divides before multiplying. Example: "64M" gives 64 x 1048576 = 67108864,
    // which is above the floor and so is kept.
    const uint64_t ullValue = ull > UINT64_MAX / ullUnit ? UINT64_MAX : ull * ullUnit;
    return ullValue <= kMinSize ? kMinSize : ullValue;
}

void ApplyCgroupSettingLine(const std::string& sLine, tCgroupSettings* pst) {
    // A line without '=' is ignored. The key is the first field, and only the second field is
    // taken as the value.
    const std::vector<std::string> v = SplitText(sLine, '=');
    if (v.size() < 2)
        return;
    const std::string& sKey = v[0];
    const char* psz = v[1].c_str();
    if (sKey == "switch") {
        pst->ulSwitch = ParseCgroupDecimal(psz);
        if (pst->ulSwitch >= kSwitchLimit)
            pst->ulSwitch = 0;
    } else if (sKey == "plugin") {
        SetNames(v[1], pst);
    } else if (sKey == "interval") {
        pst->ulInterval = ParseCgroupDecimal(psz);
        if (pst->ulInterval < kMinInterval)
            pst->ulInterval = kMinInterval;
    } else if (sKey == "cpu") {
        pst->ulCpu = ParseCgroupDecimal(psz);
    } else if (sKey == "memory") {
        pst->ullMemory = ParseCgroupSize(psz);
    } else if (sKey == "report_table") {
        pst->ulReportTable = ParseCgroupDecimal(psz);
    } else if (sKey == "mem_ratio") {
        pst->ulMemRatio = ParseCgroupDecimal(psz);
    } else if (sKey == "min_memory") {
        pst->ullMinMemory = ParseCgroupSize(psz);
    } else if (sKey == "max_memory") {
        pst->ullMaxMemory = ParseCgroupSize(psz);
    } else if (sKey == "min_cpu") {
        pst->ulMinCpu = ParseCgroupDecimal(psz);
    } else if (sKey == "max_cpu") {
        pst->ulMaxCpu = ParseCgroupDecimal(psz);
    } else if (sKey == "parent") {
        pst->sParent = v[1];
    }
}

bool LoadCgroupSettings(const char* pszPath, const std::string& sDefaultParent,
                        tCgroupSettings* pst) {
    *pst = tCgroupSettings();
    // The parent default comes from the caller rather than from the constructor's "/".
    pst->sParent = sDefaultParent;
    std::ifstream oIn(pszPath);
    if (!oIn)
        return false;
    std::string sLine;
    while (std::getline(oIn, sLine)) {
        // Strips a trailing carriage return so that files with CRLF line ends parse the same way.
        if (!sLine.empty() && sLine.back() == '\r')
            sLine.pop_back();
        ApplyCgroupSettingLine(sLine, pst);
    }
    return true;
}
