// CFileOper: the agent's file toolbox (digests, copies, links, zip archives,
// ranged reads, appends, detached programs, clean-ups). Every operation takes
// NUL-terminated paths of at most 1024 bytes and returns a result code of the
// shared table (0 = AG_RT_OK) unless it says otherwise. Nothing here keeps
// state between calls; the whole-file operations (digest, copy, zip) run to
// the end in one call, so the loop uses the stepped jobs of file_jobs.h for
// files that may be large.
//
// Names that come from the servers go through safe_path.h instead.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "safe_path.h"

namespace file_oper {
constexpr size_t PATH_LEN = 1024;
constexpr size_t MD5_LEN = 32;
}  // namespace file_oper

class CFileOper {
public:
    // A symbolic link's target; a relative target is made absolute with the
    // link's directory. 15003 unreadable, 15005 when pszLink has no "/".
    static uint32_t ReadLink(const char* pszLink, char* pszTarget, size_t ulSize);
    static bool IsFileExist(const char* pszPath);
    // Removes a file (never what a link points to); a missing file is success. 15014.
    static uint32_t RmFile(const char* pszPath);
    // 32 lower-case hex digits and a NUL into pszOut (33 bytes). 15015 open, 15016 read.
    static uint32_t GetFileMd5(const char* pszPath, char* pszOut);
    // Creates every directory of the path up to its last "/". 15015 when the
    // path ends with "/", 15034 when a directory cannot be made.
    static uint32_t MkParentDir(const char* pszPath);
    // Creates the parent directories and appends the data. 15015 open, 15017 short write.
    static uint32_t AppendFile(const char* pszPath, const void* pData, size_t ulLen);
    // Extracts the whole archive into pszDir (made when missing), keeping the
    // entries' paths and overwriting. Every entry must stay inside pszDir: an
    // absolute entry, one with a ".." component, one that would pass through
    // a symbolic link out of pszDir, and a link entry refuse the archive
    // (nothing of it is written). 15018.
    static uint32_t UncompressFile(const char* pszZip, const char* pszDir);
    // Zips pszFile (a name relative to the current directory, kept as the
    // entry name) into a new archive pszZip. 15043.
    static uint32_t CompressFile(const char* pszFile, const char* pszZip);
    static bool IsLink(const char* pszPath);
    static uint32_t Chmod(const char* pszPath, mode_t iMode);  // 15003
    // Copies src to dst (parents made, dst truncated). 15015 when either cannot be opened.
    static uint32_t FileCp(const char* pszSrc, const char* pszDst);
    // Makes pszLink a symbolic link to pszTarget. A regular file there is
    // first kept as "<link>.link_bak"; a link already pointing at the target
    // is left alone. 15003, 15014, 15020.
    static uint32_t SysLink(const char* pszTarget, const char* pszLink);
    // Starts the program detached (argument vector: its path only), never
    // waits for it; the child closes descriptors 3 to 1023. 15005 when fork fails.
    static uint32_t Exec(const char* pszPath);
    // The file (or a link's target) exists and its digest is the first 32
    // characters of pszMd5, compared exactly. 10006 mismatch, 10007 missing,
    // 10010 null digest, or a code of ReadLink/GetFileMd5.
    static uint32_t IsFileOk(const char* pszPath, const char* pszMd5);
    static uint32_t IsExistElseMkDir(const char* pszDir);  // 15003
    // Whether one of the processes has the inode open.
    static bool IsFileOpen(ino_t ulIno, const uint32_t* aulPids, size_t ulPidCnt);
    // Removes entries under pszDir older than ulDays days that none of the
    // processes holds open, looking at iBudget entries at most. Never follows
    // a link (a link is removed as a link).
    static void FileClear(const char* pszDir, uint32_t ulDays, const uint32_t* aulPids,
                          size_t ulPidCnt, int iBudget);
    // 10010 null, 10007 when pszFrom is missing, 10009.
    static uint32_t RenameFile(const char* pszFrom, const char* pszTo);
    // 10010 null, 15038.
    static uint32_t GetFileLen(const char* pszPath, uint32_t* pulLen);
    // Exactly ulLen bytes at ulPos. 10010, 15015, 15040 seek, 15016 short.
    static uint32_t ReadFixLenFromPos(const char* pszPath, uint32_t ulPos, void* pBuf,
                                      uint32_t ulLen);
    // Writes the text ("wb" when bTrunc, else "ab"): 0, -1 cannot open, -2 short write.
    static int WriteString(const char* pszPath, const char* pszText, bool bTrunc);
    // Up to ulSize bytes; *pulRead the count. 15015 open, 15016 nothing read.
    static uint32_t ReadAll(const char* pszPath, void* pBuf, size_t ulSize, size_t* pulRead);
};

// Owns a descriptor and closes it when it goes.
class CUniqueFd {
public:
    explicit CUniqueFd(int iFd = -1) : m_iFd(iFd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;
    int Get() const { return m_iFd; }
    bool Ok() const { return m_iFd >= 0; }
    int Release() {
        const int iFd = m_iFd;
        m_iFd = -1;
        return iFd;
    }
    void Reset(int iFd = -1);

private:
    int m_iFd;
};
