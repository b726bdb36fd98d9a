// Running programs under the test build of libtulip_security and collecting
// the datagrams it sends, for the tests of the library and of its tools.
#ifndef EXEC_TEST_SUPPORT_H
#define EXEC_TEST_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/exec_collector/exec_report_decoder.h"

namespace exec_test {

// Built-in paths of this build (see tests/CMakeLists.txt).
struct Paths {
    static const char* const kTestLib;    // libtulip_security_test.so
    static const char* const kProdLib;    // libtulip_security.so
    static const char* const kFakeLib;    // the fake next exec functions
    static const char* const kCaller;     // exec_caller
    static const char* const kArgDump;    // arg_dump
    static const char* const kDir;        // directory of the test socket and marker
    static const char* const kSocket;     // report socket of the test library
    static const char* const kMarker;     // marker file of the test library
    static const char* const kCollector;  // exec-collector
};

// Holds an exclusive lock on the test directory for its lifetime: every test
// that uses the test library's socket or marker takes it, so tests run in
// parallel by ctest never see each other's datagrams.
class PathsLock {
public:
    PathsLock();
    ~PathsLock();
    PathsLock(const PathsLock&) = delete;
    PathsLock& operator=(const PathsLock&) = delete;

private:
    int fd_ = -1;
};

// Creates or removes the marker file.
void SetMarker(bool on);

// A receiver bound to the test socket, standing in for the collector.
class Sink {
public:
    Sink();
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    int fd() const { return fd_; }
    // Every datagram that arrives until none has come for quiet_ms.
    std::vector<std::string> Drain(int quiet_ms = 200);
    // The datagrams of Drain, decoded; a datagram that does not decode fails
    // the current test.
    std::vector<exec_report::Report> DrainReports(int quiet_ms = 200);

private:
    int fd_ = -1;
};

enum class Stdio {
    kPipes,        // stdin an empty pipe, stdout and stderr a pipe read back
    kDevNull,      // stdin and stdout /dev/null, stderr a pipe read back
    kPty,          // a new session with a pseudo-terminal on 0, 1 and 2
    kPtyOnStdout,  // stdin an empty pipe, stdout and stderr a pseudo-terminal
};

struct Child {
    Child(std::vector<std::string> argv_in, std::vector<std::string> env_in)
        : argv(std::move(argv_in)), env(std::move(env_in)) {}

    std::vector<std::string> argv;  // argv[0] is also the path executed
    std::vector<std::string> env;   // the whole environment
    bool preload = true;            // add LD_PRELOAD=<preload_list>
    std::string preload_list = Paths::kTestLib;
    std::string cwd;  // empty: the test's own
    Stdio stdio = Stdio::kPipes;
    bool separate_stderr = false;  // kPipes: stderr into Result::err
    // Runs in the child just before execve: system calls only. Returning
    // false ends the child with status 77 (the test then skips).
    std::function<bool()> before_exec;
};

struct Result {
    pid_t pid = -1;
    int status = -1;      // the exit status, 128 + signal, or -1
    std::string out;      // what the child wrote on stdout (and stderr)
    std::string err;      // stderr, with separate_stderr
    double seconds = 0;   // from fork to reaping
    int pty_number = -1;  // the pseudo-terminal's number, for the pty modes
};

// Forks, runs before_exec, executes argv[0] and waits for it.
Result RunChild(const Child& child);

// A plain environment for the children: PATH and LANG only.
std::vector<std::string> BaseEnv();

// Reads a /proc command line the way the library does: NULs become spaces,
// at most 3070 bytes.
std::string ProcCmdline(pid_t pid);
std::string ReadLink(const std::string& path);
std::string ReadFile(const std::string& path);

// The first number of /proc/<pid>/sched's header, -1 when unreadable.
int SchedPid(pid_t pid);

}  // namespace exec_test

#endif
