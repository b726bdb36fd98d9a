/*
 * Checks peer names and opens or creates them only beneath a root directory descriptor.
 * IsSafeRelName is a pure gate with no filesystem access. OpenBeneath and MkDirBeneath call it
 * first and then leave link handling to openat2's resolve flags. MkDirBeneath walks the name one
 * component at a time, and each directory is opened beneath the one before it. SplitName only cuts
 * the text at the last "/".
 */
#include "safe_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

bool IsSafeRelName(const char* pszName) {
    if (pszName == nullptr || pszName[0] == '\0' || pszName[0] == '/')
        return false;
    // The bound keeps the scan from running past SAFE_NAME_MAX. A 1023-byte name passes, and 1024
    // bytes or more are refused.
    if (strnlen(pszName, SAFE_NAME_MAX) >= SAFE_NAME_MAX)
        return false;
    for (const char* p = pszName; *p != '\0';) {
        const char* pszEnd = strchrnul(p, '/');
        const size_t ulLen = static_cast<size_t>(pszEnd - p);
        if (ulLen == 0 || (ulLen == 1 && p[0] == '.') || (ulLen == 2 && p[0] == '.' && p[1] == '.'))
            return false;
        p = *pszEnd == '/' ? pszEnd + 1 : pszEnd;
        // For "a/" the pointer has stepped past the "/" onto the NUL. Without this test the loop
        // would end and accept the name.
        if (*pszEnd == '/' && *p == '\0')
            return false;  // a trailing "/"
    }
    return true;
}

int OpenBeneath(int iRootFd, const char* pszName, int iFlags, mode_t iMode, bool bInRoot) {
    if (!IsSafeRelName(pszName)) {
        errno = EINVAL;
        return -1;
    }
    open_how stHow = {};
    // O_CLOEXEC keeps the descriptor out of any program started with exec.
    stHow.flags = static_cast<uint64_t>(iFlags | O_CLOEXEC);
    // openat2 refuses a non-zero mode unless O_CREAT or O_TMPFILE is set, so the mode is zeroed
    // otherwise.
    stHow.mode = (iFlags & (O_CREAT | O_TMPFILE)) != 0 ? iMode : 0;
    stHow.resolve = bInRoot ? RESOLVE_IN_ROOT : RESOLVE_BENEATH;
    stHow.resolve |= RESOLVE_NO_MAGICLINKS;
    // openat2 with these resolve flags can fail with EAGAIN when a rename races the walk. Only
    // that error is retried.
    for (;;) {
        const long lFd = syscall(SYS_openat2, iRootFd, pszName, &stHow, sizeof(stHow));
        if (lFd >= 0 || errno != EAGAIN)
            return static_cast<int>(lFd);
    }
}

int MkDirBeneath(int iRootFd, const char* pszName) {
    if (!IsSafeRelName(pszName)) {
        errno = EINVAL;
        return -1;
    }
    // A duplicate lets the loop close each directory it leaves without closing the caller's root.
    // For "a/b" the steps are: dup the root, make and open a, close the dup, make and open b,
    // close a, and return b, which the caller owns.
    int iDir = dup(iRootFd);
    for (const char* p = pszName; iDir >= 0 && *p != '\0';) {
        const char* pszEnd = strchrnul(p, '/');
        const std::string sPart(p, static_cast<size_t>(pszEnd - p));
        p = *pszEnd == '/' ? pszEnd + 1 : pszEnd;
        // mkdirat never follows a link in the last component: an existing
        // link gives EEXIST and the open beneath decides where it leads.
        if (mkdirat(iDir, sPart.c_str(), 0700) != 0 && errno != EEXIST) {
            close(iDir);
            return -1;
        }
        const int iNext = OpenBeneath(iDir, sPart.c_str(), O_RDONLY | O_DIRECTORY);
        close(iDir);
        iDir = iNext;
    }
    return iDir;
}

const char* SplitName(const char* pszName, char* pszDir, size_t ulSize) {
    const char* pszSlash = strrchr(pszName, '/');
    if (pszSlash == nullptr) {
        pszDir[0] = '\0';
        return pszName;
    }
    // For "x/y/z", pszDir gets "x/y" and "z" is returned. A directory part longer than ulSize - 1
    // is cut short.
    snprintf(pszDir, ulSize, "%.*s", static_cast<int>(pszSlash - pszName), pszName);
    return pszSlash + 1;
}
