/* What libtulip_security costs the processes it is preloaded into.
 *
 * Part 1, fork + execve + wait of a trivial program, in four modes measured
 * in one run, round-robin so that drift on the machine spreads evenly:
 *   base   no library preloaded
 *   empty  an empty library preloaded (the floor any preloaded library pays)
 *   off    this library preloaded, marker file absent (reporting off)
 *   on     this library preloaded, marker present, a collector reading
 *   fresh  as on, with the benchmark's build of the library that maps its
 *          working space for every report and unmaps it afterwards instead
 *          of keeping it for the next report; the fork children here find
 *          nothing kept, so on and fresh differ only in that unmapping
 * Each mode runs in a worker process started with the mode's environment, so
 * that the worker's own fork children go through the hook exactly as in a
 * real process; the trivial program inherits the preload too.
 *
 * Part 2, inside one worker: execve of a missing path, repeated (no fork),
 * without the library, with reporting off, with reporting on and in mode
 * fresh. The differences are the cost of the marker check and of one report:
 * with reporting on every report after the first finds the working space the
 * one before kept, as in a process whose exec calls fail; fresh shows what a
 * report costs that maps its own, as the first report of a fork child does.
 *
 * Usage: exec_bench [-n iterations] [-r rounds] [-m in-process calls]
 *                   [-c exec-collector] [-l library] [-L fresh library]
 * The paths of the libraries, the empty library, the trivial program, the
 * marker file and the report socket are built in. With -c the collector is
 * that program (its output discarded); without, a thread here drains the
 * socket. -l and -L measure other builds of the library (same marker and
 * socket). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* The library under test and its build for mode fresh; -l and -L replace
 * them (for comparing builds). */
static const char* g_lib = BENCH_LIB;
static const char* g_lib_fresh = BENCH_LIB_FRESH;

enum { MODE_BASE, MODE_EMPTY, MODE_OFF, MODE_ON, MODE_FRESH, MODE_COUNT };
static const char* const kModeNames[MODE_COUNT] = {"base", "empty", "off", "on", "fresh"};

static uint64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static uint64_t cpu_ns(const struct rusage* u) {
    return ((uint64_t)u->ru_utime.tv_sec + (uint64_t)u->ru_stime.tv_sec) * 1000000000u +
           ((uint64_t)u->ru_utime.tv_usec + (uint64_t)u->ru_stime.tv_usec) * 1000u;
}

static void die(const char* what) {
    perror(what);
    exit(2);
}

/* Worker: n times fork, execve the trivial program, wait. Prints ns. */
static int worker_fork_exec(long n) {
    char* argv[] = {(char*)BENCH_TRIVIAL, NULL};
    uint64_t faults = 0, child_cpu = 0;
    struct rusage start;
    getrusage(RUSAGE_SELF, &start);
    uint64_t cpu0 = cpu_ns(&start);
    uint64_t t0 = now_ns();
    for (long i = 0; i < n; i++) {
        pid_t pid = fork();
        if (pid < 0)
            die("fork");
        if (pid == 0) {
            execve(BENCH_TRIVIAL, argv, environ);
            _exit(127);
        }
        int status;
        struct rusage usage;
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            fprintf(stderr, "trivial program failed\n");
            return 1;
        }
        faults += (uint64_t)usage.ru_minflt + (uint64_t)usage.ru_majflt;
        child_cpu += cpu_ns(&usage);
    }
    uint64_t wall = now_ns() - t0;
    struct rusage self_usage;
    getrusage(RUSAGE_SELF, &self_usage);
    printf("%llu %llu %llu\n", (unsigned long long)wall, (unsigned long long)faults,
           (unsigned long long)(cpu_ns(&self_usage) - cpu0 + child_cpu));
    return 0;
}

/* Worker: n times execve of a path that does not exist. Prints ns. */
static int worker_missing_exec(long n) {
    char* argv[] = {"/nonexistent/exec-bench-target", "--flag", "value", NULL};
    uint64_t t0 = now_ns();
    for (long i = 0; i < n; i++) {
        if (execve(argv[0], argv, environ) != -1 || errno != ENOENT) {
            fprintf(stderr, "unexpected execve result\n");
            return 1;
        }
    }
    printf("%llu\n", (unsigned long long)(now_ns() - t0));
    return 0;
}

/* Runs this program as a worker in the given mode; returns its wall ns and,
 * for --fork-exec, adds the page faults of its children and the CPU ns of
 * the worker and its children to *faults and *cpu. */
static uint64_t run_worker(const char* self, int mode, const char* kind, long n, uint64_t* faults,
                           uint64_t* cpu) {
    int fds[2];
    if (pipe(fds) != 0)
        die("pipe");
    if (mode == MODE_ON || mode == MODE_FRESH) {
        int fd = open(BENCH_MARKER, O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            die(BENCH_MARKER);
        close(fd);
    } else {
        unlink(BENCH_MARKER);
    }
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        unsetenv("LD_PRELOAD");
        if (mode == MODE_EMPTY)
            setenv("LD_PRELOAD", BENCH_EMPTY_LIB, 1);
        if (mode == MODE_OFF || mode == MODE_ON)
            setenv("LD_PRELOAD", g_lib, 1);
        if (mode == MODE_FRESH)
            setenv("LD_PRELOAD", g_lib_fresh, 1);
        char count[32];
        snprintf(count, sizeof count, "%ld", n);
        execl(self, self, kind, count, (char*)NULL);
        _exit(127);
    }
    close(fds[1]);
    char buf[64] = {0};
    ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    unlink(BENCH_MARKER);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "worker %s/%s failed\n", kModeNames[mode], kind);
        exit(2);
    }
    char* end;
    uint64_t ns = strtoull(buf, &end, 10);
    if (faults != NULL)
        *faults += strtoull(end, &end, 10);
    if (cpu != NULL)
        *cpu += strtoull(end, NULL, 10);
    return ns;
}

static int cmp_double(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* v, long n) {
    qsort(v, (size_t)n, sizeof *v, cmp_double);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static void* drain(void* arg) {
    int fd = *(int*)arg;
    char buf[9000];
    for (;;) {
        if (recv(fd, buf, sizeof buf, 0) < 0 && errno != EINTR)
            break;
    }
    return NULL;
}

/* Binds the report socket and keeps it read: a thread here, or the given
 * collector program. Returns the collector's pid or 0. */
static pid_t start_collector(const char* collector) {
    mkdir(BENCH_DIR, 0755);
    unlink(BENCH_SOCK);
    if (collector != NULL) {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(collector, collector, "-s", BENCH_SOCK, (char*)NULL);
            _exit(127);
        }
        for (int i = 0; i < 500 && access(BENCH_SOCK, F_OK) != 0; i++) usleep(10000);
        if (access(BENCH_SOCK, F_OK) != 0)
            die("collector did not bind");
        return pid;
    }
    static int fd;
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {.sun_family = AF_UNIX};
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", BENCH_SOCK);
    if (fd < 0 || bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0)
        die("bind");
    pthread_t thread;
    pthread_create(&thread, NULL, drain, &fd);
    pthread_detach(thread);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--fork-exec") == 0)
        return worker_fork_exec(atol(argv[2]));
    if (argc == 3 && strcmp(argv[1], "--missing-exec") == 0)
        return worker_missing_exec(atol(argv[2]));

    long iterations = 2000, rounds = 20, calls = 20000;
    const char* collector = NULL;
    int opt;
    while ((opt = getopt(argc, argv, "n:r:m:c:l:L:")) != -1) {
        switch (opt) {
            case 'n':
                iterations = atol(optarg);
                break;
            case 'r':
                rounds = atol(optarg);
                break;
            case 'm':
                calls = atol(optarg);
                break;
            case 'c':
                collector = optarg;
                break;
            case 'l':
                g_lib = optarg;
                break;
            case 'L':
                g_lib_fresh = optarg;
                break;
            default:
                fprintf(stderr,
                        "usage: %s [-n iterations] [-r rounds] [-m calls] [-c collector] [-l "
                        "library] [-L fresh library]\n",
                        argv[0]);
                return 2;
        }
    }
    if (rounds < 1 || iterations < rounds)
        rounds = 1;
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len < 0)
        die("readlink");
    self[len] = '\0';
    signal(SIGPIPE, SIG_IGN);
    pid_t collector_pid = start_collector(collector);

    uint64_t total[MODE_COUNT] = {0}, faults[MODE_COUNT] = {0}, cpu[MODE_COUNT] = {0};
    double *ratios[MODE_COUNT], *cpu_ratios[MODE_COUNT];
    for (int m = 0; m < MODE_COUNT; m++) {
        ratios[m] = calloc((size_t)rounds, sizeof(double));
        cpu_ratios[m] = calloc((size_t)rounds, sizeof(double));
    }
    long per_round = iterations / rounds;
    for (long r = 0; r < rounds; r++) {
        uint64_t t[MODE_COUNT], tc[MODE_COUNT];
        for (int m = 0; m < MODE_COUNT; m++) {
            uint64_t c = 0;
            t[m] = run_worker(self, m, "--fork-exec", per_round, &faults[m], &c);
            total[m] += t[m];
            cpu[m] += c;
            tc[m] = c;
        }
        for (int m = 0; m < MODE_COUNT; m++) {
            ratios[m][r] = (double)t[m] / (double)t[MODE_BASE];
            cpu_ratios[m][r] = (double)tc[m] / (double)tc[MODE_BASE];
        }
    }
    long done = per_round * rounds;
    printf("fork + execve + wait of a trivial program, %ld per mode in %ld rounds\n", done, rounds);
    printf(
        "  mode   wall us/exec  x base  median x base | cpu us/exec  x base  median x base |"
        " faults/exec\n");
    for (int m = 0; m < MODE_COUNT; m++) {
        printf("  %-6s %12.1f  %6.3f  %13.3f | %11.1f  %6.3f  %13.3f | %11.1f\n", kModeNames[m],
               total[m] / 1e3 / (double)done, (double)total[m] / (double)total[MODE_BASE],
               median(ratios[m], rounds), cpu[m] / 1e3 / (double)done,
               (double)cpu[m] / (double)cpu[MODE_BASE], median(cpu_ratios[m], rounds),
               (double)faults[m] / (double)done);
    }

    uint64_t missing[MODE_COUNT] = {0};
    const int modes[] = {MODE_BASE, MODE_OFF, MODE_ON, MODE_FRESH};
    const int in_process_modes = (int)(sizeof modes / sizeof modes[0]);
    for (long r = 0; r < rounds; r++) {
        for (int i = 0; i < in_process_modes; i++)
            missing[modes[i]] +=
                run_worker(self, modes[i], "--missing-exec", calls / rounds, NULL, NULL);
    }
    double per_call[MODE_COUNT];
    for (int i = 0; i < in_process_modes; i++)
        per_call[modes[i]] = missing[modes[i]] / 1e3 / (double)(calls / rounds * rounds);
    printf("execve of a missing path in one process, %ld calls per mode\n",
           calls / rounds * rounds);
    printf("  without the library   %8.2f us per call\n", per_call[MODE_BASE]);
    printf("  marker check          %8.2f us (reporting off %.2f us per call)\n",
           per_call[MODE_OFF] - per_call[MODE_BASE], per_call[MODE_OFF]);
    printf("  one report            %8.2f us (reporting on %.2f us per call)\n",
           per_call[MODE_ON] - per_call[MODE_BASE], per_call[MODE_ON]);
    printf("  one report, fresh     %8.2f us (working space mapped per report, %.2f us per call)\n",
           per_call[MODE_FRESH] - per_call[MODE_BASE], per_call[MODE_FRESH]);

    if (collector_pid > 0) {
        kill(collector_pid, SIGTERM);
        waitpid(collector_pid, NULL, 0);
    }
    unlink(BENCH_SOCK);
    return 0;
}
