/*
 * Adapts one rotating log file to a CFileLogConfig. The file's base name comes from the configured
 * path and the clustering mode. A CLogRotFile stays open on that name; it is reopened lazily when
 * an earlier open failed, and replaced when the day or hour changes the name. Write stamps each
 * line with the LogNow time and passes prefix, message and suffix to the file.
 */
#include "agent_framework/appframe/log_file_driver.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "agent_framework/appframe/log_clock.h"

namespace SEC {

// Daily clustering appends _YYYYMMDD and hourly clustering _YYYYMMDDHH, both in local time;
// CLogRotFile then adds .log or _N.log.
std::string CLogFileDriver::NameAt(const CFileLogConfig& stConfig, time_t tNow) const {
    const std::string& sPath = stConfig.GetFilePath();
    if (stConfig.GetClusterType() == LOG_CLUSTER_ONE)
        return sPath;

    struct tm stTm;
    localtime_r(&tNow, &stTm);
    char szSuffix[32];
    if (stConfig.GetClusterType() == LOG_CLUSTER_DAY)
        snprintf(szSuffix, sizeof(szSuffix), "_%04d%02d%02d", stTm.tm_year + 1900, stTm.tm_mon + 1,
                 stTm.tm_mday);
    else
        snprintf(szSuffix, sizeof(szSuffix), "_%04d%02d%02d%02d", stTm.tm_year + 1900,
                 stTm.tm_mon + 1, stTm.tm_mday, stTm.tm_hour);
    return sPath + szSuffix;
}

std::string CLogFileDriver::GetLogFileName(const CFileLogConfig& stConfig) const {
    struct timeval stNow;
    LogNow(&stNow);
    return NameAt(stConfig, stNow.tv_sec);
}

bool CLogFileDriver::InitLogFile(const std::string& sPath) {
    if (!m_stFile.Open(sPath.c_str(), 0, m_stConfig.GetMaxFileCount(),
                       m_stConfig.GetMaxFileSize())) {
        printf("InitLogFile failed! filepath=%s\n", sPath.c_str());
        return false;
    }
    return true;
}

bool CLogFileDriver::SetConfig(const CFileLogConfig& stConfig) {
    // Closing first means a failed open leaves the driver configured but closed; IsReady then
    // retries on each write.
    m_stFile.Close();
    if (stConfig.GetFilePath().empty()) {
        printf("assert \"%s\" failed\n", "!config.GetFilePath().empty()");
        m_bConfigured = false;
        return false;
    }
    m_stConfig = stConfig;
    m_bConfigured = true;
    return InitLogFile(GetLogFileName(m_stConfig));
}

bool CLogFileDriver::IsReady() {
    if (m_stFile.IsOpen())
        return true;
    // While configured and closed, every call retries the open, and each failure prints a message.
    return m_bConfigured && InitLogFile(GetLogFileName(m_stConfig));
}

bool CLogFileDriver::Write(const char* pszMsg, const char* pszPrefix, const char* pszSuffix) {
    // Empty messages are reported as not written.
    if (pszMsg == nullptr || pszMsg[0] == '\0' || !IsReady())
        return false;

    struct timeval stNow;
    LogNow(&stNow);
    // A new day or hour names a new file.
    std::string sName = NameAt(m_stConfig, stNow.tv_sec);
    // Compared with the open file's base name, so a new day or hour closes the old file and opens
    // the new one; LOG_CLUSTER_ONE never changes the name.
    if (sName != m_stFile.GetBaseName()) {
        m_stFile.Close();
        if (!InitLogFile(sName))
            return false;
    }

    char szStamp[128];
    // Only LOG_TIME_USEC adds microseconds to the stamp.
    FormatLogTime(szStamp, sizeof(szStamp), stNow, m_stConfig.GetTimeFormat() == LOG_TIME_USEC);
    return m_stFile.Write(szStamp, pszPrefix ? pszPrefix : "", pszMsg, pszSuffix ? pszSuffix : "",
                          m_stConfig.GetForceFlush());
}

}  // namespace SEC
