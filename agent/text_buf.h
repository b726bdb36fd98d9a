// Appends formatted text to a caller's fixed buffer, cutting at its end: the
// text always ends with a NUL inside the buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

class CTextBuf {
public:
    CTextBuf(char* pszBuf, size_t ulSize) : m_pszBuf(pszBuf), m_ulSize(ulSize) {
        if (m_ulSize > 0)
            m_pszBuf[0] = '\0';
    }

    void Append(const char* pszFmt, ...) __attribute__((format(printf, 2, 3))) {
        if (m_ulLen + 1 >= m_ulSize)
            return;
        va_list ap;
        va_start(ap, pszFmt);
        const int iWritten = vsnprintf(m_pszBuf + m_ulLen, m_ulSize - m_ulLen, pszFmt, ap);
        va_end(ap);
        if (iWritten < 0) {
            m_pszBuf[m_ulLen] = '\0';
            return;
        }
        const size_t ulRoom = m_ulSize - m_ulLen - 1;
        m_ulLen += static_cast<size_t>(iWritten) < ulRoom ? static_cast<size_t>(iWritten) : ulRoom;
    }

    size_t Len() const { return m_ulLen; }
    const char* Text() const { return m_ulSize > 0 ? m_pszBuf : ""; }

private:
    char* m_pszBuf;
    size_t m_ulSize;
    size_t m_ulLen = 0;
};
