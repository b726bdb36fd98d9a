/*
 * Implements the helpers the header declares: build-time paths, a lock on the shared test
 * directory, the marker file, a datagram receiver on the test socket, a fork-and-exec runner, and
 * /proc readers. Construct PathsLock before Sink, because the lock's constructor unlinks the
 * socket path a Sink has already bound. RunChild's early setup failures return a Result with pid
 * and status still -1.
 */
#include "exec_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace exec_test {

// Each path is a macro the build supplies, so the tests need no configuration at run time.
const char* const Paths::kTestLib = EXEC_TEST_LIB;
const char* const Paths::kProdLib = EXEC_PROD_LIB;
const char* const Paths::kFakeLib = EXEC_FAKE_LIB;
const char* const Paths::kCaller = EXEC_CALLER;
const char* const Paths::kArgDump = EXEC_ARG_DUMP;
const char* const Paths::kDir = EXEC_TEST_DIR;
const char* const Paths::kSocket = EXEC_TEST_SOCK;
const char* const Paths::kMarker = EXEC_TEST_MARKER;
const char* const Paths::kCollector = EXEC_COLLECTOR;

PathsLock::PathsLock() {
    mkdir(Paths::kDir, 0755);
    // mkdir's mode is cut by the umask and is ignored when the directory already exists; chmod
    // sets 0755 either way.
    chmod(Paths::kDir, 0755);
    std::string lock = std::string(Paths::kDir) + "/lock";
    fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // If the lock file cannot be opened, the constructor goes on unlocked; otherwise flock blocks
    // until the previous holder closes its descriptor.
    if (fd_ >= 0)
        flock(fd_, LOCK_EX);
    // Leftovers from an earlier holder are removed, so each lock holder starts with no marker and
    // no socket.
    unlink(Paths::kMarker);
    unlink(Paths::kSocket);
}

PathsLock::~PathsLock() {
    // The files are unlinked before close releases the lock, so the next holder never finds this
    // test's socket or marker.
    unlink(Paths::kMarker);
    unlink(Paths::kSocket);
    if (fd_ >= 0)
        close(fd_);
}

void SetMarker(bool on) {
    if (on) {
        int fd = open(Paths::kMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    } else {
        unlink(Paths::kMarker);
    }
}

Sink::Sink() {
    unlink(Paths::kSocket);
    // A datagram socket keeps message boundaries, so each element Drain returns is exactly one
    // send.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Paths::kSocket);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "cannot bind " << Paths::kSocket << ": " << std::strerror(errno);
    }
    chmod(Paths::kSocket, 0666);  // children that change their ids still reach it
}

Sink::~Sink() {
    if (fd_ >= 0)
        close(fd_);
    unlink(Paths::kSocket);
}

std::vector<std::string> Sink::Drain(int quiet_ms) {
    std::vector<std::string> got;
    // Static, so the 64 KiB buffer stays off the stack; it is shared by every Sink and every call.
    static char buf[65536];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // The timeout restarts for each datagram: with quiet_ms 200 and a datagram every 100 ms,
        // the loop runs until the sender stops.
        if (poll(&p, 1, quiet_ms) <= 0)
            break;
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0)
            break;
        got.emplace_back(buf, static_cast<size_t>(n));
    }
    return got;
}

std::vector<exec_report::Report> Sink::DrainReports(int quiet_ms) {
    std::vector<exec_report::Report> reports;
    for (const std::string& d : Drain(quiet_ms)) {
        exec_report::Report r;
        std::string error;
        if (exec_report::Decode(reinterpret_cast<const uint8_t*>(d.data()), d.size(), &r, &error)) {
            reports.push_back(std::move(r));
        } else {
            ADD_FAILURE() << "datagram of " << d.size() << " bytes does not decode: " << error;
        }
    }
    return reports;
}

std::vector<std::string> BaseEnv() {
    return {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C"};
}

namespace {

// The pointers point into v's strings, so v must outlive the result and stay unchanged; the
// trailing null ends the array as execve requires.
std::vector<char*> CStrings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (std::string& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void ReadAll(int fd, std::string* out) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out->append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // end of file, or EIO once a pseudo-terminal's last user is gone
        }
    }
}

// Reads two descriptors to their ends, whichever has data first.
void ReadBoth(int fd1, std::string* out1, int fd2, std::string* out2) {
    pollfd fds[2] = {{fd1, POLLIN, 0}, {fd2, POLLIN, 0}};
    std::string* outs[2] = {out1, out2};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        // A timeout of -1 blocks until either descriptor has data or a hang-up.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            // Descriptors already at their end are set to -1, which poll ignores; a hang-up makes
            // read return 0 or fail, which drops that side.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                outs[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
}

}  // namespace

Result RunChild(const Child& child) {
    Result result;
    // The copies own the strings that cargv and cenv point into until execve.
    std::vector<std::string> argv = child.argv;
    std::vector<std::string> env = child.env;
    if (child.preload)
        env.push_back("LD_PRELOAD=" + child.preload_list);
    std::vector<char*> cargv = CStrings(argv);
    std::vector<char*> cenv = CStrings(env);

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    int master = -1, slave = -1;
    if (pipe2(in_pipe, O_CLOEXEC) != 0)
        return result;
    bool pty = child.stdio == Stdio::kPty || child.stdio == Stdio::kPtyOnStdout;
    if (pty) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return result;
        // The master and slave stay out of the executed program; dup2's copies on 0 to 2 do not
        // carry FD_CLOEXEC.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        int number = -1;
        // TIOCGPTN yields n for /dev/pts/n.
        if (ioctl(master, TIOCGPTN, &number) == 0)
            result.pty_number = number;
    } else if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    if (child.separate_stderr && pipe2(err_pipe, O_CLOEXEC) != 0)
        return result;
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        switch (child.stdio) {
            case Stdio::kPipes:
                dup2(in_pipe[0], 0);
                dup2(out_pipe[1], 1);
                // Without separate_stderr, descriptors 1 and 2 share one pipe, so both streams
                // arrive interleaved in out.
                dup2(child.separate_stderr ? err_pipe[1] : out_pipe[1], 2);
                break;
            case Stdio::kDevNull:
                dup2(null_fd, 0);
                dup2(null_fd, 1);
                dup2(out_pipe[1], 2);
                break;
            case Stdio::kPty:
                // setsid leaves the child with no controlling terminal, which TIOCSCTTY needs
                // before it can make the slave one.
                setsid();
                ioctl(slave, TIOCSCTTY, 0);
                dup2(slave, 0);
                dup2(slave, 1);
                dup2(slave, 2);
                break;
            case Stdio::kPtyOnStdout:
                setsid();
                ioctl(slave, TIOCSCTTY, 0);
                dup2(in_pipe[0], 0);
                dup2(slave, 1);
                dup2(slave, 2);
                break;
        }
        if (!child.cwd.empty() && chdir(child.cwd.c_str()) != 0)
            _exit(126);
        if (child.before_exec && !child.before_exec())
            _exit(77);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    // Closing the write end right away gives the child's stdin an immediate end of file.
    close(in_pipe[0]);
    close(in_pipe[1]);
    if (null_fd >= 0)
        close(null_fd);
    int read_fd = pty ? master : out_pipe[0];
    if (pty) {
        // The parent's copies of the write sides must be closed, or reading would never see end of
        // file or EIO.
        close(slave);
    } else {
        close(out_pipe[1]);
    }
    if (err_pipe[1] >= 0)
        close(err_pipe[1]);
    if (pid > 0 && err_pipe[0] >= 0) {
        ReadBoth(read_fd, &result.out, err_pipe[0], &result.err);
    } else if (pid > 0) {
        ReadAll(read_fd, &result.out);
    }
    close(read_fd);
    if (err_pipe[0] >= 0)
        close(err_pipe[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        // A child killed by SIGKILL (9) gives 137.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.pid = pid;
    // The time covers reading the output as well, from before fork until after waitpid.
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

std::string ReadFile(const std::string& path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    ReadAll(fd, &out);
    close(fd);
    return out;
}

std::string ProcCmdline(pid_t pid) {
    std::string s = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    // The cut happens before NULs become spaces: "ls\0-l\0" gives "ls -l " with a trailing space.
    if (s.size() > 3070)
        s.resize(3070);
    for (char& c : s) {
        if (c == '\0')
            c = ' ';
    }
    return s;
}

std::string ReadLink(const std::string& path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    // readlink adds no terminator, so the returned length bounds the string; targets longer than
    // 4096 bytes come back cut.
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

int SchedPid(pid_t pid) {
    std::string s = ReadFile("/proc/" + std::to_string(pid) + "/sched");
    size_t line_end = s.find('\n');
    // The backward search from the first newline takes the last '(' on the header line; a header
    // "prog (1234, #threads: 1)" yields 1234 through atoi.
    size_t open = s.rfind('(', line_end);
    if (s.empty() || open == std::string::npos)
        return -1;
    return std::atoi(s.c_str() + open + 1);
}

}  // namespace exec_test
