/*
 * Removes old entries from a directory tree, walking it depth-first through descriptors relative
 * to each open directory. CleanOldFiles opens the root and hands CleanDir a context shared by the
 * whole recursion: clock, age limit, pid list, remaining budget and removal count. CleanDir walks
 * a subdirectory before judging it, so a directory its walk emptied can go too. IsFileOpen spares
 * any entry that a listed process still holds open. A false result from CleanDir means the budget
 * ran out, and it unwinds every level.
 */
#include "tmp_clean.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "agent_framework/appframe/agent_log.h"

namespace {

// iBudget is shared by all levels, so it bounds entries for the whole tree, not per directory.
struct tCleanCtx {
    uint32_t ulNow;
    uint32_t ulMaxAgeSecs;
    const uint32_t* aulPids;
    size_t ulPidCnt;
    int iBudget;
    uint32_t ulRemoved;
};

// Walks the open directory iDirFd (path pszPath for the log); false when the
// budget ran out. The descriptor is consumed.
bool CleanDir(int iDirFd, const char* pszPath, tCleanCtx& stCtx) {
    // Once fdopendir succeeds, closedir closes iDirFd; on failure it is closed by hand, and true
    // lets the parent go on.
    DIR* pDir = fdopendir(iDirFd);
    if (pDir == nullptr) {
        close(iDirFd);
        AGENT_LOG(ERR, "cannot open %s", pszPath);
        return true;
    }
    bool bGoOn = true;
    for (struct dirent* pEnt = readdir(pDir); pEnt != nullptr; pEnt = readdir(pDir)) {
        if (strcmp(pEnt->d_name, ".") == 0 || strcmp(pEnt->d_name, "..") == 0)
            continue;
        struct stat stSt;
        if (fstatat(iDirFd, pEnt->d_name, &stSt, AT_SYMLINK_NOFOLLOW) != 0) {
            AGENT_LOG(DBG, "stat error: %s/%s", pszPath, pEnt->d_name);
            continue;
        }
        // Only entries that could be stat'ed count: with a budget of 2, the third one takes it to
        // -1 and stops the walk.
        if (--stCtx.iBudget < 0) {
            AGENT_LOG(DBG, "scan too many files.");
            bGoOn = false;
            break;
        }
        char szChild[4096];
        snprintf(szChild, sizeof(szChild), "%s/%s", pszPath, pEnt->d_name);
        if (S_ISDIR(stSt.st_mode)) {
            const int iSub =
                openat(iDirFd, pEnt->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A subdirectory that cannot be opened is still judged below. A false result from the
            // child means the budget is spent, so this level stops too.
            if (iSub >= 0 && !CleanDir(iSub, szChild, stCtx)) {
                bGoOn = false;
                break;
            }
        }
        // The age is signed, so an mtime in the future keeps the entry. With now 1000, mtime 400
        // and limit 600, the age is 600, which is not over the limit, so the entry stays.
        const int64_t llAge = static_cast<int64_t>(stCtx.ulNow) - stSt.st_mtime;
        if (llAge <= static_cast<int64_t>(stCtx.ulMaxAgeSecs))
            continue;
        if (IsFileOpen(stSt.st_dev, stSt.st_ino, stCtx.aulPids, stCtx.ulPidCnt))
            continue;
        // A non-empty directory stays (rmdir refuses it).
        if (unlinkat(iDirFd, pEnt->d_name, S_ISDIR(stSt.st_mode) ? AT_REMOVEDIR : 0) == 0) {
            AGENT_LOG(INFO, "remove file: %s", szChild);
            stCtx.ulRemoved++;
        }
    }
    closedir(pDir);
    return bGoOn;
}

}  // namespace

bool IsFileOpen(dev_t ulDev, ino_t ulIno, const uint32_t* aulPids, size_t ulPidCnt) {
    for (size_t i = 0; i < ulPidCnt; ++i) {
        char szDir[64];
        snprintf(szDir, sizeof(szDir), "/proc/%u/fd", aulPids[i]);
        DIR* pDir = opendir(szDir);
        if (pDir == nullptr) {
            AGENT_LOG(DBG, "Cannot open %s", szDir);
            continue;
        }
        bool bOpen = false;
        const int iDirFd = dirfd(pDir);
        for (struct dirent* pEnt = readdir(pDir); pEnt != nullptr && !bOpen; pEnt = readdir(pDir)) {
            struct stat stSt;
            // This fstatat follows each descriptor link to its file, so that file's device and
            // inode are compared; names starting with '.' are skipped.
            if (pEnt->d_name[0] != '.' && fstatat(iDirFd, pEnt->d_name, &stSt, 0) == 0)
                bOpen = stSt.st_ino == ulIno && stSt.st_dev == ulDev;
        }
        closedir(pDir);
        if (bOpen)
            return true;
    }
    return false;
}

uint32_t CleanOldFiles(const char* pszDir, uint32_t ulNow, uint32_t ulMaxAgeSecs,
                       const uint32_t* aulPids, size_t ulPidCnt, int iBudget) {
    const int iFd = open(pszDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iFd < 0) {
        AGENT_LOG(ERR, "cannot open %s", pszDir);
        return 0;
    }
    tCleanCtx stCtx{ulNow, ulMaxAgeSecs, aulPids, ulPidCnt, iBudget, 0};
    // The budget flag is dropped; the count covers the removals made before any stop.
    CleanDir(iFd, pszDir, stCtx);
    return stCtx.ulRemoved;
}
