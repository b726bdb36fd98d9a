#include "checked_exe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "digest.h"

extern char** environ;

namespace {

// The descriptor the child executes; a script's interpreter reads it.
constexpr int kExecFd = 3;
// Without close_range (kernels before 5.9) descriptors are closed one by one
// up to the descriptor limit, at most this many.
constexpr long kMaxCloseLoop = 65536;

void CloseFrom(int iFirst) {
    if (close_range(static_cast<unsigned int>(iFirst), UINT_MAX, 0) == 0)
        return;
    long lMax = sysconf(_SC_OPEN_MAX);
    if (lMax < 0 || lMax > kMaxCloseLoop)
        lMax = kMaxCloseLoop;
    for (long l = iFirst; l < lMax; ++l) close(static_cast<int>(l));
}

}  // namespace

CCheckedExe::~CCheckedExe() {
    Close();
}

bool CCheckedExe::Open(const char* pszPath) {
    Close();
    const int iFd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (iFd < 0)
        return false;
    struct stat st;
    if (fstat(iFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(iFd);
        errno = EACCES;
        return false;
    }
    m_iFd = iFd;
    char acMagic[2] = {};
    m_bScript =
        pread(m_iFd, acMagic, sizeof(acMagic), 0) == 2 && acMagic[0] == '#' && acMagic[1] == '!';
    return Md5HexOfFd(m_iFd, m_szMd5);
}

void CCheckedExe::Close() {
    if (m_iFd >= 0)
        close(m_iFd);
    m_iFd = -1;
    m_bScript = false;
    m_szMd5[0] = '\0';
}

bool CCheckedExe::DigestIs(const char* pszMd5) const {
    return m_iFd >= 0 && pszMd5 != nullptr && m_szMd5[0] != '\0' && strcmp(m_szMd5, pszMd5) == 0;
}

bool CCheckedExe::RunDetached(char* const apszArgv[]) const {
    const pid_t iPid = fork();
    if (iPid < 0)
        return false;
    if (iPid == 0) {
        if (fork() == 0) {
            setsid();
            ExecInChild(apszArgv);
        }
        _exit(0);
    }
    waitpid(iPid, nullptr, 0);
    return true;
}

void CCheckedExe::ExecInChild(char* const apszArgv[]) const {
    if (m_iFd < 0) {
        errno = EBADF;
        return;
    }
    // dup2 onto itself keeps the flags, onto another number clears
    // FD_CLOEXEC: set it explicitly either way.
    if (m_iFd != kExecFd && dup2(m_iFd, kExecFd) < 0)
        return;
    if (fcntl(kExecFd, F_SETFD, m_bScript ? 0 : FD_CLOEXEC) != 0)
        return;
    CloseFrom(kExecFd + 1);
    fexecve(kExecFd, apszArgv, environ);
}
