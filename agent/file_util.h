// Small RAII and line-reading helpers for the text files the agent reads.
#pragma once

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

// Reads a whole file of at most ulMaxBytes into sOut. False (errno set) when
// it cannot be opened or read, or is larger.
bool ReadWholeFile(const char* pszPath, std::string& sOut, size_t ulMaxBytes);
