/*
 * Handles control-group files through descriptors. CgroupMakeDirs walks a group path one component
 * at a time from an open mount directory with mkdirat and openat. CgroupWriteFile opens the group
 * directory and then the file below it, and CgroupAttachPid writes the pid into cgroup.procs that
 * way. CFd closes every descriptor on each return path. CgroupJoin only builds path text and
 * touches no file.
 */
#include "cgroup_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "agent/file_util.h"
#include "cgroup_layout.h"

namespace {

constexpr size_t kMaxRead = 65536;

// Closes a descriptor on scope exit.
class CFd {
public:
    explicit CFd(int iFd) : m_iFd(iFd) {}
    // errno is saved and restored so the failing call's errno survives the close done on return,
    // as the header promises.
    ~CFd() {
        if (m_iFd >= 0) {
            const int iErr = errno;
            close(m_iFd);
            errno = iErr;
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_iFd; }
    // Closes the old descriptor before taking the new one, so stepping down the tree keeps only
    // one directory descriptor open.
    void Reset(int iFd) {
        if (m_iFd >= 0)
            close(m_iFd);
        m_iFd = iFd;
    }

private:
    int m_iFd;
};

}  // namespace

// Builds a path with single slashes. For example, "/sys/fs/cgroup/" with "/cpu/agent/" gives
// "/sys/fs/cgroup/cpu/agent", and "/" with "a" gives "/a". An empty group returns the mount alone,
// and a mount of only slashes stays "/".
std::string CgroupJoin(const std::string& sMount, const std::string& sGroup) {
    std::string s = sMount;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    size_t i = 0;
    while (i < sGroup.size() && sGroup[i] == '/') ++i;
    std::string sRest = sGroup.substr(i);
    while (!sRest.empty() && sRest.back() == '/') sRest.pop_back();
    if (sRest.empty())
        return s;
    return s == "/" ? s + sRest : s + "/" + sRest;
}

bool CgroupMakeDirs(const std::string& sMount, const std::string& sGroup) {
    // The path is checked before any file is opened, so ".", ".." and empty components never reach
    // mkdirat.
    if (!IsCleanGroupPath(sGroup)) {
        errno = EINVAL;
        return false;
    }
    CFd oDir(open(sMount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (oDir.Get() < 0)
        return false;
    size_t ulPos = 0;
    while (ulPos < sGroup.size()) {
        while (ulPos < sGroup.size() && sGroup[ulPos] == '/') ++ulPos;
        if (ulPos >= sGroup.size())
            break;
        size_t ulEnd = sGroup.find('/', ulPos);
        if (ulEnd == std::string::npos)
            ulEnd = sGroup.size();
        const std::string sPart = sGroup.substr(ulPos, ulEnd - ulPos);
        ulPos = ulEnd;
        // EEXIST lets existing components be reused. The O_NOFOLLOW openat then fails on a
        // component that is a link, so the walk stays under the mount.
        if (mkdirat(oDir.Get(), sPart.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        const int iNext =
            openat(oDir.Get(), sPart.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (iNext < 0)
            return false;
        oDir.Reset(iNext);
    }
    return true;
}

bool CgroupWriteFile(const std::string& sDir, const char* pszFile, const std::string& sValue) {
    CFd oDir(open(sDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (oDir.Get() < 0)
        return false;
    CFd oFile(
        openat(oDir.Get(), pszFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (oFile.Get() < 0)
        return false;
    // A short write counts as failure.
    const ssize_t n = write(oFile.Get(), sValue.data(), sValue.size());
    return n == static_cast<ssize_t>(sValue.size());
}

bool CgroupReadFile(const std::string& sPath, std::string* psOut) {
    psOut->clear();
    CFd oFile(open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (oFile.Get() < 0)
        return false;
    return ReadFd(oFile.Get(), kMaxRead, *psOut);
}

bool CgroupDirExists(const std::string& sPath) {
    struct stat st;
    // lstat makes a link to a directory report false.
    return lstat(sPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CgroupAttachPid(const std::string& sDir, uint32_t ulPid) {
    return CgroupWriteFile(sDir, "cgroup.procs", std::to_string(ulPid));
}
