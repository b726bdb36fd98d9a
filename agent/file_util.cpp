/*
 * Reads text files line by line into a fixed buffer, reads descriptors and whole files up to a
 * size cap, and replaces files through a synced temporary file renamed over the target.
 * CReplaceFile is used in order: File() to write, Finish() to flush, sync and close, Replace() to
 * rename; its destructor removes the temporary file whenever Replace() did not succeed.
 * CopyFileWhole drives that sequence to copy one file. Failures report through the return value
 * and errno, and errno is saved around cleanup so it is not overwritten.
 */
#include "file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// One extra byte holds the terminating NUL.
CLineReader::CLineReader(FILE* pFile, size_t ulMaxLen) : m_pFile(pFile), m_vBuf(ulMaxLen + 1) {}

const char* CLineReader::Next() {
    // The counters and flags describe only the line returned by this call.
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
        // Once the buffer is full, the rest of the line is read and dropped up to the line feed.
        if (m_ulLen == ulMax) {
            m_bTooLong = true;
            continue;
        }
        // NUL bytes are kept, so strlen of the line can be less than Len().
        if (iCh == '\0')
            m_bHasNul = true;
        m_vBuf[m_ulLen++] = static_cast<char>(iCh);
    }
    // A last line without a line feed is still returned; a read error returns null even when
    // characters were read.
    if (!bAny || ferror(m_pFile) != 0)
        return nullptr;
    m_vBuf[m_ulLen] = '\0';
    return m_vBuf.data();
}

bool ReadFd(int iFd, size_t ulMax, std::string& sOut) {
    sOut.clear();
    char acBuf[4096];
    while (sOut.size() < ulMax) {
        // Each read asks for no more than the room left, so sOut never exceeds ulMax.
        const size_t ulWant = std::min(sizeof(acBuf), ulMax - sOut.size());
        const ssize_t n = read(iFd, acBuf, ulWant);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        sOut.append(acBuf, static_cast<size_t>(n));
    }
    return true;
}

bool ReadWholeFile(const char* pszPath, std::string& sOut, size_t ulMaxBytes) {
    sOut.clear();
    CFileHandle stFile(fopen(pszPath, "rb"));
    if (!stFile)
        return false;
    char acBuf[4096];
    size_t ulRead = 0;
    while ((ulRead = fread(acBuf, 1, sizeof(acBuf), stFile.get())) > 0) {
        // A file of exactly ulMaxBytes is accepted; the first block that would pass the cap fails
        // with EFBIG.
        if (sOut.size() + ulRead > ulMaxBytes) {
            errno = EFBIG;
            return false;
        }
        sOut.append(acBuf, ulRead);
    }
    // fread returning 0 means end of file or an error; ferror tells them apart.
    return ferror(stFile.get()) == 0;
}

CReplaceFile::CReplaceFile(const char* pszPath, mode_t iMode)
    : m_sPath(pszPath), m_sTmp(m_sPath + ".tmp") {
    // O_NOFOLLOW refuses a link at the temporary path, and O_TRUNC clears a leftover temporary
    // file.
    const int iFd =
        open(m_sTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, iMode);
    if (iFd < 0)
        return;
    m_pFile = fdopen(iFd, "w");
    if (m_pFile == nullptr) {
        const int iErr = errno;
        close(iFd);
        unlink(m_sTmp.c_str());
        errno = iErr;
    }
}

CReplaceFile::~CReplaceFile() {
    if (m_pFile != nullptr)
        fclose(m_pFile);
    // The temporary file exists only while open or after Finish; errno is saved so cleanup does
    // not change it.
    if (!m_bReplaced && (m_pFile != nullptr || m_bFinished)) {
        const int iErr = errno;
        unlink(m_sTmp.c_str());
        errno = iErr;
    }
}

bool CReplaceFile::Finish() {
    if (m_pFile == nullptr)
        return false;
    int iErr = 0;
    if (fflush(m_pFile) != 0 || ferror(m_pFile) != 0 || fsync(fileno(m_pFile)) != 0)
        iErr = errno != 0 ? errno : EIO;
    // The stream is closed even after an error, and the first error is the one reported.
    if (fclose(m_pFile) != 0 && iErr == 0)
        iErr = errno;
    // Clearing the pointer keeps the destructor from closing the stream again.
    m_pFile = nullptr;
    m_bFinished = true;
    errno = iErr;
    return iErr == 0;
}

bool CReplaceFile::Replace() {
    if (!m_bFinished || rename(m_sTmp.c_str(), m_sPath.c_str()) != 0)
        return false;
    // With this set, the destructor leaves the renamed file in place.
    m_bReplaced = true;
    return true;
}

bool CopyFileWhole(const char* pszSrc, const char* pszDst, mode_t iMode) {
    CFileHandle stIn(fopen(pszSrc, "rbe"));
    if (!stIn)
        return false;
    CReplaceFile oOut(pszDst, iMode);
    if (oOut.File() == nullptr)
        return false;
    static char s_acBuf[64 * 1024];  // one loop thread; kept off the stack
    size_t ulRead = 0;
    while ((ulRead = fread(s_acBuf, 1, sizeof(s_acBuf), stIn.get())) > 0)
        if (fwrite(s_acBuf, 1, ulRead, oOut.File()) != ulRead)
            return false;
    if (ferror(stIn.get()) != 0) {
        errno = EIO;
        return false;
    }
    // The umask applied at open, so the exact mode is set on the descriptor before the rename.
    if (fchmod(fileno(oOut.File()), iMode) != 0)
        return false;
    return oOut.Finish() && oOut.Replace();
}
