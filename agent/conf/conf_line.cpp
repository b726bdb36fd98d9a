/*
 * Splits configuration text into keys and values and checks values before they are stored.
 * ReadConfLines trims each line, cuts it at the first blank after the key and passes both parts to
 * the caller's function; ParseConfNumber and CopyConfText refuse numbers above a limit and texts
 * that do not fit.
 */
#include "conf_line.h"

#include <cerrno>
#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "agent/file_util.h"

namespace {

// 1024-byte line buffer: 1022 characters, the line feed and a NUL.
constexpr size_t MAX_CONF_LINE = 1022;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsTrailing(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

bool ReadConfLines(FILE* pFile, ConfLineFn fnApply, void* pCtx) {
    CLineReader stReader(pFile, MAX_CONF_LINE);
    char* pszLine = nullptr;
    // Next hands out a const pointer, but the line is trimmed and split in place in the reader's
    // buffer.
    while ((pszLine = const_cast<char*>(stReader.Next())) != nullptr) {
        if (stReader.TooLong() || stReader.HasNul()) {
            AGENT_LOG(WARN, "read conf unexpectable: %.128s", pszLine);
            continue;
        }
        if (pszLine[0] == '#' || pszLine[0] == '\r' || pszLine[0] == '\0')
            continue;
        size_t ulLen = stReader.Len();
        while (ulLen > 0 && IsTrailing(pszLine[ulLen - 1])) pszLine[--ulLen] = '\0';
        char* pszKey = pszLine;
        while (IsBlank(*pszKey)) ++pszKey;
        if (*pszKey == '\0' || *pszKey == '#')
            continue;
        char* pszValue = pszKey;
        while (*pszValue != '\0' && !IsBlank(*pszValue)) ++pszValue;
        // Trailing blanks were already trimmed, so a blank after the key is always followed by a
        // non-blank value; a key alone on its line lands here.
        if (*pszValue == '\0') {
            AGENT_LOG(WARN, "read conf unexpectable: %s", pszLine);
            continue;
        }
        *pszValue++ = '\0';
        while (IsBlank(*pszValue)) ++pszValue;
        fnApply(pszKey, pszValue, pCtx);
    }
    return !stReader.Failed();
}

bool ParseConfNumber(const char* pszValue, uint64_t ullMax, uint64_t& ullOut) {
    if (*pszValue == '\0')
        return false;
    uint64_t ullValue = 0;
    for (const char* p = pszValue; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const uint64_t ullDigit = static_cast<uint64_t>(*p - '0');
        // Checked before multiplying: with ullMax 65535 and value 6553, digit 5 gives (65535-5)/10
        // = 6553 and is accepted as 65535, while digit 6 gives 6552 and is refused.
        if (ullValue > (ullMax - ullDigit) / 10)
            return false;
        ullValue = ullValue * 10 + ullDigit;
    }
    ullOut = ullValue;
    return true;
}

bool CopyConfText(const char* pszValue, char* pszField, size_t ulSize) {
    const size_t ulLen = strlen(pszValue);
    // A refused text leaves the field untouched.
    if (ulLen >= ulSize)
        return false;
    memcpy(pszField, pszValue, ulLen + 1);
    return true;
}
