/*
 * A process-wide logger routes each line by level to a file driver, a network driver or both, and
 * falls back to standard error when neither writes it. The CLog instance owns the drivers and
 * shares them between levels. SetFileLogConfig and SetNetLogConfig reuse a driver with the same
 * path or server address, or create one up to the MAX_* limits, then point each masked level at
 * it. AgentLog formats into a static buffer and calls Log, which filters by the minimum level,
 * counts the level's monitoring attribute and hands the text to iOutput.
 */
#include "agent_framework/appframe/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agent_framework/appframe/log_file_driver.h"
#include "agent_framework/appframe/log_net_driver.h"
#include "agent_framework/appframe/mnt_attr.h"

namespace SEC {

// A position in this table is the index into m_astLevel, and bit i of a level mask selects entry
// i.
const tLogLevelDef g_astLogLevels[6] = {
    {"TRACE", LOG_LVL_TRACE}, {"DBG", LOG_LVL_DBG}, {"INFO", LOG_LVL_INFO},
    {"WARN", LOG_LVL_WARN},   {"ERR", LOG_LVL_ERR}, {"ASSERT", LOG_LVL_ASSERT},
};

// Returns -1 for a value not in the table; Log reports that as an error and GetMntAttr maps it to
// 0.
int LogLevelIndex(uint32_t uiLevel) {
    for (int i = 0; i < 6; ++i)
        if (g_astLogLevels[i].uiValue == uiLevel)
            return i;
    return -1;
}

CLog& CLog::Instance() {
    // Never freed: objects destroyed at exit may still log.
    static CLog* s_pLog = new CLog();
    return *s_pLog;
}

bool CLog::SetFileLogConfig(uint32_t uiLevelMask, const CFileLogConfig& stConfig) {
    if (stConfig.GetFilePath().empty()) {
        printf("[CLog::SetFileLogConfig]config file path is empty\n");
        return false;
    }
    CLogFileDriver* pDriver = nullptr;
    // A driver for the same path is reconfigured rather than duplicated; otherwise a new one is
    // made while fewer than MAX_FILE_DRIVERS exist.
    for (auto& p : m_vFileDrivers)
        if (p->GetConfig().GetFilePath() == stConfig.GetFilePath())
            pDriver = p.get();
    if (pDriver == nullptr && m_vFileDrivers.size() < MAX_FILE_DRIVERS) {
        m_vFileDrivers.emplace_back(new CLogFileDriver());
        pDriver = m_vFileDrivers.back().get();
    }
    if (pDriver == nullptr) {
        printf("assert \"%s\" failed\n", "pDriver != __null");
        return false;
    }
    // Attached even when the file cannot be opened yet: the driver retries it
    // on every write, so a log directory created later is picked up.
    bool bOpened = pDriver->SetConfig(stConfig);
    // Levels outside the mask keep the driver they had; mask bits at or above MAX_LEVELS are
    // ignored.
    for (int i = 0; i < MAX_LEVELS; ++i)
        if (uiLevelMask & (1u << i))
            m_astLevel[i].pFileDriver = pDriver;
    return bOpened;
}

bool CLog::SetNetLogConfig(uint32_t uiLevelMask, const CNetLogConfig& stConfig) {
    CLogNetDriver* pDriver = nullptr;
    for (auto& p : m_vNetDrivers)
        if (p->GetConfig().GetServerIp() == stConfig.GetServerIp() &&
            p->GetConfig().GetServerPort() == stConfig.GetServerPort())
            pDriver = p.get();
    if (pDriver == nullptr && m_vNetDrivers.size() < MAX_NET_DRIVERS) {
        m_vNetDrivers.emplace_back(new CLogNetDriver());
        pDriver = m_vNetDrivers.back().get();
    }
    if (pDriver == nullptr) {
        printf("assert \"%s\" failed\n", "pDriver != __null");
        return false;
    }
    // Unlike the file case, a driver whose configuration fails is attached to no level, though it
    // stays in m_vNetDrivers.
    if (!pDriver->SetConfig(stConfig))
        return false;
    for (int i = 0; i < MAX_LEVELS; ++i)
        if (uiLevelMask & (1u << i))
            m_astLevel[i].pNetDriver = pDriver;
    return true;
}

void CLog::SetOutputMode(uint32_t uiMode) {
    // A mode of 0 is ignored, so this call can never switch output off entirely.
    if (uiMode != 0)
        m_uiOutputMode = uiMode;
}

void CLog::SetMntAttr(uint32_t uiLevelMask, int iAttrId) {
    for (int i = 0; i < MAX_LEVELS; ++i)
        if (uiLevelMask & (1u << i))
            m_astLevel[i].iMntAttrId = iAttrId;
}

int CLog::GetMntAttr(uint32_t uiLevel) const {
    int iIdx = LogLevelIndex(uiLevel);
    return iIdx < 0 ? 0 : m_astLevel[iIdx].iMntAttrId;
}

void CLog::SetLinePrefix(const std::string& sPrefix) {
    // Truncated to the fixed buffer; the prefix and suffix are passed to every driver Write.
    snprintf(m_szLinePrefix, sizeof(m_szLinePrefix), "%s", sPrefix.c_str());
}

void CLog::SetLineSuffix(const char* pszSuffix) {
    snprintf(m_szLineSuffix, sizeof(m_szLineSuffix), "%s", pszSuffix ? pszSuffix : "");
}

bool CLog::Log(uint32_t uiLevel, const char* pszMsg) {
    // Values below m_uiLevel are dropped as success, without counting attributes or touching
    // drivers.
    if (uiLevel < m_uiLevel)
        return true;
    int iIdx = LogLevelIndex(uiLevel);
    if (iIdx < 0) {
        printf("[CLog::Log]Invalid log level: %d", (int)uiLevel);
        return false;
    }
    // Only a positive attribute id is counted, once per logged line.
    if (m_astLevel[iIdx].iMntAttrId > 0)
        AttrAdd(m_astLevel[iIdx].iMntAttrId, 1);
    return iOutput(iIdx, pszMsg ? pszMsg : "");
}

// Tries the file, then the network; stderr gets the line only when neither wrote it, for example
// when the file is not ready and the UDP send failed. Always returns true.
bool CLog::iOutput(int iIdx, const char* pszMsg) {
    bool bWritten = false;
    CLogLevel& stLevel = m_astLevel[iIdx];
    if ((m_uiOutputMode & LOG_OUTPUT_FILE) && stLevel.pFileDriver != nullptr &&
        stLevel.pFileDriver->IsReady())
        bWritten = stLevel.pFileDriver->Write(pszMsg, m_szLinePrefix, m_szLineSuffix);
    if ((m_uiOutputMode & LOG_OUTPUT_NET) && stLevel.pNetDriver != nullptr &&
        stLevel.pNetDriver->IsReady())
        bWritten = stLevel.pNetDriver->Write(pszMsg, m_szLinePrefix, m_szLineSuffix) || bWritten;
    if (!bWritten)
        fprintf(stderr, "%s\n", pszMsg);
    return true;
}

void CLog::Reset() {
    m_uiOutputMode = LOG_OUTPUT_FILE;
    m_uiLevel = LOG_LVL_WARN;
    // Levels are cleared before the vectors free the drivers, so no level keeps a pointer to a
    // freed driver.
    for (CLogLevel& st : m_astLevel) st = CLogLevel();
    m_szLinePrefix[0] = '\0';
    m_szLineSuffix[0] = '\0';
    m_vFileDrivers.clear();
    m_vNetDrivers.clear();
}

bool LogLevelOn(uint32_t uiLevel) {
    return CLog::Instance().IsLevelOn(uiLevel);
}

void LogAssertFailed(const char* pszFile, int iLine, const char* pszFunc, const char* pszExpr) {
    if (LogLevelOn(LOG_LVL_ASSERT))
        AgentLog(LOG_LVL_ASSERT, "%s|%s|%d|%s|assert \"%s\" failed", "ASSERT", pszFile, iLine,
                 pszFunc, pszExpr);
}

}  // namespace SEC

void AgentLog(uint32_t uiLevel, const char* pszFmt, ...) {
    SEC::CLog& stLog = SEC::CLog::Instance();
    if (!stLog.IsLevelOn(uiLevel))
        return;
    // Static: the daemon is single-threaded; not reentrant.
    static char s_szMsg[6144];
    va_list ap;
    va_start(ap, pszFmt);
    // Messages longer than 6143 bytes are truncated; vsnprintf always terminates the buffer.
    vsnprintf(s_szMsg, sizeof(s_szMsg), pszFmt, ap);
    va_end(ap);
    stLog.Log(uiLevel, s_szMsg);
}
