/*
 * Routes the logger into memory for the test binary. SEC::LogAssertFailed formats each failed
 * assertion as an AgentLog line, and AgentLog appends every formatted line to the static vector
 * behind CapturedLog. CapturedAsserts then pulls the expression text back out of the lines that
 * carry the assert markers. All tests share the vector, so each test clears it before the call it
 * inspects.
 */
#include "head_log_capture.h"

#include <cstdarg>
#include <cstdio>

#include "agent_framework/appframe/agent_log.h"

std::vector<std::string>& CapturedLog() {
    static std::vector<std::string> s_vecLines;
    return s_vecLines;
}

std::vector<std::string> CapturedAsserts() {
    const std::string sHead = "assert \"";
    const std::string sTail = "\" failed";
    std::vector<std::string> vec;
    for (const std::string& s : CapturedLog()) {
        const size_t nPos = s.find(sHead);
        // Lines too short to hold both markers after the head are skipped before the tail compare,
        // so the length passed to substr cannot underflow.
        if (nPos == std::string::npos || s.size() < nPos + sHead.size() + sTail.size())
            continue;
        if (s.compare(s.size() - sTail.size(), sTail.size(), sTail) != 0)
            continue;
        vec.push_back(s.substr(nPos + sHead.size(), s.size() - nPos - sHead.size() - sTail.size()));
    }
    return vec;
}

// The logger's three entry points, replaced for the test binary.
namespace SEC {
bool LogLevelOn(uint32_t) {
    return true;
}
void LogAssertFailed(const char* pszFile, int iLine, const char* pszFunc, const char* pszExpr) {
    AgentLog(LOG_LVL_ASSERT, "%s|%s|%d|%s|assert \"%s\" failed", "ASSERT", pszFile, iLine, pszFunc,
             pszExpr);
}
}  // namespace SEC

void AgentLog(uint32_t, const char* pszFmt, ...) {
    char szLine[6144];
    va_list ap;
    va_start(ap, pszFmt);
    vsnprintf(szLine, sizeof(szLine), pszFmt, ap);
    va_end(ap);
    CapturedLog().emplace_back(szLine);
}
