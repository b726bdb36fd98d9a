// The library start asked in a child: the same answer as starting the library
// here, whatever the SIGCHLD disposition (the daemon ignores SIGCHLD), which
// is left as it was, with no child left behind.
#include "agent/cgroup/cgroup_probe.h"

#include <gtest/gtest.h>
#include <libcgroup.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdarg>

namespace {

void Quiet(void*, int, const char*, va_list) {}

TEST(CgroupProbe, AnswersAsTheLibraryDoesHereWithSigchldDefaultOrIgnored) {
    cgroup_set_logger(Quiet, CGROUP_LOG_ERROR, nullptr);
    const bool bExpected = cgroup_init() == 0;
    for (const auto pfnDisp : {SIG_DFL, SIG_IGN}) {
        SCOPED_TRACE(pfnDisp == SIG_IGN ? "SIGCHLD ignored" : "SIGCHLD default");
        struct sigaction stSet {
        }, stOld{}, stNow{};
        stSet.sa_handler = pfnDisp;
        sigemptyset(&stSet.sa_mask);
        ASSERT_EQ(0, sigaction(SIGCHLD, &stSet, &stOld));
        EXPECT_EQ(bExpected, CgroupLibraryStarts());
        ASSERT_EQ(0, sigaction(SIGCHLD, &stOld, &stNow));
        EXPECT_EQ(pfnDisp, stNow.sa_handler);
        errno = 0;
        EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
        EXPECT_EQ(ECHILD, errno);
    }
}

}  // namespace
