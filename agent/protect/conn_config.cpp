/*
 * Turns decrypted connection-setting text into a validated IPv4 string and a six-byte MAC.
 * LoadConfig passes ParseConfig to ParseProtectedFile, which decrypts the file and hands over the
 * text. ParseConfig saves the previous address and MAC, clears both, and walks the key=value
 * lines. Any bad ip or mac line clears everything again, and the changed flag then compares the
 * result with the saved values.
 */
#include "conn_config.h"

#include <cstdio>
#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "kv_lines.h"
#include "protected_file.h"

bool ParseConfIpv4(const std::string& sValue, char* pszOut) {
    if (sValue.empty() || sValue.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    int a[4] = {};
    int iEnd = -1;
    // %n records how many characters were used, so trailing text fails: "1.2.3.4.5" stops at 7 of
    // 9.
    if (sscanf(sValue.c_str(), "%d.%d.%d.%d%n", &a[0], &a[1], &a[2], &a[3], &iEnd) != 4 ||
        iEnd != static_cast<int>(sValue.size()))
        return false;
    for (int i : a)
        if (i < 0 || i > 255)
            return false;
    snprintf(pszOut, 16, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return true;
}

bool ParseConfMac(const std::string& sValue, uint8_t* pucMac) {
    if (sValue.find_first_not_of("0123456789abcdefABCDEF:") != std::string::npos)
        return false;
    unsigned int a[6] = {};
    int iEnd = -1;
    // %2x caps each field at two digits, so "1:2:3:4:5:6" passes; an empty value fails because
    // sscanf matches nothing.
    if (sscanf(sValue.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%n", &a[0], &a[1], &a[2], &a[3], &a[4],
               &a[5], &iEnd) != 6 ||
        iEnd != static_cast<int>(sValue.size()))
        return false;
    for (int i = 0; i < 6; ++i) pucMac[i] = static_cast<uint8_t>(a[i]);
    return true;
}

void CConnConfig::Clear() {
    memset(m_szIp, 0, sizeof(m_szIp));
    memset(m_aucMac, 0, sizeof(m_aucMac));
    m_bHasIp = false;
    m_bHasMac = false;
}

bool CConnConfig::ParseConfig(const std::string& sText) {
    // The snapshot is taken before Clear so that m_bChanged compares against the previous load.
    const std::string sOldIp = m_szIp;
    uint8_t aucOldMac[6];
    memcpy(aucOldMac, m_aucMac, sizeof(aucOldMac));
    Clear();
    // Values are named by line number only: the file is protected.
    const bool bOk =
        ForEachKeyValue(sText, [&](const std::string& sKey, const std::string& sValue, int iLine) {
            if (sKey == "ip") {
                if (!ParseConfIpv4(sValue, m_szIp)) {
                    AGENT_LOG(ERR, "Get ip address failed, sscanf error. data:[line %d]", iLine);
                    return false;
                }
                m_bHasIp = true;
            } else if (sKey == "mac") {
                if (!ParseConfMac(sValue, m_aucMac)) {
                    AGENT_LOG(ERR, "Get mac address failed, sscanf error. data:[line %d]", iLine);
                    return false;
                }
                m_bHasMac = true;
            }
            return true;
        });
    // A bad line that follows a good one leaves no partial address behind.
    if (!bOk)
        Clear();
    // This is set even on failure, so a failed load after a valid one reports a change.
    m_bChanged = sOldIp != m_szIp || memcmp(aucOldMac, m_aucMac, sizeof(aucOldMac)) != 0;
    return bOk;
}

bool CConnConfig::LoadConfig(const char* pszPath) {
    const int iRet = ParseProtectedFile(
        pszPath, [this](const std::string& sText) { return ParseConfig(sText); });
    if (iRet < 0)
        AGENT_LOG(ERR, "Decrypt %s failed %d", pszPath, iRet);
    // Only a result of 1 counts as parsed.
    return iRet == 1;
}
