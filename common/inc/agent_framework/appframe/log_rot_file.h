// The rotating log file behind CLogFileDriver: one open stream, rotated by
// size. File k is "<base>.log" for k = 0 and "<base>_<k>.log" for k >= 1; at
// most iMaxLogNum files exist.
#pragma once

#include <cstdio>
#include <ctime>

namespace SEC {

class CLogRotFile {
public:
    static constexpr int MAX_BASE_NAME = 255;

    CLogRotFile() = default;
    ~CLogRotFile() { Close(); }
    CLogRotFile(const CLogRotFile&) = delete;
    CLogRotFile& operator=(const CLogRotFile&) = delete;

    // Opens "<base>.log" for appending. iShiftType must be 0 (by size). A base
    // name longer than 255 characters is refused.
    bool Open(const char* pszBaseName, int iShiftType, int iMaxLogNum, long lMaxSize);
    void Close();
    bool IsOpen() const { return m_pstFile != nullptr; }

    // Writes stamp, prefix, message, suffix and a line feed, then rotates when
    // the file has reached the size limit. False when nothing was written; a
    // failed rotation closes the file (the line itself stays written).
    bool Write(const char* pszStamp, const char* pszPrefix, const char* pszMsg,
               const char* pszSuffix, bool bFlush);

    const char* GetBaseName() const { return m_szBaseName; }
    const char* GetFilePath() const { return m_szFilePath; }
    long GetWriteCount() const { return m_lWriteCount; }
    time_t GetLastShift() const { return m_tLastShift; }

private:
    bool Shift();
    void FileName(int iIdx, char* pszOut, size_t uiSize) const;

    FILE* m_pstFile = nullptr;
    char m_szBaseName[MAX_BASE_NAME + 1] = {};
    char m_szFilePath[MAX_BASE_NAME + 8] = {};
    int m_iShiftType = 0;
    int m_iMaxLogNum = 2;
    long m_lMaxSize = 0;
    long m_lWriteCount = 0;
    time_t m_tLastShift = 0;
};

}  // namespace SEC
