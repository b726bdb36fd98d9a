// Small RAII and line-reading helpers for the text files the agent reads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct tFileCloser {
    void operator()(FILE* pFile) const {
        if (pFile != nullptr)
            fclose(pFile);
    }
};
using CFileHandle = std::unique_ptr<FILE, tFileCloser>;

// Reads a stream line by line into one fixed buffer: a line longer than
// ulMaxLen characters is cut there and the rest of it is skipped (TooLong()
// tells), so a huge or binary file never costs more than the buffer.
class CLineReader {
public:
    CLineReader(FILE* pFile, size_t ulMaxLen);

    // The next line without its line feed, or null at the end of the stream
    // or on a read error (Failed()).
    const char* Next();
    size_t Len() const { return m_ulLen; }       // characters kept, NUL bytes included
    bool TooLong() const { return m_bTooLong; }  // the line was cut
    bool HasNul() const { return m_bHasNul; }    // the line holds a NUL byte
    bool Failed() const { return m_pFile == nullptr || ferror(m_pFile) != 0; }

private:
    FILE* m_pFile;
    std::vector<char> m_vBuf;
    size_t m_ulLen = 0;
    bool m_bTooLong = false;
    bool m_bHasNul = false;
};

// Reads from an open descriptor into sOut until its end or ulMax bytes,
// whichever comes first (EINTR retried). False on a read error.
bool ReadFd(int iFd, size_t ulMax, std::string& sOut);

// Reads a whole file of at most ulMaxBytes into sOut. False (errno set) when
// it cannot be opened or read, or is larger.
bool ReadWholeFile(const char* pszPath, std::string& sOut, size_t ulMaxBytes);

// Replaces a file whole or not at all. The new content goes to "<path>.tmp"
// in the same directory; Finish() flushes and syncs it, and Replace() renames
// it over the path, so a reader always sees the old or the new whole file,
// never a cut one (disk full, a file-size limit, a crash half-way). The
// temporary file is removed when the object goes without Replace(). Costs one
// fsync of the file per write.
class CReplaceFile {
public:
    // The new file gets iMode (less the umask).
    explicit CReplaceFile(const char* pszPath, mode_t iMode = 0666);
    ~CReplaceFile();
    CReplaceFile(const CReplaceFile&) = delete;
    CReplaceFile& operator=(const CReplaceFile&) = delete;

    FILE* File() const { return m_pFile; }  // null when the temporary file cannot be created
    // Flushes, syncs and closes; false (errno set) when any write failed.
    bool Finish();
    // Renames the finished file over the path; false (errno set) on failure.
    bool Replace();

private:
    std::string m_sPath;
    std::string m_sTmp;
    FILE* m_pFile = nullptr;
    bool m_bFinished = false;
    bool m_bReplaced = false;
};

// Copies a file whole through CReplaceFile (so a link at pszDst is replaced,
// never followed) and gives the copy exactly iMode (the umask does not
// apply). Streams 64 KiB blocks. False (errno set) on any failure; pszDst is
// then unchanged.
bool CopyFileWhole(const char* pszSrc, const char* pszDst, mode_t iMode);
