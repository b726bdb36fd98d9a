/* The record the fake exec library keeps of the last call that reached it. */
#ifndef FAKE_EXEC_H
#define FAKE_EXEC_H

/* errno the caller sets before the call, and errno the fake returns with. */
#define FAKE_CALLER_ERRNO 4242
#define FAKE_EXEC_ERRNO 131 /* ENOTRECOVERABLE */

struct fake_exec_call {
    const char* fn; /* "execv", "execvp" or "execve" */
    const char* path;
    char* const* argv;
    char* const* envp;
    int errno_seen; /* errno on entry */
    int calls;
};

#endif
