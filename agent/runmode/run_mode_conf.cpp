/*
 * Parses the decrypted run-mode settings text into a tRunModeConf and grades it with a state code.
 * ParseRunModeConf resets the output and walks the key=value lines. It sends each number key to
 * ParseNumber and each of the three plugin-list keys to ParseList, which turns ids into bits with
 * RunModeIdBit. Malformed values end in RUN_MODE_CONF_UNREADABLE. Out-of-range ids and disordered
 * memory limits are only noted during the walk, and they give RUN_MODE_CONF_INVALID after the
 * whole text is read.
 */
#include "run_mode_conf.h"

#include <cerrno>
#include <cstdlib>

#include "agent/protect/kv_lines.h"
#include "agent_framework/appframe/agent_log.h"

namespace {

// Digits only, not above ullMax.
bool ParseNumber(const std::string& s, uint64_t ullMax, uint64_t* pullOut) {
    // The 20-character cap and the errno check work together: 18446744073709551616 has 20 digits,
    // passes the cap, and is then refused through ERANGE.
    if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long long ull = strtoull(s.c_str(), nullptr, 10);
    if (errno != 0 || ull > ullMax)
        return false;
    *pullOut = ull;
    return true;
}

enum class tList { kOk, kBadText, kBadId };

tList ParseList(const std::string& sValue, uint64_t* pullBits) {
    *pullBits = 0;
    tList e = tList::kOk;
    ForEachListItem(sValue, [&](const std::string& sItem) {
        uint64_t ullId = 0;
        // Once a bad entry has been seen, the remaining entries are skipped, so the bits keep only
        // the ids read before it.
        if (e == tList::kBadText || !ParseNumber(sItem, UINT32_MAX, &ullId)) {
            e = tList::kBadText;
            return;
        }
        // Entries of 0 add no bit and are not an error.
        if (ullId == 0)
            return;
        const uint64_t ullBit = RunModeIdBit(static_cast<uint32_t>(ullId));
        // An id such as 999 or 1033 marks the list kBadId but does not stop it, so later valid ids
        // still add their bits.
        if (ullBit == 0)
            e = tList::kBadId;
        *pullBits |= ullBit;
    });
    return e;
}

}  // namespace

uint16_t ParseRunModeConf(const std::string& sText, tRunModeConf* pstConf) {
    *pstConf = tRunModeConf();
    // Text holding a NUL byte is refused before any line is read, and *pstConf keeps its defaults.
    if (sText.find('\0') != std::string::npos)
        return RUN_MODE_CONF_UNREADABLE;
    bool bBadId = false;
    const bool bRead =
        ForEachKeyValue(sText, [&](const std::string& sKey, const std::string& sValue, int iLine) {
            uint64_t ull = 0;
            if (sKey == "version")
                return ParseNumber(sValue, UINT64_MAX, &pstConf->ullVersion);
            // Index 5 holds the mode digit in both keys, and it selects which limit is written.
            if (sKey == "mode_0_max_mem" || sKey == "mode_1_max_mem") {
                if (!ParseNumber(sValue, UINT32_MAX, &ull))
                    return false;
                (sKey[5] == '0' ? pstConf->ulMode0MaxMemGb : pstConf->ulMode1MaxMemGb) =
                    static_cast<uint32_t>(ull);
                return true;
            }
            // Accepts exactly mode_0_plugins, mode_1_plugins and mode_2_plugins. The key is 14
            // characters long, and the digit at index 5 picks the slot in aullPlugins.
            if (sKey.size() == 14 && sKey.compare(0, 5, "mode_") == 0 &&
                sKey.compare(6, 8, "_plugins") == 0 && sKey[5] >= '0' && sKey[5] <= '2') {
                const tList e = ParseList(sValue, &pstConf->aullPlugins[sKey[5] - '0']);
                bBadId = bBadId || e == tList::kBadId;
                // Returning false for bad text makes the walk's result false, which becomes
                // RUN_MODE_CONF_UNREADABLE below.
                return e != tList::kBadText;
            }
            // The settings are protected: the line is named by its number.
            AGENT_LOG(DBG, "unknown settings for run mode: line %d", iLine);
            return true;
        });
    AGENT_LOG(INFO, "Parse run mode conf, version: %llu, m0_mem: %u, m1_mem: %u",
              static_cast<unsigned long long>(pstConf->ullVersion), pstConf->ulMode0MaxMemGb,
              pstConf->ulMode1MaxMemGb);
    if (!bRead)
        return RUN_MODE_CONF_UNREADABLE;
    // The defaults 2 and 4 pass this check. mode_0_max_mem=4 alongside the default mode_1_max_mem
    // of 4 is INVALID.
    if (bBadId || pstConf->ulMode0MaxMemGb >= pstConf->ulMode1MaxMemGb)
        return RUN_MODE_CONF_INVALID;
    return RUN_MODE_CONF_OK;
}
