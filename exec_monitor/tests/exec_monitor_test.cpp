// libtulip_security under test: real programs run with the test build
// preloaded, real datagrams on the test build's socket, decoded by the
// collector's decoder and compared field by field.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/exec_collector/exec_report_decoder.h"
#include "exec_test_support.h"

namespace {

using exec_report::Report;
using exec_test::Child;
using exec_test::Paths;
using exec_test::Result;
using exec_test::RunChild;
using exec_test::Sink;
using exec_test::Stdio;

// kArgDump is the program every successful exec lands in; the tests read its output as "argc N",
// one "[i] arg" line per argument and an "env" line (see ExpectedDump). kCaller is started with an
// exec function's name and its arguments and makes that call itself.
const std::string kArgDump = Paths::kArgDump;
const std::string kCaller = Paths::kCaller;
// Separator placed after every argument in the report's argument text; ArgText and every literal
// expected text depend on it.
const std::string kSplit = "~!@";

// Everything before the last slash: "/a/b/c" gives "/a/b". Without a slash, rfind gives npos and
// the whole string comes back.
std::string Dirname(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// Everything after the last slash: "/a/b/c" gives "c". Without a slash, npos + 1 wraps to 0 and
// the whole string comes back.
std::string Basename(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The argument text as the library builds it, written here from its rule:
// each non-empty argument, cut so that the text before its separator stays
// within 2044 bytes, followed by "~!@"; arguments that no longer fit go.
std::string ArgText(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) {
        // Worked example for {"x", 1000×a, 1000×b, 1000×c}: "x~!@" is 4 bytes, then 1007 and 2010
        // after a and b. That leaves 2044 - 2010 = 34 bytes of c, and the text ends at 2047.
        if (text.size() >= 2044)
            break;
        // The room is always at least 1 here, because the check above has already stopped the loop
        // at 2044. So part is empty only for an empty argument.
        std::string part = a.substr(0, 2044 - text.size());
        // An empty argument adds neither text nor separator, so {"", "x", "", "y"} gives
        // "x~!@y~!@".
        if (part.empty())
            continue;
        text += part + kSplit;
    }
    return text;
}

// The caller's argv: its own path, the exec function to call, the path handed to that function,
// then the argv the function receives.
std::vector<std::string> CallerArgs(const std::string& fn, const std::string& path,
                                    const std::vector<std::string>& args) {
    std::vector<std::string> v = {kCaller, fn, path};
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

// The environment of a caller whose PATH finds arg_dump.
std::vector<std::string> CallerEnv() {
    // arg_dump's directory comes first, so execvp and execlp can find it by basename. The caller's
    // environment holds only these two entries.
    return {"PATH=" + Dirname(kArgDump) + ":/usr/bin:/bin", "LANG=C"};
}

// What a child of this test process reports about its parent and grandparent.
struct Family {
    // Default member initializers run when a Family is built, so the values are this process's
    // pid, its parent and its command lines at that moment. They describe a direct child's parent
    // and grandparent.
    pid_t parent = getpid();
    std::string parent_cmdline = exec_test::ProcCmdline(getpid());
    pid_t grandparent = getppid();
    // Cut to 511 bytes, which is where the report's grandparent executable field is expected to
    // end.
    std::string grandparent_exe =
        exec_test::ReadLink("/proc/" + std::to_string(getppid()) + "/exe").substr(0, 511);
    std::string grandparent_cmdline = exec_test::ProcCmdline(getppid());
};

// Whether /proc/<pid>/sched names the pid itself here, as in the initial pid
// namespace; -1 when the kernel has no sched files.
int SchedMode() {
    // SchedPid reads the pid printed in /proc/<pid>/sched. It is compared with getpid() to tell
    // whether this process sees the same numbering as the kernel prints.
    int own = exec_test::SchedPid(getpid());
    return own == -1 ? -1 : own == getpid() ? 1 : 0;
}

// With mode 1 the host pid must equal the visible pid, and with mode -1 the library must report
// -1. With mode 0 the test cannot know the host number, so nothing is checked.
void ExpectHostPid(int32_t host, pid_t pid) {
    int mode = SchedMode();
    if (mode == 1) {
        EXPECT_EQ(host, pid);
    } else if (mode == -1) {
        EXPECT_EQ(host, -1);
    }
}

size_t ExpectedLength(const Report& r) {
    // Terminal field size: kind 1 costs 2 bytes plus the device name, so "/dev/null" adds 11. Kind
    // 2 costs 5 bytes, and any other kind costs 1.
    size_t tty = r.tty_kind == 1 ? 2 + r.tty_name.size() : r.tty_kind == 2 ? 5 : 1;
    return 126 + r.cmd.size() + r.args.size() + r.user.size() + r.parent_cmdline.size() +
           r.cwd.size() + r.grandparent_exe.size() + r.grandparent_cmdline.size() + tty;
}

// The fields every report of a direct child of this test process carries.
void ExpectChildReport(const Report& r, const Result& run, const std::string& cwd, time_t t0,
                       time_t t1) {
    // Built at check time, so this is valid only for reports whose parent is this test process and
    // whose grandparent is this process's parent.
    Family family;
    EXPECT_EQ(r.proto_type, 0);
    EXPECT_EQ(r.proto_version, 6);
    // data_len must match the sum of the fixed part and every variable string actually decoded, so
    // a stray or missing byte in any field shows up here.
    EXPECT_EQ(r.data_len, ExpectedLength(r));
    EXPECT_EQ(r.cmd_type, 2);
    EXPECT_EQ(r.user, "(unknown)");
    EXPECT_EQ(r.oa_name, "(unknown OA name)");
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.uid, getuid());
    EXPECT_EQ(r.euid, geteuid());
    EXPECT_EQ(r.gid, getgid());
    EXPECT_EQ(r.egid, getegid());
    EXPECT_EQ(r.pid, run.pid);
    EXPECT_EQ(r.ppid, family.parent);
    EXPECT_EQ(r.parent_cmdline, family.parent_cmdline);
    EXPECT_EQ(r.cwd, cwd);
    EXPECT_EQ(r.cmd_num, 0u);
    // t0 and t1 bracket the whole run in whole seconds. time_sec is truncated to seconds, so the
    // report time must fall inside that window.
    EXPECT_GE(r.time_sec, static_cast<uint32_t>(t0));
    EXPECT_LE(r.time_sec, static_cast<uint32_t>(t1));
    EXPECT_LT(r.time_usec, 1000000u);
    // The start time is taken no earlier than t0 and no later than the report itself.
    EXPECT_GE(r.shell_start_time, static_cast<uint32_t>(t0));
    EXPECT_LE(r.shell_start_time, r.time_sec);
    EXPECT_EQ(r.fixed_block, exec_report::kFixedBlock);
    // The host numbers are checked for the process, its parent and its grandparent alike through
    // the same mode rule.
    ExpectHostPid(r.host_pid, run.pid);
    ExpectHostPid(r.host_ppid, family.parent);
    EXPECT_EQ(r.grandparent_pid, family.grandparent);
    ExpectHostPid(r.host_grandparent_pid, family.grandparent);
    EXPECT_EQ(r.grandparent_exe, family.grandparent_exe);
    EXPECT_EQ(r.grandparent_cmdline, family.grandparent_cmdline);
}

// Expected arg_dump output. For {"a","b"} with env "(none)" this gives "argc 2\n[0] a\n[1] b\nenv
// (none)\n".
std::string ExpectedDump(const std::vector<std::string>& args, const std::string& env) {
    std::string out = "argc " + std::to_string(args.size()) + "\n";
    for (size_t i = 0; i < args.size(); i++) out += "[" + std::to_string(i) + "] " + args[i] + "\n";
    return out + "env " + env + "\n";
}

class ExecMonitorTest : public ::testing::Test {
protected:
    // Every test of this fixture holds a PathsLock for its whole run. The library tests at the end
    // do not derive from the fixture.
    exec_test::PathsLock lock_;
};

// --- Each of the six functions -------------------------------------------

class EachFunctionTest : public ExecMonitorTest,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(EachFunctionTest, ReportsOnceWithEveryFieldAndExecutes) {
    const std::string fn = GetParam();
    // The p-variants get only the basename, so the PATH search from CallerEnv is exercised. The
    // report must carry the path exactly as passed, not the resolved one.
    bool by_name = fn == "execvp" || fn == "execlp";
    const std::string path = by_name ? Basename(kArgDump) : kArgDump;
    // A space and raw high bytes must reach both arg_dump and the report unchanged.
    const std::vector<std::string> args = {"arg_dump", "alpha", "be ta", "\xff\xfe-bytes",
                                           "\xc3\xbcn\xc3\xaf"};
    // A working directory containing a space checks that cwd is reported verbatim.
    const std::string cwd = std::string(Paths::kDir) + "/cwd dir";
    std::filesystem::create_directories(cwd);

    Sink sink;
    // The Sink exists before the marker is set and the child starts, so the child's datagram has a
    // receiver. Reporting happens only with the marker set; see the test without it.
    exec_test::SetMarker(true);
    time_t t0 = time(nullptr);
    Child child(CallerArgs(fn, path, args), CallerEnv());
    child.cwd = cwd;
    Result run = RunChild(child);
    time_t t1 = time(nullptr);

    // Only execve and execle pass an environment of their own, and the caller's environment there
    // makes arg_dump print the function's name. The other four inherit CallerEnv and print
    // "(none)".
    bool own_env = fn == "execve" || fn == "execle";
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, ExpectedDump(args, own_env ? fn : "(none)"));
    std::vector<Report> reports = sink.DrainReports();
    // Exactly one datagram: the exec itself. arg_dump does not exec again.
    ASSERT_EQ(reports.size(), 1u);
    const Report& r = reports[0];
    EXPECT_EQ(r.cmd, path);
    EXPECT_EQ(r.args, "arg_dump~!@alpha~!@be ta~!@\xff\xfe-bytes~!@\xc3\xbcn\xc3\xaf~!@");
    // The child's default stdio yields kind 3, the same kind Stdio::kPipes gives in the terminal
    // test.
    EXPECT_EQ(r.tty_kind, 3);
    ExpectChildReport(r, run, cwd, t0, t1);
}

INSTANTIATE_TEST_SUITE_P(SixFunctions, EachFunctionTest,
                         ::testing::Values("execv", "execvp", "execve", "execl", "execle",
                                           "execlp"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Names each instance after its function, such as
                             // SixFunctions/EachFunctionTest.ReportsOnceWithEveryFieldAndExecutes/execv.
                             return std::string(info.param);
                         });

// --- Reporting off and receivers that do not receive -----------------------

TEST_F(ExecMonitorTest, WithoutMarkerNoDatagramAndTheSameExec) {
    // A receiver is bound, but the marker is off. Each function runs once with the library
    // preloaded and once without, and status and output must match.
    const std::vector<std::string> args = {"arg_dump", "x", "y"};
    Sink sink;
    exec_test::SetMarker(false);
    for (const char* fn : {"execv", "execvp", "execve", "execl", "execle", "execlp"}) {
        Child child(CallerArgs(fn, kArgDump, args), CallerEnv());
        Result with = RunChild(child);
        // The second run is the baseline without the library.
        child.preload = false;
        Result without = RunChild(child);
        EXPECT_EQ(with.status, 0) << fn;
        EXPECT_EQ(with.status, without.status) << fn;
        EXPECT_EQ(with.out, without.out) << fn;
    }
    // Drain returns raw datagrams, so even an undecodable one would make this fail.
    EXPECT_TRUE(sink.Drain().empty());
}

// No Sink here, so nothing is bound at the socket path. The exec must still succeed, and the
// 5-second bound shows the library does not wait for a receiver.
TEST_F(ExecMonitorTest, NobodyBoundExecSucceedsAtOnce) {
    exec_test::SetMarker(true);
    const std::vector<std::string> args = {"arg_dump", "unheard"};
    Result run = RunChild(Child(CallerArgs("execv", kArgDump, args), CallerEnv()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ExpectedDump(args, "(none)"));
    EXPECT_LT(run.seconds, 5.0);

    // A socket file whose owner is gone: the send is refused, the exec goes on.
    { Sink gone; }
    // The scoped Sink above is created and destroyed first, and this bind must then find the path
    // free. Closing the socket leaves its file behind with no reader, so a datagram sent to it is
    // refused.
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Paths::kSocket);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    run = RunChild(Child(CallerArgs("execv", kArgDump, args), CallerEnv()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ExpectedDump(args, "(none)"));
}

TEST_F(ExecMonitorTest, ReceiverThatNeverReadsDoesNotDelayTheExec) {
    Sink sink;
    exec_test::SetMarker(true);
    // Fill the receiver's queue until it refuses more.
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Paths::kSocket);
    // Non-blocking, so sendto fails with EAGAIN once the receiver's queue is full instead of
    // blocking. The 100000 cap keeps the loop finite.
    std::string filler(4000, 'f');
    int sent = 0;
    while (sendto(fd, filler.data(), filler.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                  sizeof addr) > 0 &&
           sent < 100000) {
        sent++;
    }
    // Shows the loop ended because the queue was full.
    EXPECT_EQ(errno, EAGAIN);
    close(fd);

    // With the queue full, the library's send cannot be delivered. Both a vector and a list
    // function must still exec at once.
    const std::vector<std::string> args = {"arg_dump", "queue", "full"};
    for (const char* fn : {"execv", "execl"}) {
        Result run = RunChild(Child(CallerArgs(fn, kArgDump, args), CallerEnv()));
        EXPECT_EQ(run.status, 0) << fn;
        EXPECT_EQ(run.out, ExpectedDump(args, "(none)")) << fn;
        EXPECT_LT(run.seconds, 5.0) << fn;
    }
}

// --- Shells ----------------------------------------------------------------

TEST_F(ExecMonitorTest, ExecsFromBashAreNotReported) {
    Sink sink;
    exec_test::SetMarker(true);
    // An empty /proc/self/exe link means /proc cannot be read here. Either that or a missing bash
    // skips the test.
    if (exec_test::ReadLink("/proc/self/exe").empty() || access("/usr/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/bash";
    // A single command is executed by bash itself; a list forks first.
    Result run = RunChild(Child({"/usr/bin/bash", "-c", kArgDump + " one"}, CallerEnv()));
    // bash passes the command path as argv[0], so arg_dump prints the full path, not "arg_dump".
    EXPECT_EQ(run.out, ExpectedDump({kArgDump, "one"}, "(none)"));
    run = RunChild(
        Child({"/usr/bin/bash", "-c", kArgDump + " two; " + kArgDump + " three"}, CallerEnv()));
    EXPECT_EQ(run.status, 0);
    // Neither the direct exec by bash nor the exec from its forked child produced a datagram.
    EXPECT_TRUE(sink.Drain().empty());

    // The same command from a program that is not a shell is reported.
    run = RunChild(Child({"/usr/bin/env", kArgDump, "four"}, CallerEnv()));
    // env is not a shell, so its exec of arg_dump gives exactly one report.
    EXPECT_EQ(run.status, 0);
    std::vector<Report> reports = sink.DrainReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].cmd, kArgDump);
}

// Programs whose executable path begins with /bin/sh or /bin/bash, in a root
// directory of their own (/bin is a link to /usr/bin on this system).
TEST_F(ExecMonitorTest, ExecutablesUnderBinShAndBinBashPrefixesAreNotReported) {
    // chroot, mounts and unshare need root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for chroot and mounts";
    namespace fs = std::filesystem;
    const std::string root = std::string(Paths::kDir) + "/root";
    fs::remove_all(root);
    std::string interp, libc;
    // The last readable candidate wins. The loader is copied to the same absolute path inside the
    // root, since executables name their interpreter by absolute path.
    for (const char* candidate : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1"}) {
        if (access(candidate, R_OK) == 0)
            interp = candidate;
    }
    for (const char* candidate :
         {"/lib/x86_64-linux-gnu/libc.so.6", "/lib/aarch64-linux-gnu/libc.so.6"}) {
        if (access(candidate, R_OK) == 0)
            libc = candidate;
    }
    // Without both files the copied caller could not start inside the root.
    if (interp.empty() || libc.empty())
        GTEST_SKIP() << "unknown dynamic linker layout";
    fs::create_directories(root + "/bin");
    fs::create_directories(root + "/lib");
    fs::create_directories(root + "/proc");
    fs::create_directories(root + Dirname(interp));
    fs::create_directories(root + Paths::kDir);
    fs::copy_file(interp, root + interp);
    // libc goes to /lib/libc.so.6, where LD_LIBRARY_PATH=/lib in the child's environment finds it.
    fs::copy_file(libc, root + "/lib/libc.so.6");
    fs::copy_file(Paths::kTestLib, root + "/lib/libtulip_security_test.so");
    // The same caller binary under four names. Only the path inside the root differs between them.
    const char* names[] = {"sh-probe", "shasum-like", "bash-probe", "caller"};
    for (const char* name : names) fs::copy_file(kCaller, root + "/bin/" + name);

    Sink sink;
    exec_test::SetMarker(true);
    for (const char* name : names) {
        // The exec target does not exist, so the caller's exec fails and it exits with 100 in
        // every case. Whether a report was sent is all that differs.
        Child child({root + "/bin/" + name, "execv", "/nonexistent", "x"},
                    {"LD_LIBRARY_PATH=/lib", "LD_PRELOAD=/lib/libtulip_security_test.so"});
        // The preload is given in the environment as a path inside the root, so RunChild must not
        // add its own.
        child.preload = false;
        std::string bin = std::string("/bin/") + name;
        // Runs in the child before the caller is executed. A false return shows up as status 77,
        // which the test takes as missing namespaces.
        child.before_exec = [&root, bin]() {
            // The caller runs as /bin/<name> inside root, with /proc and the
            // test directory (socket, marker) mounted there.
            if (unshare(CLONE_NEWNS) != 0)
                return false;
            // Making all mounts private keeps the proc and bind mounts below from propagating back
            // to the host's namespace.
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return false;
            if (mount("proc", (root + "/proc").c_str(), "proc", 0, nullptr) != 0)
                return false;
            std::string dir = root + Paths::kDir;
            // Bound at the same path inside the root, so the socket and marker paths the test
            // library uses still resolve after chroot.
            if (mount(Paths::kDir, dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return false;
            return chroot(root.c_str()) == 0 && chdir("/") == 0;
        };
        // After chroot the caller lives at /bin/<name>, so the path executed and reported as
        // argv[0] is the one inside the new root.
        child.argv[0] = bin;
        Result run = RunChild(child);
        if (run.status == 77)
            GTEST_SKIP() << "mount namespaces are not available";
        EXPECT_EQ(run.status, 100) << name << ": " << run.out;
        std::vector<Report> reports = sink.DrainReports();
        // rfind("sh", 0) == 0 is a prefix test, so both "sh-probe" and "shasum-like" are expected
        // to be excluded, as is "bash-probe". Only "caller" is reported.
        bool excluded = std::string(name).rfind("sh", 0) == 0 || std::string(name) == "bash-probe";
        EXPECT_EQ(reports.size(), excluded ? 0u : 1u) << name;
    }
    fs::remove_all(root);
}

// --- Argument lists -----------------------------------------------------------

std::vector<std::string> ManyArgs(int count) {
    // The argv the caller's execl-2000 and execle-3000 modes are expected to build: "many", then
    // one name per index.
    std::vector<std::string> v = {"many"};
    for (int i = 0; i < count; i++) {
        char buf[8];
        // A letter that advances every 1000 indices, then three digits. Index 5 gives "a005" and
        // index 1234 gives "b234". Each name is 4 bytes and fits in buf with its terminator.
        std::snprintf(buf, sizeof buf, "%c%03d", 'a' + i / 1000, i % 1000);
        v.push_back(buf);
    }
    return v;
}

TEST_F(ExecMonitorTest, ExeclWith2000ArgumentsExecutesThemAll) {
    Sink sink;
    exec_test::SetMarker(true);
    // The caller builds the 2000 arguments itself and passes them to execl with kArgDump as the
    // path.
    Result run = RunChild(Child({kCaller, "execl-2000", kArgDump}, CallerEnv()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ExpectedDump(ManyArgs(2000), "(none)"));
    std::vector<Report> reports = sink.DrainReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].cmd, kArgDump);
    // Each name adds 7 bytes with its separator, and "many~!@" is 7. After "many" and 291 names
    // the text is exactly 7 + 7·291 = 2044 bytes, so the loop stops there.
    EXPECT_EQ(reports[0].args, ArgText(ManyArgs(2000)));
    EXPECT_LE(reports[0].args.size(), 2047u);
}

TEST_F(ExecMonitorTest, ExecleWith3000ArgumentsExecutesThemAllWithItsEnvironment) {
    // With the marker off no report is made. The check is that a 3000-argument execle still hands
    // over every argument and its own environment, which arg_dump prints as "execle-3000".
    exec_test::SetMarker(false);
    Result run = RunChild(Child({kCaller, "execle-3000", kArgDump}, CallerEnv()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ExpectedDump(ManyArgs(3000), "execle-3000"));
}

TEST_F(ExecMonitorTest, ArgumentTextIsCutAt2047Bytes) {
    Sink sink;
    exec_test::SetMarker(true);
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    const std::string a(1000, 'a'), b(1000, 'b'), c(1000, 'c');
    // Second case: the 5000-byte argument is cut to 2044 and "after" finds no room. Third case:
    // 2041 + 3 = 2044, so "dropped" finds none either.
    const Case cases[] = {
        {{"x", a, b, c}, "x~!@" + a + "~!@" + b + "~!@" + c.substr(0, 34) + "~!@"},
        {{std::string(5000, 'z'), "after"}, std::string(2044, 'z') + "~!@"},
        {{std::string(2041, 'y'), "dropped"}, std::string(2041, 'y') + "~!@"},
        {{"", "x", "", "y"}, "x~!@y~!@"},
        {{"a", "b", "c"}, "a~!@b~!@c~!@"},
    };
    for (const Case& k : cases) {
        // A nonexistent target makes the exec fail with status 100 after the report is sent.
        Result run = RunChild(Child(CallerArgs("execv", "/nonexistent/cut", k.args), CallerEnv()));
        EXPECT_EQ(run.status, 100);
        std::vector<Report> reports = sink.DrainReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].args, k.text);
        // Checks both the literal text and the text ArgText builds, so the two stay in agreement.
        EXPECT_EQ(reports[0].args, ArgText(k.args));
        EXPECT_LE(reports[0].args.size(), 2047u);
    }
}

// --- The 8192-byte limit --------------------------------------------------------

TEST_F(ExecMonitorTest, DatagramOf8192BytesOrMoreIsNotSent) {
    Sink sink;
    exec_test::SetMarker(true);
    // "/nonexistent/" is 13 bytes, so the path is exactly len bytes long.
    auto run_with_path = [&](size_t len) {
        std::string path = "/nonexistent/" + std::string(len - 13, 'p');
        return RunChild(Child(CallerArgs("execv", path, {"x"}), CallerEnv()));
    };
    Result first = run_with_path(100);
    std::vector<std::string> got = sink.Drain();
    ASSERT_EQ(got.size(), 1u);
    // Only the path differs between runs. The datagram size minus the path length is therefore the
    // same for every call below.
    const size_t base = got[0].size() - 100;

    // A path of 8191 - base bytes makes a datagram of exactly 8191 bytes, which is still sent.
    Result fits = run_with_path(8191 - base);
    // Every path from here on is far longer than the kernel accepts, so the exec fails with
    // ENAMETOOLONG whether or not a report was sent.
    EXPECT_EQ(fits.out, "returned -1 errno " + std::to_string(ENAMETOOLONG) + "\n");
    got = sink.Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 8191u);

    // One byte more gives an 8192-byte datagram, which is not sent, while the exec's result stays
    // the same.
    Result over = run_with_path(8192 - base);
    EXPECT_EQ(over.out, fits.out);
    EXPECT_TRUE(sink.Drain().empty());

    // A 100000-byte path must be refused just as quietly.
    Result huge = run_with_path(100000);
    EXPECT_EQ(huge.out, fits.out);
    EXPECT_TRUE(sink.Drain().empty());
}

// --- Terminals --------------------------------------------------------------------

TEST_F(ExecMonitorTest, TerminalKinds) {
    Sink sink;
    exec_test::SetMarker(true);
    Child child(CallerArgs("execv", kArgDump, {"arg_dump"}), CallerEnv());

    // With a pty as stdio the report names the terminal by its number, kind 2.
    child.stdio = Stdio::kPty;
    Result run = RunChild(child);
    EXPECT_EQ(run.status, 0);
    std::vector<Report> reports = sink.DrainReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].tty_kind, 2);
    EXPECT_EQ(reports[0].tty_id, static_cast<uint32_t>(run.pty_number));

    // A pty on stdout alone still yields kind 2 with that pty's number.
    child.stdio = Stdio::kPtyOnStdout;
    run = RunChild(child);
    reports = sink.DrainReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].tty_kind, 2);
    EXPECT_EQ(reports[0].tty_id, static_cast<uint32_t>(run.pty_number));

    // Not a terminal, but a device under /dev/: its name.
    child.stdio = Stdio::kDevNull;
    // The dump's output is not collected from /dev/null, so only the status is checked.
    run = RunChild(child);
    EXPECT_EQ(run.status, 0);
    reports = sink.DrainReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].tty_kind, 1);
    // ExpectedLength charges this kind 2 + 9 bytes for "/dev/null".
    EXPECT_EQ(reports[0].tty_name, "/dev/null");

    child.stdio = Stdio::kPipes;
    run = RunChild(child);
    reports = sink.DrainReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].tty_kind, 3);
    // Kind 3 occupies a single byte, which the length check confirms.
    EXPECT_EQ(reports[0].data_len, ExpectedLength(reports[0]));
}

// --- Parents and grandparents ---------------------------------------------------------

TEST_F(ExecMonitorTest, LongParentCommandLineIsCutAt3070Bytes) {
    Sink sink;
    exec_test::SetMarker(true);
    const std::string pad(5000, 'q');
    // The caller's spawn mode forks. Its child runs the command after "--", so the reporter's
    // parent is the spawn caller and its grandparent is this test process.
    Result run =
        RunChild(Child({kCaller, "spawn", pad, "--", "execv", "/nonexistent/x", "x"}, CallerEnv()));
    EXPECT_EQ(run.status, 100);
    std::vector<Report> reports = sink.DrainReports();
    ASSERT_EQ(reports.size(), 1u);
    const Report& r = reports[0];
    // The parent command line as the report gives it: every word followed by a blank. With the
    // 5000-byte pad, the 3070-byte cut falls inside the pad.
    std::string spawn_cmdline = kCaller + " spawn " + pad + " -- execv /nonexistent/x x ";
    EXPECT_EQ(r.parent_cmdline, spawn_cmdline.substr(0, 3070));
    EXPECT_EQ(r.ppid, run.pid);
    EXPECT_EQ(r.grandparent_pid, getpid());
    // The grandparent here is this test process, so its own executable and command line are the
    // reference.
    EXPECT_EQ(r.grandparent_exe, exec_test::ReadLink("/proc/self/exe").substr(0, 511));
    EXPECT_EQ(r.grandparent_cmdline, exec_test::ProcCmdline(getpid()));
    ExpectHostPid(r.host_grandparent_pid, getpid());
}

// Command names chosen to shift a blank-split /proc/<pid>/stat and to forge
// the number read from /proc/<pid>/sched. The reporting process runs in a
// pid namespace of its own, so the library reads the sched files.
TEST_F(ExecMonitorTest, HostileParentNamesDoNotShiftOrForgeProcessIds) {
    // unshare of mount and pid namespaces needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for namespaces";
    Sink sink;
    exec_test::SetMarker(true);
    // Both names put ") " or a newline and digits into the command name, so a reader that splits
    // stat on blanks or parses sched loosely would pick up 9, 55, 66 or 77.
    for (const char* comm : {"x) Z 9 (77", "(55\n- (66"}) {
        // The caller's first child is pid 1 of the new namespace and mounts
        // its /proc; it takes the hostile name and forks the reporter, pid 2.
        Child child({kCaller, "spawn", "--", "spawn", "-mountproc", "-comm", comm, "--", "execv",
                     "/nonexistent/x", "x"},
                    CallerEnv());
        // Runs in the child before the caller starts. After unshare(CLONE_NEWPID), only that
        // process's children enter the new pid namespace.
        child.before_exec = []() {
            return unshare(CLONE_NEWNS | CLONE_NEWPID) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        };
        Result run = RunChild(child);
        if (run.status == 77)
            GTEST_SKIP() << "namespaces are not available";
        EXPECT_EQ(run.status, 100) << run.out;
        std::vector<Report> reports = sink.DrainReports();
        ASSERT_EQ(reports.size(), 1u) << comm;
        const Report& r = reports[0];
        EXPECT_EQ(r.pid, 2);
        EXPECT_EQ(r.ppid, 1);
        // The kernel reports a parent outside the caller's pid namespace as 0, so the library has
        // no grandparent to read.
        EXPECT_EQ(r.grandparent_pid, 0) << comm;  // the parent's parent is outside
        EXPECT_EQ(r.host_grandparent_pid, -1);
        EXPECT_EQ(r.grandparent_exe, "");
        EXPECT_EQ(r.grandparent_cmdline, "");
        // The kernel prints either the pid in the namespace of /proc (1) or
        // the one of the initial namespace; never a number from the name.
        EXPECT_GT(r.host_ppid, 0) << comm;
        EXPECT_NE(r.host_ppid, 77);
        EXPECT_NE(r.host_ppid, 55);
        EXPECT_NE(r.host_ppid, 66);
        // No host number may come from a digit in the hostile name.
        for (int forged : {9, 55, 66, 77}) {
            EXPECT_NE(r.host_pid, forged);
            EXPECT_NE(r.host_ppid, forged);
        }
        EXPECT_GT(r.host_pid, 0);
    }
}

TEST_F(ExecMonitorTest, ParentThatCannotBeReadIsUnknown) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for mounts";
    Sink sink;
    exec_test::SetMarker(true);
    // /proc shows each user only their own processes, and the caller runs as
    // another user than its parent.
    Child child(CallerArgs("execv", "/nonexistent/x", {"x"}), CallerEnv());
    child.cwd = "/";
    // hidepid=2 hides other users' processes from /proc. Groups are dropped and the gid set before
    // the uid, since setresgid is no longer permitted once root's uid is given up.
    child.before_exec = []() {
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("proc", "/proc", "proc", 0, "hidepid=2") == 0 && setgroups(0, nullptr) == 0 &&
               setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
    };
    Result run = RunChild(child);
    if (run.status == 77)
        GTEST_SKIP() << "mount namespaces are not available";
    // Exit 127 means the caller could not be executed at all under the new ids.
    if (run.status == 127)
        GTEST_SKIP() << "the caller cannot be executed by nobody";
    EXPECT_EQ(run.status, 100) << run.out;
    std::vector<Report> reports = sink.DrainReports();
    ASSERT_EQ(reports.size(), 1u);
    const Report& r = reports[0];
    EXPECT_EQ(r.uid, 65534u);
    EXPECT_EQ(r.euid, 65534u);
    // When the parent cannot be read, its command line is replaced by this text and every parent
    // and grandparent field is -1 or empty.
    EXPECT_EQ(r.parent_cmdline, "(unknown father process)");
    EXPECT_EQ(r.ppid, -1);
    EXPECT_EQ(r.host_ppid, -1);
    EXPECT_EQ(r.grandparent_pid, -1);
    EXPECT_EQ(r.host_grandparent_pid, -1);
    EXPECT_EQ(r.grandparent_exe, "");
    EXPECT_EQ(r.grandparent_cmdline, "");
    EXPECT_EQ(r.cwd, "/");
    EXPECT_EQ(r.data_len, ExpectedLength(r));
}

TEST_F(ExecMonitorTest, RealAndEffectiveIdsAreReportedApart) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change ids";
    Sink sink;
    exec_test::SetMarker(true);
    // The caller's ids mode sets real uid 1003, effective uid 1004, real gid 1001 and effective
    // gid 1002, in the order the checks below read them, then makes the exec.
    Child child({kCaller, "ids", "1003", "1004", "1001", "1002", "execv", "/nonexistent/x", "x"},
                CallerEnv());
    // "/" keeps the working directory reachable under the unprivileged ids.
    child.cwd = "/";
    Result run = RunChild(child);
    EXPECT_EQ(run.status, 100) << run.out;
    std::vector<Report> reports = sink.DrainReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].uid, 1003u);
    EXPECT_EQ(reports[0].euid, 1004u);
    EXPECT_EQ(reports[0].gid, 1001u);
    EXPECT_EQ(reports[0].egid, 1002u);
    // The parent's command line is public; the grandparent's executable is not.
    EXPECT_EQ(reports[0].parent_cmdline, exec_test::ProcCmdline(getpid()));
    // Reading /proc/<pid>/exe of another user's process is refused, while /proc/<pid>/cmdline is
    // readable by everyone.
    EXPECT_EQ(reports[0].grandparent_exe, "");
    EXPECT_EQ(reports[0].grandparent_cmdline, exec_test::ProcCmdline(getppid()));
}

TEST_F(ExecMonitorTest, CallerWhoseParentVanished) {
    Sink sink;
    exec_test::SetMarker(true);
    // As a subreaper this process adopts the caller's orphaned child instead of init, so the
    // report's parent is known.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Result run = RunChild(
        Child({kCaller, "orphan", "execv", kArgDump, "arg_dump", "orphaned"}, CallerEnv()));
    // Subreaping is switched off again before other tests run.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    // Reaps every adopted orphan left behind, so no zombie outlives the test.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ExpectedDump({"arg_dump", "orphaned"}, "(none)"));
    std::vector<Report> reports = sink.DrainReports();
    ASSERT_EQ(reports.size(), 1u);
    // The reporter's real parent has exited, so the adopting process is reported as parent.
    EXPECT_EQ(reports[0].ppid, getpid());  // adopted by this process
    EXPECT_EQ(reports[0].parent_cmdline, exec_test::ProcCmdline(getpid()));
    EXPECT_EQ(reports[0].grandparent_pid, getppid());
}

TEST_F(ExecMonitorTest, UnreadableProcMeansNoReportAndTheSameExec) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for mounts";
    Sink sink;
    exec_test::SetMarker(true);
    const std::vector<std::string> args = {"arg_dump", "no", "proc"};
    Child child(CallerArgs("execv", kArgDump, args), CallerEnv());
    // A tmpfs over /proc leaves the library nothing to read. It must then send nothing, and the
    // exec must behave as without it.
    child.before_exec = []() {
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", "/proc", "tmpfs", 0, nullptr) == 0;
    };
    Result run = RunChild(child);
    if (run.status == 77)
        GTEST_SKIP() << "mount namespaces are not available";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, ExpectedDump(args, "(none)"));
    EXPECT_TRUE(sink.Drain().empty());
}

// --- Several reports in one process -----------------------------------------------

std::string Joined(const std::vector<std::string>& argv) {
    // Matches the report's parent command line: each word followed by a blank, cut at 3070 bytes.
    std::string s;
    for (const std::string& a : argv) s += a + " ";
    return s.substr(0, 3070);
}

// A report keeps its working space for the next one in the same process: a
// short report after a long one, a vfork child's in its parent's memory, the
// parent's after it and a fork child's on its copy are each intact.
TEST_F(ExecMonitorTest, ReportsAfterFailedExecsInOneProcessAreEachIntact) {
    Sink sink;
    exec_test::SetMarker(true);
    // The first report is long, with a 300-byte path and a 1500-byte argument, so shorter later
    // reports would show stale bytes if working space were reused without being reset.
    const std::string long_path = "/nonexistent/" + std::string(300, 'c');
    // Each "then" step makes its call, which returns, and the caller moves on. The vfork step
    // makes the exec in a vfork child, and spawn forks a child whose exec succeeds.
    const std::vector<std::string> first = {"first", std::string(1500, 'L')};
    // Four calls that return, then a fork child's exec that succeeds.
    const std::vector<std::vector<std::string>> steps = {
        {"then", "execv", long_path, first[0], first[1], "--"},
        {"then", "execv", "/nonexistent/s", "s", "--"},
        {"then", "vfork", "/nonexistent/v", "v", "--"},
        {"then", "execv", "/nonexistent/again", "again", "--"},
        {"spawn", "--", "execv", kArgDump, "arg_dump", "done"},
    };
    // All steps form one argv, so a single caller process makes every call in order.
    std::vector<std::string> argv = {kCaller};
    for (const std::vector<std::string>& step : steps)
        argv.insert(argv.end(), step.begin(), step.end());
    Child child(argv, CallerEnv());
    // A fixed working directory lets both the caller's own reports and its children's be compared
    // with the same path.
    child.cwd = Paths::kDir;
    time_t t0 = time(nullptr);
    Result run = RunChild(child);
    time_t t1 = time(nullptr);
    const std::string failed = "returned -1 errno " + std::to_string(ENOENT) + "\n";
    EXPECT_EQ(run.status, 0);
    // The vfork child's failed exec is seen only as its exit status 3, between the second and the
    // third failed call.
    EXPECT_EQ(run.out, failed + failed + "vfork child status 3\n" + failed +
                           ExpectedDump({"arg_dump", "done"}, "(none)"));

    std::vector<Report> reports = sink.DrainReports();
    ASSERT_EQ(reports.size(), 5u);
    struct Expected {
        std::string cmd;
        std::vector<std::string> args;
        bool own;  // made by the caller itself, not by its vfork or fork child
    };
    // Reports arrive in call order. The vfork and fork children report with their own pid but the
    // caller as parent.
    const Expected expected[] = {
        {long_path, first, true},
        {"/nonexistent/s", {"s"}, true},
        {"/nonexistent/v", {"v"}, false},
        {"/nonexistent/again", {"again"}, true},
        {kArgDump, {"arg_dump", "done"}, false},
    };
    for (size_t i = 0; i < reports.size(); i++) {
        const Report& r = reports[i];
        SCOPED_TRACE("report " + std::to_string(i));
        EXPECT_EQ(r.cmd, expected[i].cmd);
        EXPECT_EQ(r.args, ArgText(expected[i].args));
        EXPECT_EQ(r.tty_kind, 3);
        // The caller's own reports must carry every field of a direct child of this process.
        if (expected[i].own) {
            ExpectChildReport(r, run, Paths::kDir, t0, t1);
            continue;
        }
        EXPECT_EQ(r.data_len, ExpectedLength(r));
        EXPECT_NE(r.pid, run.pid);
        EXPECT_EQ(r.ppid, run.pid);
        // The children's parent is the caller, whose command line is its whole argv.
        EXPECT_EQ(r.parent_cmdline, Joined(argv));
        EXPECT_EQ(r.cwd, Paths::kDir);
        EXPECT_EQ(r.grandparent_pid, getpid());
        EXPECT_EQ(r.grandparent_cmdline, exec_test::ProcCmdline(getpid()));
        EXPECT_EQ(r.fixed_block, exec_report::kFixedBlock);
    }
}

// Two threads report at the same moment, round after round: each report has
// a working space of its own, and no more than one is kept afterwards.
TEST_F(ExecMonitorTest, ConcurrentReportsOfThreadsAreEachIntactAndKeepNoMoreSpace) {
    // The threads mode runs two threads for the given number of rounds each and prints how many
    // reports differed from what was expected and how much its memory grew.
    exec_test::SetMarker(true);
    // Without a receiver, so that enough rounds overlap to show any growth.
    Result run = RunChild(
        Child({kCaller, "threads", "200", "/nonexistent/threads", "threads", "x"}, CallerEnv()));
    EXPECT_EQ(run.status, 0);
    // The 200 rounds run with no receiver bound.
    EXPECT_EQ(run.out, "unexpected results 0 grew 0 kB\n");

    // A second run with a receiver keeps the count at 5 rounds, so every datagram fits in the
    // queue.
    Sink sink;
    run = RunChild(
        Child({kCaller, "threads", "5", "/nonexistent/threads", "threads", "x"}, CallerEnv()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "unexpected results 0 grew 0 kB\n");

    // Five rounds of two datagrams stay within the receiver's default queue.
    std::vector<Report> reports = sink.DrainReports();
    ASSERT_EQ(reports.size(), 10u);
    int per_thread[2] = {0, 0};
    for (const Report& r : reports) {
        EXPECT_EQ(r.cmd, "/nonexistent/threads");
        EXPECT_EQ(r.data_len, ExpectedLength(r));
        EXPECT_EQ(r.pid, run.pid);
        EXPECT_EQ(r.ppid, getpid());
        EXPECT_EQ(r.fixed_block, exec_report::kFixedBlock);
        for (int t = 0; t < 2; t++) {
            // Thread t passes a third argument of 100·(t+1) 't' bytes. A report matching neither
            // thread's text would be a mixed one and counted by neither.
            if (r.args == ArgText({"threads", "x", std::string(100 * (t + 1), 't')}))
                per_thread[t]++;
        }
    }
    // Five intact reports from each thread account for all ten datagrams.
    EXPECT_EQ(per_thread[0], 5);
    EXPECT_EQ(per_thread[1], 5);
}

// --- Bad input ------------------------------------------------------------------

TEST_F(ExecMonitorTest, BadInputNeverCrashesAndTheRealExecDecides) {
    Sink sink;
    exec_test::SetMarker(true);
    struct Case {
        std::vector<std::string> argv;  // after the caller's path
        bool reported;
        std::string cmd;
    };
    // Two 10000-byte arguments check that overlong input is cut in the report, not passed beyond
    // its space.
    const std::string long_arg(10000, 'L');
    // The caller turns "-null-" into a null path and "-null-argv-" into a null argument vector, as
    // the expected argument text below treats it. With a null path and arguments, the report names
    // argv[0]. With neither, nothing is reported.
    const Case cases[] = {
        {{"execv", "-null-", "arg0", "arg1"}, true, "arg0"},
        {{"execvp", "-null-", "arg0"}, true, "arg0"},
        {{"execve", kArgDump, "-null-argv-"}, true, kArgDump},
        {{"execv", "-null-", "-null-argv-"}, false, ""},
        {{"execve", "-null-", "-null-argv-"}, false, ""},
        {{"execl", "-null-"}, false, ""},
        {{"execv", "", "x"}, true, ""},
        {{"execv", kArgDump, ""}, true, kArgDump},
        {{"execv", "/nonexistent/\xff\xc0\x80", "\xff\xc0\x80"}, true, "/nonexistent/\xff\xc0\x80"},
        {{"execv", kArgDump, "arg_dump", long_arg, long_arg}, true, kArgDump},
    };
    for (const Case& k : cases) {
        std::vector<std::string> argv = {kCaller};
        argv.insert(argv.end(), k.argv.begin(), k.argv.end());
        Child child(argv, CallerEnv());
        // Each case runs with and without the library; status and output must match, so the real
        // exec alone decides the result.
        Result with = RunChild(child);
        child.preload = false;
        Result without = RunChild(child);
        std::string what = k.argv[0] + " " + k.argv[1];
        EXPECT_EQ(with.status, without.status) << what;
        EXPECT_EQ(with.out, without.out) << what;
        EXPECT_NE(with.status, 2) << what;
        std::vector<Report> reports = sink.DrainReports();
        ASSERT_EQ(reports.size(), k.reported ? 1u : 0u) << what;
        if (!k.reported)
            continue;
        // The report's argument text is built from the arguments after the function name and path.
        std::vector<std::string> given(k.argv.begin() + 2, k.argv.end());
        // A null argument vector contributes no text.
        if (given.size() == 1 && given[0] == "-null-argv-")
            given.clear();
        EXPECT_EQ(reports[0].cmd, k.cmd) << what;
        EXPECT_EQ(reports[0].args, ArgText(given)) << what;
    }
}

TEST_F(ExecMonitorTest, NextFunctionGetsTheCallersExactArgumentsAndErrno) {
    Sink sink;
    for (bool marker : {true, false}) {
        exec_test::SetMarker(marker);
        Child child({kCaller, "fake-check"}, CallerEnv());
        // The fake library follows the test library in the preload list, so the calls the test
        // library passes on reach it. It checks the arguments and errno it receives and prints
        // "fake-check ok".
        child.preload_list = std::string(Paths::kTestLib) + ":" + Paths::kFakeLib;
        Result run = RunChild(child);
        EXPECT_EQ(run.status, 0) << run.out;
        // Checked with the marker on and off, so forwarding is the same whether or not a report is
        // made.
        EXPECT_NE(run.out.find("fake-check ok"), std::string::npos) << run.out;
        std::vector<Report> reports = sink.DrainReports();
        // Every call but the three with neither path nor arguments is reported.
        ASSERT_EQ(reports.size(), marker ? 7u : 0u);
        for (size_t i = 0; i < reports.size(); i++) {
            EXPECT_EQ(reports[i].cmd, "/nonexistent/fake-target");
            // The first six reports carry the arguments, and the seventh has a path but no
            // arguments.
            EXPECT_EQ(reports[i].args, i < 6 ? "fake-target~!@one~!@two~!@" : "");
        }
    }
}

// --- Real programs that exec ------------------------------------------------------

TEST_F(ExecMonitorTest, RealToolsThatExecAreReported) {
    Sink sink;
    exec_test::SetMarker(true);
    struct Tool {
        std::vector<std::string> argv;
        std::string args;  // of the one report that names arg_dump
    };
    const std::string dir = Paths::kDir;
    // xargs, find -exec and env each exec arg_dump from a real program. The expected text starts
    // with the path because each passes it as argv[0].
    std::vector<Tool> tools = {
        {{"/usr/bin/env", "X=1", kArgDump, "via-env"}, kArgDump + "~!@via-env~!@"},
        {{"/usr/bin/xargs", kArgDump, "via-xargs"}, kArgDump + "~!@via-xargs~!@"},
        {{"/usr/bin/find", dir, "-maxdepth", "0", "-exec", kArgDump, "via-find", "{}", ";"},
         kArgDump + "~!@via-find~!@" + dir + "~!@"},
    };
    // The first python3 found is used. Its os.execv passes 'arg_dump' as argv[0], and the report
    // records that.
    for (const char* python : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
        if (access(python, X_OK) != 0)
            continue;
        tools.push_back(
            {{python, "-c", "import os; os.execv('" + kArgDump + "', ['arg_dump', 'via-python'])"},
             "arg_dump~!@via-python~!@"});
        break;
    }
    for (const Tool& tool : tools) {
        // A tool missing on this system is skipped.
        if (access(tool.argv[0].c_str(), X_OK) != 0)
            continue;
        Result run = RunChild(Child(tool.argv, CallerEnv()));
        EXPECT_EQ(run.status, 0) << tool.argv[0] << ": " << run.out;
        int named = 0;
        // Tools may exec other programs as well. Only reports naming arg_dump count, and there
        // must be exactly one.
        for (const Report& r : sink.DrainReports()) {
            if (r.cmd != kArgDump)
                continue;
            named++;
            EXPECT_EQ(r.args, tool.args) << tool.argv[0];
            EXPECT_EQ(r.data_len, ExpectedLength(r));
        }
        EXPECT_EQ(named, 1) << tool.argv[0];
    }
}

// --- The library itself ------------------------------------------------------------

std::string Shell(const std::string& cmd) {
    std::string out;
    // Reads the command's whole stdout. The result is empty if popen fails, and stderr is included
    // only when the command redirects it.
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(ExecMonitorLibraryTest, ExportsTheSixFunctionsAndNeedsOnlyTheCLibrary) {
    for (const char* lib : {Paths::kProdLib, Paths::kTestLib}) {
        // readelf's dynamic section lists the libraries needed and any init or fini entries.
        // Without readelf its error text has no "NEEDED", and the test is skipped.
        std::string dynamic = Shell(std::string("readelf -dW ") + lib + " 2>&1");
        if (dynamic.find("NEEDED") == std::string::npos)
            GTEST_SKIP() << "no readelf";
        EXPECT_NE(dynamic.find("Shared library: [libc.so.6]"), std::string::npos) << dynamic;
        // Counts every "(NEEDED)" entry. Only libc may appear, so the library depends on nothing
        // else.
        size_t needed = 0;
        for (size_t at = dynamic.find("(NEEDED)"); at != std::string::npos;
             at = dynamic.find("(NEEDED)", at + 1)) {
            needed++;
        }
        EXPECT_EQ(needed, 1u) << dynamic;
        // No constructor, no destructor.
        for (const char* tag : {"(INIT)", "(FINI)", "(INIT_ARRAY)", "(FINI_ARRAY)", "(TEXTREL)"}) {
            EXPECT_EQ(dynamic.find(tag), std::string::npos) << tag;
        }
        // The last blank-separated word of each line is the symbol name. A trailing newline ends
        // the loop, so no empty name is added.
        std::string symbols = Shell(std::string("nm -D --defined-only ") + lib);
        std::vector<std::string> exported;
        size_t start = 0;
        while (start < symbols.size()) {
            size_t end = symbols.find('\n', start);
            std::string line = symbols.substr(start, end - start);
            exported.push_back(line.substr(line.rfind(' ') + 1));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        // Sorted, so the comparison does not depend on nm's order.
        std::sort(exported.begin(), exported.end());
        EXPECT_EQ(exported, (std::vector<std::string>{"execl", "execle", "execlp", "execv",
                                                      "execve", "execvp"}));
        // The report makes its system calls itself; from the C library it takes
        // the lookup, the allocator for long argument lists, errno, environ and
        // ttyname_r for unusual terminals. No sanitizer runtime.
        const std::vector<std::string> allowed = {
            "dlsym",   "environ", "__environ", "__errno_location", "malloc",
            "realloc", "free",    "memcpy",    "ttyname_r"};
        std::string undefined = Shell(std::string("nm -D --undefined-only ") + lib);
        size_t start_u = 0;
        while (start_u < undefined.size()) {
            size_t end = undefined.find('\n', start_u);
            std::string line = undefined.substr(start_u, end - start_u);
            std::string name = line.substr(line.rfind(' ') + 1);
            // A version suffix such as "@GLIBC_..." is stripped so the bare name can be matched
            // against the allowed list.
            name = name.substr(0, name.find('@'));
            if (!name.empty()) {
                EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << name;
            }
            if (end == std::string::npos)
                break;
            start_u = end + 1;
        }
    }
}

TEST(ExecMonitorLibraryTest, ProductionBuildKeepsTheInstalledPaths) {
    // ReadFile loads the whole binary, so find searches its raw bytes for the built-in paths.
    std::string strings = exec_test::ReadFile(Paths::kProdLib);
    EXPECT_NE(strings.find("/usr/local/sa/agent/log/execOn"), std::string::npos);
    EXPECT_NE(strings.find("/usr/local/sa/agent/log/agent_cmd.sock"), std::string::npos);
    // The production build must not contain the test directory, which only the test build uses.
    EXPECT_EQ(strings.find(Paths::kDir), std::string::npos);
}

}  // namespace
