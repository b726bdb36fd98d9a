// Limits the size of every file the test process writes, as a full disk
// would: a write past the limit fails with EFBIG instead of raising SIGXFSZ.
// The soft limit and the signal's disposition come back at scope exit.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace satest {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t ulBytes) {
        m_pfnOld = signal(SIGXFSZ, SIG_IGN);
        m_bHaveOld = getrlimit(RLIMIT_FSIZE, &m_stOld) == 0;
        struct rlimit stNew = m_stOld;
        stNew.rlim_cur = ulBytes;
        m_bSet = m_bHaveOld && setrlimit(RLIMIT_FSIZE, &stNew) == 0;
    }
    ~FileSizeLimit() {
        if (m_bSet)
            setrlimit(RLIMIT_FSIZE, &m_stOld);
        signal(SIGXFSZ, m_pfnOld);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool Active() const { return m_bSet; }

private:
    struct rlimit m_stOld {};
    void (*m_pfnOld)(int) = SIG_DFL;
    bool m_bHaveOld = false;
    bool m_bSet = false;
};

}  // namespace satest
