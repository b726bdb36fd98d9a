/*
 * Path-based file helpers returning AG_RT_* result codes. Zip and unzip reuse the stepped jobs but
 * run them to completion in a single call. CUniqueFd and CFileHandle close what they hold on every
 * return path. MkParentDir creates missing ancestor directories, and AppendFile, FileCp and
 * IsExistElseMkDir build on it. ReadLink and IsLink let IsFileOk verify a file reached through one
 * link against an expected MD5.
 */
#include "file_oper.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/digest.h"
#include "agent/file_util.h"
#include "agent/conf/conf_mgr.h"
#include "agent/tmp_clean.h"
#include "agent_framework/appframe/agent_log.h"
#include "base/result_codes.h"
#include "file_jobs.h"

namespace {

// Buffer size used by FileCp.
constexpr size_t kCopyBlock = 8192;

// Runs a stepped job to its end in one call.
uint32_t RunToEnd(CFileJob& oJob) {
    // Blocks the caller for the whole job, stepping until a code other than MORE comes back.
    for (;;) {
        const int iRet = oJob.Step();
        if (iRet != CFileJob::MORE)
            return static_cast<uint32_t>(iRet);
    }
}

}  // namespace

// Closes any descriptor already held before taking the new one.
void CUniqueFd::Reset(int iFd) {
    if (m_iFd >= 0)
        close(m_iFd);
    m_iFd = iFd;
}

uint32_t CFileOper::ReadLink(const char* pszLink, char* pszTarget, size_t ulSize) {
    char szRaw[file_oper::PATH_LEN];
    // One byte is left for the terminator that readlink does not write.
    const ssize_t n = readlink(pszLink, szRaw, sizeof(szRaw) - 1);
    if (n < 0)
        return AG_RT_ERR_FILE_OP;
    szRaw[n] = '\0';
    // An absolute target is returned as is, truncated to ulSize by snprintf.
    if (szRaw[0] == '/') {
        snprintf(pszTarget, ulSize, "%s", szRaw);
        return AG_RT_OK;
    }
    const char* pszSlash = strrchr(pszLink, '/');
    if (pszSlash == nullptr) {
        SEC::LogAssertFailed(__FILE_NAME__, __LINE__, __func__, "iLastFNIdx >=0");
        return AG_RT_INTERNAL_ERR;
    }
    // A relative target is resolved against the link's directory. For example, "/opt/a/cur"
    // pointing to "x" gives "/opt/a/x".
    snprintf(pszTarget, ulSize, "%.*s/%s", static_cast<int>(pszSlash - pszLink), pszLink, szRaw);
    return AG_RT_OK;
}

bool CFileOper::IsFileExist(const char* pszPath) {
    // access follows links, so a dangling link counts as missing.
    return access(pszPath, F_OK) == 0;
}

uint32_t CFileOper::RmFile(const char* pszPath) {
    // A file that is already absent counts as removed.
    if (unlink(pszPath) == 0 || errno == ENOENT)
        return AG_RT_OK;
    return AG_RT_RM_FILE_ERR;
}

uint32_t CFileOper::GetFileMd5(const char* pszPath, char* pszOut) {
    // The output is emptied first, so it is an empty string whenever the open fails.
    pszOut[0] = '\0';
    const CUniqueFd stFd(open(pszPath, O_RDONLY | O_CLOEXEC));
    if (stFd.Get() < 0)
        return AG_RT_FILE_OPEN_ERR;
    return Md5HexOfFd(stFd.Get(), pszOut) ? AG_RT_OK : AG_RT_FILE_READ_ERR;
}

// Makes every ancestor directory but not the last component. "/a/b/c.txt" makes "/a" and then
// "/a/b", each with mode 0700 and existing ones accepted. The scan starts after the first
// character, so a leading "/" never yields an empty name. A trailing slash is refused.
uint32_t CFileOper::MkParentDir(const char* pszPath) {
    const size_t ulLen = strlen(pszPath);
    if (ulLen == 0 || pszPath[ulLen - 1] == '/' || ulLen >= file_oper::PATH_LEN)
        return AG_RT_FILE_OPEN_ERR;
    char szDir[file_oper::PATH_LEN];
    memcpy(szDir, pszPath, ulLen + 1);
    for (char* p = szDir + 1; *p != '\0'; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        if (mkdir(szDir, 0700) != 0 && errno != EEXIST)
            return AG_RT_CREATE_DIR_ERR;
        *p = '/';
    }
    return AG_RT_OK;
}

uint32_t CFileOper::AppendFile(const char* pszPath, const void* pData, size_t ulLen) {
    // Parent directories are made first. Empty data still creates the file.
    const uint32_t ulRet = MkParentDir(pszPath);
    if (ulRet != AG_RT_OK)
        return ulRet;
    CFileHandle pFile(fopen(pszPath, "a+b"));
    if (!pFile)
        return AG_RT_FILE_OPEN_ERR;
    // Writing one item of ulLen bytes makes a partial write count as a failure.
    if (ulLen != 0 && fwrite(pData, ulLen, 1, pFile.get()) != 1)
        return AG_RT_FILE_WRITE_ERR;
    return fflush(pFile.get()) == 0 ? AG_RT_OK : AG_RT_FILE_WRITE_ERR;
}

uint32_t CFileOper::UncompressFile(const char* pszZip, const char* pszDir) {
    // The target directory is made first. A failed open reaches the job as -1, and the job reports
    // AG_RT_UNZIP_ERR.
    if (IsExistElseMkDir(pszDir) != AG_RT_OK)
        return AG_RT_UNZIP_ERR;
    CUnzipJob oJob(open(pszZip, O_RDONLY | O_CLOEXEC),
                   open(pszDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return RunToEnd(oJob);
}

uint32_t CFileOper::CompressFile(const char* pszFile, const char* pszZip) {
    // The archive is created or truncated with mode 0600, and its single entry is named with
    // pszFile exactly as given. A failed open becomes AG_RT_FILE_OPEN_ERR on the first step.
    CZipJob oJob(open(pszFile, O_RDONLY | O_CLOEXEC),
                 open(pszZip, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), pszFile);
    const uint32_t ulRet = RunToEnd(oJob);
    if (ulRet != AG_RT_OK)
        AGENT_LOG(ERR, "compress file %s to %s error %d\n", pszFile, pszZip,
                  static_cast<int>(ulRet));
    return ulRet;
}

bool CFileOper::IsLink(const char* pszPath) {
    struct stat st;
    // lstat examines the link itself, not its target.
    return lstat(pszPath, &st) == 0 && S_ISLNK(st.st_mode);
}

uint32_t CFileOper::Chmod(const char* pszPath, mode_t iMode) {
    return chmod(pszPath, iMode) == 0 ? AG_RT_OK : AG_RT_ERR_FILE_OP;
}

uint32_t CFileOper::FileCp(const char* pszSrc, const char* pszDst) {
    CFileHandle pIn(fopen(pszSrc, "rb"));
    // The destination's parents are made only after the source opens.
    if (!pIn || MkParentDir(pszDst) != AG_RT_OK)
        return AG_RT_FILE_OPEN_ERR;
    CFileHandle pOut(fopen(pszDst, "w+b"));
    if (!pOut)
        return AG_RT_FILE_OPEN_ERR;
    char acBuf[kCopyBlock];
    size_t n = 0;
    while ((n = fread(acBuf, 1, sizeof(acBuf), pIn.get())) > 0)
        if (fwrite(acBuf, 1, n, pOut.get()) != n)
            return AG_RT_FILE_WRITE_ERR;
    // fread returning 0 ends the loop both at end of file and on error; ferror tells the two
    // apart.
    if (ferror(pIn.get()) != 0)
        return AG_RT_FILE_READ_ERR;
    return fflush(pOut.get()) == 0 ? AG_RT_OK : AG_RT_FILE_WRITE_ERR;
}

// An existing link to the same target is left alone. A link elsewhere is remembered, removed and
// replaced. Anything else at the name is first copied to "<link>.link_bak" and then removed. An
// absent name simply gets the new link.
uint32_t CFileOper::SysLink(const char* pszTarget, const char* pszLink) {
    char szOld[file_oper::PATH_LEN] = {};
    struct stat st;
    if (lstat(pszLink, &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            const ssize_t n = readlink(pszLink, szOld, sizeof(szOld) - 1);
            if (n < 0)
                return AG_RT_ERR_FILE_OP;
            szOld[n] = '\0';
            if (strcmp(szOld, pszTarget) == 0)
                return AG_RT_OK;
        } else {
            const std::string sBak = std::string(pszLink) + ".link_bak";
            const uint32_t ulRet = FileCp(pszLink, sBak.c_str());
            if (ulRet != AG_RT_OK)
                return ulRet;
        }
        if (unlink(pszLink) != 0 && errno != ENOENT)
            return AG_RT_RM_FILE_ERR;
        // Confirms the name is really gone before creating the link.
        if (lstat(pszLink, &st) == 0)
            return AG_RT_FILE_LINK_ERR;
    }
    if (symlink(pszTarget, pszLink) != 0) {
        // Only a previous link is restored on failure; a replaced file survives only in its backup
        // copy.
        if (szOld[0] != '\0' && symlink(szOld, pszLink) != 0)
            AGENT_LOG(ERR, "cannot restore link %s -> %s", pszLink, szOld);
        return AG_RT_ERR_FILE_OP;
    }
    return AG_RT_OK;
}

// The parent returns AG_RT_OK right away without waiting, so it never learns whether execv
// succeeded.
uint32_t CFileOper::Exec(const char* pszPath) {
    const pid_t iPid = fork();
    if (iPid < 0)
        return AG_RT_INTERNAL_ERR;
    if (iPid > 0)
        return AG_RT_OK;
    // The child closes descriptors 3 to 1023 before exec. If execv returns, _exit(1) keeps the
    // child from running any further agent code.
    for (int i = 3; i < 1024; ++i) close(i);
    char* apszArgv[] = {const_cast<char*>(pszPath), nullptr};
    execv(pszPath, apszArgv);
    _exit(1);
}

uint32_t CFileOper::IsFileOk(const char* pszPath, const char* pszMd5) {
    char szTarget[file_oper::PATH_LEN];
    const char* pszFile = pszPath;
    // Only one level of link is resolved.
    if (IsLink(pszPath)) {
        const uint32_t ulRet = ReadLink(pszPath, szTarget, sizeof(szTarget));
        if (ulRet != AG_RT_OK) {
            AGENT_LOG(ERR, "call CFileOper::ReadLink fail. ulRet[%u], sTarget[%s]", ulRet, pszPath);
            return ulRet;
        }
        AGENT_LOG(DBG, "read link. link: %s, target: %s", pszPath, szTarget);
        pszFile = szTarget;
    }
    AGENT_LOG(DBG, "sFile: %s", pszFile);
    if (!IsFileExist(pszFile)) {
        AGENT_LOG(DBG, "file not exist: %s", pszFile);
        return AG_RT_FILE_FAIL;
    }
    // The MD5 argument is checked only after the file exists, so a missing file reports
    // AG_RT_FILE_FAIL even with a null MD5.
    if (pszMd5 == nullptr) {
        AGENT_LOG(DBG, "sMd5 is NULL!");
        return AG_RT_NULL_ARG;
    }
    char szMd5[file_oper::MD5_LEN + 1];
    const uint32_t ulRet = GetFileMd5(pszFile, szMd5);
    if (ulRet != AG_RT_OK) {
        AGENT_LOG(DBG, "call  CFileOper::GetFileMd5 fail. ulRet[%u], file: %s", ulRet, pszFile);
        return ulRet;
    }
    // Compares the first MD5_LEN characters of the two digests.
    if (strncmp(szMd5, pszMd5, file_oper::MD5_LEN) != 0) {
        AGENT_LOG(ERR, "file md5 not match: %s, sMd5[%s] sTargetMd5[%s]", pszFile, szMd5, pszMd5);
        return AG_RT_MD5_NOT_MATCH;
    }
    return AG_RT_OK;
}

uint32_t CFileOper::IsExistElseMkDir(const char* pszDir) {
    // Every directory up to the last "/" of "<dir>/x" is made.
    char szPath[file_oper::PATH_LEN];
    // Adding "/x" makes pszDir itself a parent. "/a/b" becomes "/a/b/x", so both "/a" and "/a/b"
    // are made. A result that would be truncated is refused.
    if (snprintf(szPath, sizeof(szPath), "%s/x", pszDir) >= static_cast<int>(sizeof(szPath)))
        return AG_RT_ERR_FILE_OP;
    return MkParentDir(szPath) == AG_RT_OK ? AG_RT_OK : AG_RT_ERR_FILE_OP;
}

bool CFileOper::IsFileOpen(ino_t ulIno, const uint32_t* aulPids, size_t ulPidCnt) {
    struct stat st;
    // The inode alone names the file on the temporary directory's device.
    if (stat(g_ConfMgr.Paths().szTmpDir, &st) != 0)
        return false;
    return ::IsFileOpen(st.st_dev, ulIno, aulPids, ulPidCnt);
}

void CFileOper::FileClear(const char* pszDir, uint32_t ulDays, const uint32_t* aulPids,
                          size_t ulPidCnt, int iBudget) {
    // Days are converted to seconds, so 7 days is 604800. The current time is passed as 32-bit
    // seconds.
    CleanOldFiles(pszDir, static_cast<uint32_t>(time(nullptr)), ulDays * 86400U, aulPids, ulPidCnt,
                  iBudget);
}

uint32_t CFileOper::RenameFile(const char* pszFrom, const char* pszTo) {
    if (pszFrom == nullptr || pszTo == nullptr)
        return AG_RT_NULL_ARG;
    // Checking first separates a missing source (AG_RT_FILE_FAIL) from a failed rename.
    if (!IsFileExist(pszFrom)) {
        AGENT_LOG(DBG, "file not exist: %s", pszFrom);
        return AG_RT_FILE_FAIL;
    }
    return rename(pszFrom, pszTo) == 0 ? AG_RT_OK : AG_RT_RENAME_FAIL;
}

uint32_t CFileOper::GetFileLen(const char* pszPath, uint32_t* pulLen) {
    if (pszPath == nullptr || pulLen == nullptr)
        return AG_RT_NULL_ARG;
    struct stat st;
    // stat follows links, and the size is reported as a 32-bit value.
    if (stat(pszPath, &st) != 0) {
        AGENT_LOG(ERR, "stat error: %s\n", pszPath);
        return AG_RT_FILE_STAT_ERR;
    }
    *pulLen = static_cast<uint32_t>(st.st_size);
    return AG_RT_OK;
}

uint32_t CFileOper::ReadFixLenFromPos(const char* pszPath, uint32_t ulPos, void* pBuf,
                                      uint32_t ulLen) {
    if (pszPath == nullptr || pBuf == nullptr)
        return AG_RT_NULL_ARG;
    const CUniqueFd stFd(open(pszPath, O_RDONLY | O_CLOEXEC));
    if (stFd.Get() < 0)
        return AG_RT_FILE_OPEN_ERR;
    if (lseek(stFd.Get(), static_cast<off_t>(ulPos), SEEK_SET) < 0)
        return AG_RT_FILE_LSEEK_ERR;
    uint32_t ulRead = 0;
    while (ulRead < ulLen) {
        const ssize_t n = read(stFd.Get(), static_cast<char*>(pBuf) + ulRead, ulLen - ulRead);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ulRead += static_cast<uint32_t>(n);
    }
    // Exactly ulLen bytes are required. For a 100-byte file read at position 90 for 20 bytes, only
    // 10 arrive, and the call reports a read error.
    if (ulRead != ulLen) {
        AGENT_LOG(ERR, "StartPos: %u, FixLen: %u, HasRead: %u", ulPos, ulLen, ulRead);
        return AG_RT_FILE_READ_ERR;
    }
    return AG_RT_OK;
}

// Returns -1 if the file cannot be opened, -2 on a write or flush error, and 0 otherwise. bTrunc
// chooses between replacing and appending.
int CFileOper::WriteString(const char* pszPath, const char* pszText, bool bTrunc) {
    CFileHandle pFile(fopen(pszPath, bTrunc ? "wb" : "ab"));
    if (!pFile)
        return -1;
    const size_t ulLen = strlen(pszText);
    if (ulLen != 0 && fwrite(pszText, ulLen, 1, pFile.get()) != 1)
        return -2;
    return fflush(pFile.get()) == 0 ? 0 : -2;
}

uint32_t CFileOper::ReadAll(const char* pszPath, void* pBuf, size_t ulSize, size_t* pulRead) {
    *pulRead = 0;
    CFileHandle pFile(fopen(pszPath, "rb"));
    if (!pFile) {
        AGENT_LOG(ERR, "open file error. file_path:[%s]", pszPath);
        return AG_RT_FILE_OPEN_ERR;
    }
    *pulRead = fread(pBuf, 1, ulSize, pFile.get());
    if (*pulRead == 0) {
        AGENT_LOG(ERR, "read file error. file_path:[%s]", pszPath);
        return AG_RT_FILE_READ_ERR;
    }
    return AG_RT_OK;
}
