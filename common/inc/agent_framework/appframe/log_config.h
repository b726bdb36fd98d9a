// Settings of the two log outputs. Each setter refuses a bad value (returns
// false) and keeps the previous one.
#pragma once

#include <cstdint>
#include <string>

namespace SEC {

// How a log file name is derived from the configured path.
enum : int32_t {
    LOG_CLUSTER_DAY = 0,   // path + "_YYYYMMDD"
    LOG_CLUSTER_HOUR = 1,  // path + "_YYYYMMDDHH"
    LOG_CLUSTER_ONE = 2,   // path alone
};

// Time stamp precision of a log line.
enum : int32_t {
    LOG_TIME_SEC = 0,
    LOG_TIME_USEC = 1,
};

class CFileLogConfig {
public:
    bool SetClusterType(int32_t iType);          // LOG_CLUSTER_*; above 2 refused
    bool SetTimeFormat(int32_t iFormat);         // LOG_TIME_*; above 1 refused
    bool SetFilePath(const std::string& sPath);  // empty refused
    void SetForceFlush(bool bFlush) { m_bForceFlush = bFlush; }
    bool SetMaxFileSize(int32_t iBytes);   // below 1000 refused
    bool SetMaxFileCount(int32_t iCount);  // below 2 refused

    int32_t GetClusterType() const { return m_iClusterType; }
    int32_t GetTimeFormat() const { return m_iTimeFormat; }
    const std::string& GetFilePath() const { return m_sFilePath; }
    bool GetForceFlush() const { return m_bForceFlush; }
    int32_t GetMaxFileSize() const { return m_iMaxFileSize; }
    int32_t GetMaxFileCount() const { return m_iMaxFileCount; }

private:
    int32_t m_iClusterType = LOG_CLUSTER_ONE;
    int32_t m_iTimeFormat = LOG_TIME_SEC;
    std::string m_sFilePath;
    bool m_bForceFlush = true;
    int32_t m_iMaxFileSize = 1000000000;
    int32_t m_iMaxFileCount = 20;
};

class CNetLogConfig {
public:
    static constexpr int32_t MAX_PKG_PAYLOAD = 4096;

    // Address the driver's UDP socket binds to; an empty IP picks the first
    // interface address beginning with "172", "192" or "10.".
    void SetLocalAddr(const std::string& sIp, uint16_t usPort);
    // Refused for an empty or non-dotted IPv4 text or port 0.
    bool SetServerAddr(const std::string& sIp, uint16_t usPort);
    // Largest datagram payload; above 4096 becomes 4096, 0 or less is refused.
    bool SetMaxPkgLen(int32_t iLen);
    bool SetTimeFormat(int32_t iFormat);  // LOG_TIME_*; above 1 refused

    const std::string& GetLocalIp() const { return m_sLocalIp; }
    uint16_t GetLocalPort() const { return m_usLocalPort; }
    const std::string& GetServerIp() const { return m_sServerIp; }
    uint16_t GetServerPort() const { return m_usServerPort; }
    int32_t GetMaxPkgLen() const { return m_iMaxPkgLen; }
    int32_t GetTimeFormat() const { return m_iTimeFormat; }

private:
    std::string m_sLocalIp;
    uint16_t m_usLocalPort = 0;
    std::string m_sServerIp;
    uint16_t m_usServerPort = 0;
    int32_t m_iMaxPkgLen = 1200;
    int32_t m_iTimeFormat = LOG_TIME_SEC;
};

}  // namespace SEC
