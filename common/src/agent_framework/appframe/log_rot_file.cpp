/*
 * Appends lines to base.log. With shift type 0, once the file reaches the size limit it is rotated
 * to base_1.log, base_2.log and so on, and a fresh base.log is reopened. A failed write or
 * rotation closes the file, and the file driver's IsReady reopens it later.
 */
#include "agent_framework/appframe/log_rot_file.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "agent_framework/appframe/log_clock.h"

namespace SEC {

namespace {
bool FileExists(const char* pszPath) {
    struct stat stSt;
    return stat(pszPath, &stSt) == 0;
}
}  // namespace

void CLogRotFile::FileName(int iIdx, char* pszOut, size_t uiSize) const {
    if (iIdx == 0)
        snprintf(pszOut, uiSize, "%s.log", m_szBaseName);
    else
        snprintf(pszOut, uiSize, "%s_%d.log", m_szBaseName, iIdx);
}

bool CLogRotFile::Open(const char* pszBaseName, int iShiftType, int iMaxLogNum, long lMaxSize) {
    Close();
    // Names longer than MAX_BASE_NAME are refused rather than truncated.
    if (pszBaseName == nullptr || pszBaseName[0] == '\0' || strlen(pszBaseName) > MAX_BASE_NAME)
        return false;
    snprintf(m_szBaseName, sizeof(m_szBaseName), "%s", pszBaseName);
    FileName(0, m_szFilePath, sizeof(m_szFilePath));
    m_iShiftType = iShiftType;
    // A count below two is raised to two.
    m_iMaxLogNum = iMaxLogNum < 2 ? 2 : iMaxLogNum;
    m_lMaxSize = lMaxSize;
    // "e": the descriptor is not inherited by the plugins the daemon starts.
    m_pstFile = fopen(m_szFilePath, "a+e");
    return m_pstFile != nullptr;
}

void CLogRotFile::Close() {
    if (m_pstFile != nullptr) {
        fclose(m_pstFile);
        m_pstFile = nullptr;
    }
}

bool CLogRotFile::Write(const char* pszStamp, const char* pszPrefix, const char* pszMsg,
                        const char* pszSuffix, bool bFlush) {
    if (m_pstFile == nullptr)
        return false;
    fputs(pszStamp, m_pstFile);
    fputs(pszPrefix, m_pstFile);
    fputs(pszMsg, m_pstFile);
    fputs(pszSuffix, m_pstFile);
    // Only the final newline's result is checked; a failure there closes the file and reports the
    // line as not written.
    if (fputc('\n', m_pstFile) == EOF) {
        Close();
        return false;
    }
    if (bFlush)
        fflush(m_pstFile);

    // ftell counts what is still buffered, so an unflushed file rotates on time.
    long lSize = ftell(m_pstFile);
    // An unknown size closes the file but still reports the line as written.
    if (lSize < 0) {
        printf("[CLogRotFile::Write]size of %s unknown, file closed\n", m_szFilePath);
        Close();
        return true;
    }
    // Other shift types never rotate by size.
    if (m_iShiftType == 0 && lSize >= m_lMaxSize && !Shift()) {
        printf("[CLogRotFile::Write]rotate %s failed, file closed\n", m_szFilePath);
        Close();
    }
    return true;
}

// File 0 becomes 1, 1 becomes 2 and so on up to the first gap; when no gap
// exists the shift reaches file N, which is deleted, so at most N files stay.
bool CLogRotFile::Shift() {
    char szFrom[sizeof(m_szFilePath) + 16];
    char szTo[sizeof(m_szFilePath) + 16];

    // Finds the first missing index below m_iMaxLogNum; for example, with base.log and base_1.log
    // present and base_2.log absent, iFree is 2.
    int iFree = 0;
    for (; iFree < m_iMaxLogNum; ++iFree) {
        FileName(iFree, szFrom, sizeof(szFrom));
        if (!FileExists(szFrom))
            break;
    }
    // Renames from the highest index down so that no existing file is overwritten: _1 to _2, then
    // base.log to _1.
    for (int k = iFree - 1; k >= 0; --k) {
        FileName(k, szFrom, sizeof(szFrom));
        FileName(k + 1, szTo, sizeof(szTo));
        if (k > 0 && !FileExists(szFrom))
            continue;
        if (rename(szFrom, szTo) != 0)
            return false;
    }
    // With no gap, every index was moved up by one, so the file at index m_iMaxLogNum is deleted;
    // with a maximum of 3, base_3.log goes and base.log through base_2.log remain.
    if (iFree == m_iMaxLogNum) {
        FileName(m_iMaxLogNum, szTo, sizeof(szTo));
        unlink(szTo);
    }

    struct timeval stNow;
    LogNow(&stNow);
    m_tLastShift = stNow.tv_sec;
    Close();
    // Reopens a fresh base.log; m_lWriteCount grows with each rotation, even when the reopen
    // fails.
    m_pstFile = fopen(m_szFilePath, "a+e");
    ++m_lWriteCount;
    return m_pstFile != nullptr;
}

}  // namespace SEC
