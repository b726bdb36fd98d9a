// The daemon's logging entry points. Every line starts with
// "LEVEL|file|line|function|" followed by the message itself.
#pragma once

#include <cstdint>

#define LOG_LVL_TRACE 1u
#define LOG_LVL_DBG 2u
#define LOG_LVL_INFO 4u
#define LOG_LVL_WARN 8u
#define LOG_LVL_ERR 16u
#define LOG_LVL_ASSERT 32u

namespace SEC {
// True when a line of this level passes the threshold (cheap: call before
// building arguments).
bool LogLevelOn(uint32_t uiLevel);
// Writes the ASSERT line "assert \"<expr>\" failed" for the given call site
// (the body of AGENT_ASSERT, which must stay an expression).
void LogAssertFailed(const char* pszFile, int iLine, const char* pszFunc, const char* pszExpr);
}  // namespace SEC

// Formats into a 6144-byte buffer (longer text is cut) and hands the line to
// SEC::CLog::Log. Does nothing when the level is below the threshold.
void AgentLog(uint32_t uiLevel, const char* pszFmt, ...) __attribute__((format(printf, 2, 3)));

// AGENT_LOG(ERR, "close conn. iAddrName: %d", iName)
#define AGENT_LOG(LEVEL, FMT, ...)                                                         \
    do {                                                                                   \
        if (SEC::LogLevelOn(LOG_LVL_##LEVEL))                                              \
            AgentLog(LOG_LVL_##LEVEL, "%s|%s|%d|%s|" FMT, #LEVEL, __FILE_NAME__, __LINE__, \
                     __func__, ##__VA_ARGS__);                                             \
    } while (0)

// Consistency check: logs "assert \"<expr>\" failed" at ASSERT and yields the
// truth of the expression, so the caller carries on along its own path.
#define AGENT_ASSERT(EXPR) \
    ((EXPR) ? true : (SEC::LogAssertFailed(__FILE_NAME__, __LINE__, __func__, #EXPR), false))
