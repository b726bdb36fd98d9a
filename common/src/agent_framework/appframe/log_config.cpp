/*
 * Validating setters for the file and network log configurations. Each one rejects an out-of-range
 * value and returns false, leaving the field unchanged. A caller that ignores the result therefore
 * keeps the previous value.
 */
#include "agent_framework/appframe/log_config.h"

#include <arpa/inet.h>

namespace SEC {

bool CFileLogConfig::SetClusterType(int32_t iType) {
    // Accepts only the range LOG_CLUSTER_DAY through LOG_CLUSTER_ONE, so it relies on those
    // constants bounding the valid values.
    if (iType < LOG_CLUSTER_DAY || iType > LOG_CLUSTER_ONE)
        return false;
    m_iClusterType = iType;
    return true;
}

bool CFileLogConfig::SetTimeFormat(int32_t iFormat) {
    if (iFormat < LOG_TIME_SEC || iFormat > LOG_TIME_USEC)
        return false;
    m_iTimeFormat = iFormat;
    return true;
}

bool CFileLogConfig::SetFilePath(const std::string& sPath) {
    if (sPath.empty())
        return false;
    m_sFilePath = sPath;
    return true;
}

bool CFileLogConfig::SetMaxFileSize(int32_t iBytes) {
    if (iBytes < 1000)
        return false;
    m_iMaxFileSize = iBytes;
    return true;
}

bool CFileLogConfig::SetMaxFileCount(int32_t iCount) {
    if (iCount < 2)
        return false;
    m_iMaxFileCount = iCount;
    return true;
}

void CNetLogConfig::SetLocalAddr(const std::string& sIp, uint16_t usPort) {
    // Not validated; an empty IP later makes the network driver pick an interface address itself.
    m_sLocalIp = sIp;
    m_usLocalPort = usPort;
}

bool CNetLogConfig::SetServerAddr(const std::string& sIp, uint16_t usPort) {
    struct in_addr stAddr;
    // The address must be a literal dotted IPv4 address, not a host name, and the port must be
    // nonzero.
    if (sIp.empty() || usPort == 0 || inet_pton(AF_INET, sIp.c_str(), &stAddr) != 1)
        return false;
    m_sServerIp = sIp;
    m_usServerPort = usPort;
    return true;
}

bool CNetLogConfig::SetMaxPkgLen(int32_t iLen) {
    if (iLen <= 0)
        return false;
    // Oversized lengths are clamped rather than refused: any request above MAX_PKG_PAYLOAD stores
    // MAX_PKG_PAYLOAD itself.
    m_iMaxPkgLen = iLen > MAX_PKG_PAYLOAD ? MAX_PKG_PAYLOAD : iLen;
    return true;
}

bool CNetLogConfig::SetTimeFormat(int32_t iFormat) {
    if (iFormat < LOG_TIME_SEC || iFormat > LOG_TIME_USEC)
        return false;
    m_iTimeFormat = iFormat;
    return true;
}

}  // namespace SEC
