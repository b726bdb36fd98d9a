/* Stands in for the C library's vector exec functions behind
 * libtulip_security: records what reaches it and fails with
 * FAKE_EXEC_ERRNO, so a test can see the exact arguments and errno. */
#include <errno.h>
#include <stddef.h>

#include "fake_exec.h"

__attribute__((visibility("default"))) struct fake_exec_call fake_exec_last;

static int record(const char* fn, const char* path, char* const argv[], char* const envp[]) {
    fake_exec_last.errno_seen = errno;
    fake_exec_last.fn = fn;
    fake_exec_last.path = path;
    fake_exec_last.argv = argv;
    fake_exec_last.envp = envp;
    fake_exec_last.calls++;
    errno = FAKE_EXEC_ERRNO;
    return -1;
}

__attribute__((visibility("default"))) int execv(const char* path, char* const argv[]) {
    return record("execv", path, argv, NULL);
}

__attribute__((visibility("default"))) int execvp(const char* file, char* const argv[]) {
    return record("execvp", file, argv, NULL);
}

__attribute__((visibility("default"))) int execve(const char* path, char* const argv[],
                                                  char* const envp[]) {
    return record("execve", path, argv, envp);
}
