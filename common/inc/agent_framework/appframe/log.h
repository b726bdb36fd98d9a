// The process-wide logger SEC::CLog: level threshold, monitor counters per
// level, and the output drivers (a rotating file, a UDP log server).
// Single-threaded, like the daemon.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent_log.h"
#include "log_config.h"

namespace SEC {

class CLogFileDriver;
class CLogNetDriver;

// Output mode bits.
constexpr uint32_t LOG_OUTPUT_FILE = 1u;
constexpr uint32_t LOG_OUTPUT_NET = 2u;
// Every level bit.
constexpr uint32_t LOG_LVL_ALL = 0x3Fu;

struct tLogLevelDef {
    const char* pszName;
    uint32_t uiValue;
};
// The six levels in index order: TRACE 1, DBG 2, INFO 4, WARN 8, ERR 16, ASSERT 32.
extern const tLogLevelDef g_astLogLevels[6];

// Index 0..5 of a level value, -1 for anything that is not one level bit.
int LogLevelIndex(uint32_t uiLevel);

struct CLogLevel {
    CLogFileDriver* pFileDriver = nullptr;
    CLogNetDriver* pNetDriver = nullptr;
    int32_t iMntAttrId = 0;  // 0: no counter
};

class CLog {
public:
    static constexpr int MAX_LEVELS = 32;
    static constexpr int MAX_FILE_DRIVERS = 100;
    static constexpr int MAX_NET_DRIVERS = 32;
    static constexpr int MAX_AFFIX_LEN = 4095;

    // The single logger, created on first use and never freed.
    static CLog& Instance();

    // Attaches the file driver of this configuration's path (created on first
    // use, reconfigured otherwise) to every level in the mask.
    bool SetFileLogConfig(uint32_t uiLevelMask, const CFileLogConfig& stConfig);
    // The same for the network driver of this server address.
    bool SetNetLogConfig(uint32_t uiLevelMask, const CNetLogConfig& stConfig);
    void SetOutputMode(uint32_t uiMode);  // LOG_OUTPUT_* bits; 0 is ignored
    uint32_t GetOutputMode() const { return m_uiOutputMode; }
    void SetLevel(uint32_t uiLevel) { m_uiLevel = uiLevel; }
    uint32_t GetLevel() const { return m_uiLevel; }
    void SetMntAttr(uint32_t uiLevelMask, int iAttrId);
    int GetMntAttr(uint32_t uiLevel) const;
    void SetLinePrefix(const std::string& sPrefix);
    void SetLineSuffix(const char* pszSuffix);
    const char* GetLinePrefix() const { return m_szLinePrefix; }

    bool IsLevelOn(uint32_t uiLevel) const { return uiLevel >= m_uiLevel; }
    // Writes one message; true when it was filtered out or written somewhere
    // (standard error is the fallback), false for an invalid level.
    bool Log(uint32_t uiLevel, const char* pszMsg);

    // Back to the defaults with every driver closed (tests, re-initialisation).
    void Reset();

private:
    CLog() = default;
    bool iOutput(int iIdx, const char* pszMsg);

    uint32_t m_uiOutputMode = LOG_OUTPUT_FILE;
    uint32_t m_uiLevel = LOG_LVL_WARN;
    CLogLevel m_astLevel[MAX_LEVELS];
    char m_szLineSuffix[MAX_AFFIX_LEN + 1] = {};
    char m_szLinePrefix[MAX_AFFIX_LEN + 1] = {};
    std::vector<std::unique_ptr<CLogFileDriver>> m_vFileDrivers;
    std::vector<std::unique_ptr<CLogNetDriver>> m_vNetDrivers;
};

}  // namespace SEC
