#include "file_util.h"

#include <cerrno>

CLineReader::CLineReader(FILE* pFile, size_t ulMaxLen) : m_pFile(pFile), m_vBuf(ulMaxLen + 1) {}

const char* CLineReader::Next() {
    m_ulLen = 0;
    m_bTooLong = false;
    m_bHasNul = false;
    if (m_pFile == nullptr)
        return nullptr;
    const size_t ulMax = m_vBuf.size() - 1;
    int iCh = 0;
    bool bAny = false;
    while ((iCh = getc_unlocked(m_pFile)) != EOF) {
        bAny = true;
        if (iCh == '\n')
            break;
        if (m_ulLen == ulMax) {
            m_bTooLong = true;
            continue;
        }
        if (iCh == '\0')
            m_bHasNul = true;
        m_vBuf[m_ulLen++] = static_cast<char>(iCh);
    }
    if (!bAny || ferror(m_pFile) != 0)
        return nullptr;
    m_vBuf[m_ulLen] = '\0';
    return m_vBuf.data();
}

bool ReadWholeFile(const char* pszPath, std::string& sOut, size_t ulMaxBytes) {
    sOut.clear();
    CFileHandle stFile(fopen(pszPath, "rb"));
    if (!stFile)
        return false;
    char acBuf[4096];
    size_t ulRead = 0;
    while ((ulRead = fread(acBuf, 1, sizeof(acBuf), stFile.get())) > 0) {
        if (sOut.size() + ulRead > ulMaxBytes) {
            errno = EFBIG;
            return false;
        }
        sOut.append(acBuf, ulRead);
    }
    return ferror(stFile.get()) == 0;
}
