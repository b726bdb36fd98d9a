/* A small program that calls one of the six exec functions the way the tests
 * ask, run with libtulip_security preloaded.
 *
 *   exec_caller FUNC PATH [ARG...]   call FUNC (execv, execvp, execve, execl,
 *                                     execle or execlp) with PATH ("-null-" for
 *                                     NULL) and the arguments; "-null-argv-" as
 *                                     the only argument passes a NULL vector.
 *                                     execve and execle pass the environment
 *                                     EXEC_CALLER_ENV=<FUNC>.
 *   exec_caller execl-2000 PATH      execl with 2000 arguments after argv[0]
 *   exec_caller execle-3000 PATH     execle with 3000 arguments after argv[0]
 *   exec_caller spawn [-mountproc] [-comm NAME] [PAD...] -- REST...
 *                                     fork; the child runs REST as above, so
 *                                     that its parent has these arguments and
 *                                     this command name (and, with -mountproc,
 *                                     has mounted /proc first); exit with the
 *                                     child's status
 *   exec_caller ids RUID EUID RGID EGID REST...
 *                                     take these ids (as root), then run REST
 *   exec_caller orphan REST...       fork; the parent exits at once and the
 *                                     child runs REST once it has a new parent
 *   exec_caller fake-check           with the fake exec library preloaded after
 *                                     libtulip_security: check what reaches it
 *   exec_caller then FIRST... -- REST...
 *                                     run FIRST as above (one that returns: an
 *                                     exec that fails, vfork), then REST in the
 *                                     same process
 *   exec_caller vfork PATH ARG...    vfork; the child calls execv(PATH, ARGs)
 *                                     and exits 3 when it fails; print the
 *                                     child's status
 *   exec_caller threads ROUNDS PATH ARG...
 *                                     two threads call execv(PATH, ...) at once
 *                                     in each of ROUNDS rounds, thread t with
 *                                     ARGs followed by 100 * (t + 1) bytes of
 *                                     't'; the exec must fail with ENOENT.
 *                                     Prints "unexpected results N grew K kB":
 *                                     the calls that did not, and how much the
 *                                     address space grew from the end of the
 *                                     first round to the end of the last
 *
 * When the exec function returns, prints "returned R errno E" and exits 100. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <grp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_exec.h"
#include "many_args.h"

static int returned(int ret) {
    printf("returned %d errno %d\n", ret, errno);
    fflush(stdout);
    return 100;
}

static const char* arg_or_null(const char* s) {
    return strcmp(s, "-null-") == 0 ? NULL : s;
}

/* The list functions need their arguments spelled out: up to 8 here. */
#define LIST_CALL(call, path, a, n, ...)                                                         \
    switch (n) {                                                                                 \
        case 0:                                                                                  \
            ret = call(path, (char*)NULL __VA_ARGS__);                                           \
            break;                                                                               \
        case 1:                                                                                  \
            ret = call(path, a[0], (char*)NULL __VA_ARGS__);                                     \
            break;                                                                               \
        case 2:                                                                                  \
            ret = call(path, a[0], a[1], (char*)NULL __VA_ARGS__);                               \
            break;                                                                               \
        case 3:                                                                                  \
            ret = call(path, a[0], a[1], a[2], (char*)NULL __VA_ARGS__);                         \
            break;                                                                               \
        case 4:                                                                                  \
            ret = call(path, a[0], a[1], a[2], a[3], (char*)NULL __VA_ARGS__);                   \
            break;                                                                               \
        case 5:                                                                                  \
            ret = call(path, a[0], a[1], a[2], a[3], a[4], (char*)NULL __VA_ARGS__);             \
            break;                                                                               \
        case 6:                                                                                  \
            ret = call(path, a[0], a[1], a[2], a[3], a[4], a[5], (char*)NULL __VA_ARGS__);       \
            break;                                                                               \
        case 7:                                                                                  \
            ret = call(path, a[0], a[1], a[2], a[3], a[4], a[5], a[6], (char*)NULL __VA_ARGS__); \
            break;                                                                               \
        default:                                                                                 \
            ret = call(path, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],                     \
                       (char*)NULL __VA_ARGS__);                                                 \
            break;                                                                               \
    }

static int run(int argc, char** argv);

static int call_function(const char* fn, const char* path, int n, char** args) {
    static char env_buf[64];
    snprintf(env_buf, sizeof env_buf, "EXEC_CALLER_ENV=%s", fn);
    char* envp[] = {env_buf, NULL};
    char** vec = n == 1 && strcmp(args[0], "-null-argv-") == 0 ? NULL : args;
    int ret = -1;
    if (strcmp(fn, "execv") == 0) {
        ret = execv(path, vec);
    } else if (strcmp(fn, "execvp") == 0) {
        ret = execvp(path, vec);
    } else if (strcmp(fn, "execve") == 0) {
        ret = execve(path, vec, envp);
    } else if (strcmp(fn, "execl") == 0) {
        LIST_CALL(execl, path, args, n)
    } else if (strcmp(fn, "execle") == 0) {
        LIST_CALL(execle, path, args, n, , envp)
    } else if (strcmp(fn, "execlp") == 0) {
        LIST_CALL(execlp, path, args, n)
    } else if (strcmp(fn, "execl-2000") == 0) {
        ret = execl(path, "many", MANY_ARGS_2000, (char*)NULL);
    } else if (strcmp(fn, "execle-3000") == 0) {
        ret = execle(path, "many", MANY_ARGS_3000, (char*)NULL, envp);
    } else {
        fprintf(stderr, "exec_caller: unknown function %s\n", fn);
        return 2;
    }
    return returned(ret);
}

static int spawn(int argc, char** argv) {
    int i = 0;
    for (;;) {
        if (i + 1 < argc && strcmp(argv[i], "-comm") == 0) {
            prctl(PR_SET_NAME, argv[i + 1], 0, 0, 0);
            i += 2;
        } else if (i < argc && strcmp(argv[i], "-mountproc") == 0) {
            /* The first process of a new pid namespace shows it in /proc. */
            if (mount("proc", "/proc", "proc", 0, NULL) != 0)
                return 2;
            i++;
        } else {
            break;
        }
    }
    while (i < argc && strcmp(argv[i], "--") != 0) i++;
    if (i >= argc)
        return 2;
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        return 2;
    if (pid == 0)
        exit(run(argc - i - 1, argv + i + 1));
    int status;
    if (waitpid(pid, &status, 0) != pid)
        return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static int orphan(int argc, char** argv) {
    pid_t parent = getpid();
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        return 2;
    if (pid > 0)
        _exit(0);
    while (getppid() == parent) usleep(1000);
    return run(argc, argv);
}

/* Checks that every function hands the caller's exact arguments and errno to
 * the next definition, and passes its result and errno back. */
static int fake_check(void) {
    struct fake_exec_call* last = dlsym(RTLD_DEFAULT, "fake_exec_last");
    if (last == NULL) {
        printf("FAIL fake exec library not loaded\n");
        return 1;
    }
    static char path[] = "/nonexistent/fake-target";
    static char a0[] = "fake-target", a1[] = "one", a2[] = "two";
    char* vec[] = {a0, a1, a2, NULL};
    char env0[] = "FAKE=1";
    char* envp[] = {env0, NULL};
    int failures = 0;
#define EXPECT(cond, what)                        \
    do {                                          \
        if (!(cond)) {                            \
            printf("FAIL %s: %s\n", what, #cond); \
            failures++;                           \
        }                                         \
    } while (0)
#define CHECK_CALL(what, call, next_fn, want_path, want_envp, same_vec, want_vec)      \
    do {                                                                               \
        int calls = last->calls;                                                       \
        errno = FAKE_CALLER_ERRNO;                                                     \
        int ret = call;                                                                \
        int err = errno;                                                               \
        EXPECT(ret == -1 && err == FAKE_EXEC_ERRNO, what);                             \
        EXPECT(last->calls == calls + 1, what);                                        \
        EXPECT(last->fn != NULL && strcmp(last->fn, next_fn) == 0, what);              \
        EXPECT(last->errno_seen == FAKE_CALLER_ERRNO, what);                           \
        EXPECT(last->path == (want_path), what);                                       \
        EXPECT(last->envp == (want_envp), what);                                       \
        if (same_vec) {                                                                \
            EXPECT(last->argv == (want_vec), what);                                    \
        } else {                                                                       \
            EXPECT(last->argv != NULL && last->argv[0] == a0 && last->argv[1] == a1 && \
                       last->argv[2] == a2 && last->argv[3] == NULL,                   \
                   what);                                                              \
        }                                                                              \
        printf("checked %s\n", what);                                                  \
    } while (0)
    CHECK_CALL("execv", execv(path, vec), "execv", path, NULL, 1, vec);
    CHECK_CALL("execvp", execvp(path, vec), "execvp", path, NULL, 1, vec);
    CHECK_CALL("execve", execve(path, vec, envp), "execve", path, envp, 1, vec);
    CHECK_CALL("execl", execl(path, a0, a1, a2, (char*)NULL), "execve", path, environ, 0, vec);
    CHECK_CALL("execle", execle(path, a0, a1, a2, (char*)NULL, envp), "execve", path, envp, 0, vec);
    CHECK_CALL("execlp", execlp(path, a0, a1, a2, (char*)NULL), "execvp", path, NULL, 0, vec);
    CHECK_CALL("execv-null-argv", execv(path, NULL), "execv", path, NULL, 1, NULL);
    CHECK_CALL("execv-null-both", execv(NULL, NULL), "execv", NULL, NULL, 1, NULL);
    CHECK_CALL("execvp-null-both", execvp(NULL, NULL), "execvp", NULL, NULL, 1, NULL);
    CHECK_CALL("execve-null-all", execve(NULL, NULL, NULL), "execve", NULL, NULL, 1, NULL);
    printf(failures == 0 ? "fake-check ok\n" : "fake-check failed\n");
    return failures == 0 ? 0 : 1;
}

/* Takes the given real and effective ids. A process whose ids differ when it
 * is executed runs in the dynamic linker's secure mode, which ignores
 * LD_PRELOAD paths, so they are changed here, after the library is loaded. */
static int with_ids(int argc, char** argv) {
    if (argc < 4)
        return 2;
    uid_t ruid = (uid_t)atoi(argv[0]), euid = (uid_t)atoi(argv[1]);
    gid_t rgid = (gid_t)atoi(argv[2]), egid = (gid_t)atoi(argv[3]);
    if (setgroups(0, NULL) != 0 || setresgid(rgid, egid, egid) != 0 ||
        setresuid(ruid, euid, euid) != 0) {
        perror("exec_caller: ids");
        return 2;
    }
    return run(argc - 4, argv + 4);
}

static int then(int argc, char** argv) {
    int i = 0;
    while (i < argc && strcmp(argv[i], "--") != 0) i++;
    if (i >= argc)
        return 2;
    argv[i] = NULL; /* the end of FIRST's argument vector */
    if (run(i, argv) == 2)
        return 2;
    return run(argc - i - 1, argv + i + 1);
}

static int with_vfork(int argc, char** argv) {
    if (argc < 1)
        return 2;
    fflush(stdout);
    pid_t pid = vfork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        execv(argv[0], argv + 1);
        _exit(3);
    }
    int status;
    if (waitpid(pid, &status, 0) != pid)
        return 2;
    printf("vfork child status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

enum { EXEC_THREADS = 2, THREAD_ARGS_MAX = 16 };

struct exec_thread {
    pthread_barrier_t* start;
    pthread_barrier_t* done;
    int rounds;
    const char* path;
    char* argv[THREAD_ARGS_MAX + 2];
    int failures;
};

static void* exec_thread_main(void* arg) {
    struct exec_thread* t = arg;
    for (int r = 0; r < t->rounds; r++) {
        pthread_barrier_wait(t->start);
        if (execv(t->path, t->argv) != -1 || errno != ENOENT)
            t->failures++;
        pthread_barrier_wait(t->done);
    }
    return NULL;
}

/* VmSize of this process in kB, -1 when unknown. */
static long vm_size_kb(void) {
    FILE* f = fopen("/proc/self/status", "r");
    if (f == NULL)
        return -1;
    char line[256];
    long kb = -1;
    while (kb < 0 && fgets(line, sizeof line, f) != NULL) sscanf(line, "VmSize: %ld", &kb);
    fclose(f);
    return kb;
}

static int exec_threads(int argc, char** argv) {
    if (argc < 2 || argc - 2 > THREAD_ARGS_MAX)
        return 2;
    int rounds = atoi(argv[0]);
    if (rounds < 1)
        return 2;
    pthread_barrier_t start, done;
    pthread_barrier_init(&start, NULL, EXEC_THREADS + 1);
    pthread_barrier_init(&done, NULL, EXEC_THREADS + 1);
    static struct exec_thread threads[EXEC_THREADS];
    static char tails[EXEC_THREADS][100 * EXEC_THREADS + 1];
    pthread_t ids[EXEC_THREADS];
    for (int i = 0; i < EXEC_THREADS; i++) {
        struct exec_thread* t = &threads[i];
        *t = (struct exec_thread){&start, &done, rounds, argv[1], {NULL}, 0};
        int n = 0;
        for (int a = 2; a < argc; a++) t->argv[n++] = argv[a];
        memset(tails[i], 't', (size_t)(100 * (i + 1)));
        t->argv[n++] = tails[i];
        t->argv[n] = NULL;
        if (pthread_create(&ids[i], NULL, exec_thread_main, t) != 0)
            return 2;
    }
    long after_first = -1;
    for (int r = 0; r < rounds; r++) {
        pthread_barrier_wait(&start);
        pthread_barrier_wait(&done);
        if (r == 0)
            after_first = vm_size_kb();
    }
    long after_last = vm_size_kb();
    int failures = 0;
    for (int i = 0; i < EXEC_THREADS; i++) {
        pthread_join(ids[i], NULL);
        failures += threads[i].failures;
    }
    printf("unexpected results %d grew %ld kB\n", failures,
           after_first < 0 || after_last < 0 ? -1 : after_last - after_first);
    return 0;
}

static int run_fake_check(int argc, char** argv) {
    (void)argc;
    (void)argv;
    return fake_check();
}

static const struct {
    const char* name;
    int (*fn)(int argc, char** argv); /* gets the arguments after the name */
} kCommands[] = {
    {"then", then},   {"vfork", with_vfork}, {"threads", exec_threads},      {"ids", with_ids},
    {"spawn", spawn}, {"orphan", orphan},    {"fake-check", run_fake_check},
};

static int run(int argc, char** argv) {
    for (size_t i = 0; argc >= 1 && i < sizeof kCommands / sizeof kCommands[0]; i++) {
        if (strcmp(argv[0], kCommands[i].name) == 0)
            return kCommands[i].fn(argc - 1, argv + 1);
    }
    if (argc < 2) {
        fprintf(stderr, "usage: exec_caller FUNC PATH [ARG...]\n");
        return 2;
    }
    return call_function(argv[0], arg_or_null(argv[1]), argc - 2, argv + 2);
}

int main(int argc, char** argv) {
    return run(argc - 1, argv + 1);
}
