#include "cgroup_probe.h"

#include <libcgroup.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace {

// libcgroup's own messages are not wanted on the agent's standard error.
void QuietLibraryLog(void*, int, const char*, va_list) {}

// The daemon ignores SIGCHLD (see CSvrApp::DaemonInit), and with SIGCHLD
// ignored the kernel reaps children at once and waitpid finds no status. So
// the default disposition is in force while the probe runs and the previous
// one is put back after. Nothing else in the agent collects children by any
// pid: plugins are never waited for (they are watched through /proc) and the
// other waits name their own child, so no reaper can take this child's status.
// The window is at start, before any plugin is started; a child that ends in
// it stays a zombie until the agent exits.
class CDefaultSigChld {
public:
    CDefaultSigChld() {
        struct sigaction stDfl {};
        stDfl.sa_handler = SIG_DFL;
        sigemptyset(&stDfl.sa_mask);
        m_bSaved = sigaction(SIGCHLD, &stDfl, &m_stOld) == 0;
    }
    ~CDefaultSigChld() {
        if (m_bSaved)
            sigaction(SIGCHLD, &m_stOld, nullptr);
    }
    CDefaultSigChld(const CDefaultSigChld&) = delete;
    CDefaultSigChld& operator=(const CDefaultSigChld&) = delete;

private:
    struct sigaction m_stOld {};
    bool m_bSaved = false;
};

[[noreturn]] void RunProbeChild() {
    cgroup_set_logger(QuietLibraryLog, CGROUP_LOG_ERROR, nullptr);
    _exit(cgroup_init() == 0 ? 0 : 1);
}

}  // namespace

bool CgroupLibraryStarts() {
    CDefaultSigChld oSigChld;
    const pid_t iPid = fork();
    if (iPid < 0)
        return false;
    if (iPid == 0)
        RunProbeChild();
    int iStatus = 0;
    pid_t iWaited;
    do {
        iWaited = waitpid(iPid, &iStatus, 0);
    } while (iWaited < 0 && errno == EINTR);
    return iWaited == iPid && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
}
