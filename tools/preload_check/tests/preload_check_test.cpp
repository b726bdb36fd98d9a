// preload-check with and without libtulip_security preloaded.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "exec_monitor/tests/exec_test_support.h"

namespace {

using exec_test::Child;
using exec_test::Paths;
using exec_test::Result;

// Check gives a child that runs preload-check unpreloaded with standard error kept apart; each
// test sets preload and the list itself, so a test's own choice decides what gets mapped into the
// checker.
Child Check() {
    Child child({PRELOAD_CHECK}, exec_test::BaseEnv());
    child.preload = false;
    child.separate_stderr = true;
    return child;
}

TEST(PreloadCheckTest, OkWhenTheLibraryIsPreloaded) {
    Child child = Check();
    child.preload = true;
    // With this library preloaded its path appears in the checker's own /proc/self/maps, so the
    // strstr search finds it and prints "ok".
    child.preload_list = Paths::kProdLib;
    Result r = exec_test::RunChild(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(r.err, "");
}

TEST(PreloadCheckTest, FalseWhenItIsNot) {
    Result r = exec_test::RunChild(Check());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "false\n");

    // Another preloaded library is not this one.
    Child child = Check();
    child.preload = true;
    child.preload_list = Paths::kFakeLib;
    r = exec_test::RunChild(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "false\n");
}

TEST(PreloadCheckTest, FalseAndFailureWhenTheMapCannotBeRead) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for mounts";
    Child child = Check();
    child.preload = true;
    child.preload_list = Paths::kProdLib;
    // In the child before exec: a new mount namespace, propagation made private so the host's
    // /proc is untouched, then an empty tmpfs over /proc so opening /proc/self/maps fails; the
    // test reads status 77 as these steps having failed.
    child.before_exec = []() {
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", "/proc", "tmpfs", 0, nullptr) == 0;
    };
    Result r = exec_test::RunChild(child);
    if (r.status == 77)
        GTEST_SKIP() << "mount namespaces are not available";
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "false\n");
}

}  // namespace
