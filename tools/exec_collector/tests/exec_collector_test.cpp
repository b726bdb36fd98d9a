// The exec report decoder on datagrams built here byte by byte, and the
// exec-collector program on the test socket with the library's own reports.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/exec_collector/exec_report_decoder.h"
#include "exec_monitor/tests/exec_test_support.h"

namespace {

using exec_report::Decode;
using exec_report::Report;
using exec_test::Paths;

// Big-endian writer for hand-made datagrams.
class Bytes {
public:
    // Appends the most significant byte first, matching the decoder's Reader: U32(0x01020304)
    // yields 01 02 03 04. Text16 keeps only the low 16 bits of the size.
    Bytes& U8(uint8_t v) {
        s_.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes& U16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
    Bytes& U32(uint32_t v) {
        return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v));
    }
    Bytes& Raw(const std::string& t) {
        s_ += t;
        return *this;
    }
    Bytes& Text16(const std::string& t) { return U16(static_cast<uint16_t>(t.size())).Raw(t); }
    std::string str() const { return s_; }

private:
    std::string s_;
};

// A report of the library's format with the given terminal part (fields 27
// and 28), uiDataLen set to the real length unless data_len is given.
std::string Datagram(const std::string& tty, long data_len = -1) {
    // Fields go in the decoder's order. tty is inserted raw, so the caller supplies the kind byte
    // and its payload. The 27 raw bytes after it are the bytes the tests expect to equal
    // kFixedBlock.
    Bytes body;
    body.Text16("/usr/bin/ls")
        .Text16("ls~!@-l~!@")
        .U8(2)
        .Text16("(unknown)")
        .Text16("(unknown OA name)")
        .Text16("bash -i ")
        .U8(0x37)  // every flag bit set, startup state 3
        .U32(1000)
        .U32(1001)
        .U32(100)
        .U32(101)
        .U32(4242)
        .U32(4000)
        .Text16("/home/u")
        .U32(0)
        .U32(1700000000)
        .U32(1699999999)
        .Raw(tty)
        .Raw(std::string("\x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0\0\x01\0\0\0\0", 27))
        .U32(123456)
        .U32(4242)
        .U32(4000)
        .U32(0xffffffff)
        .U32(0xffffffff)
        .Text16("")
        .Text16("");
    // uiDataLen counts the 8-byte header as well as the body. A given data_len replaces it to
    // force a mismatch.
    std::string b = body.str();
    uint32_t len =
        data_len < 0 ? static_cast<uint32_t>(8 + b.size()) : static_cast<uint32_t>(data_len);
    return Bytes().U16(0).U16(6).U32(len).Raw(b).str();
}

bool DecodeString(const std::string& d, Report* r, std::string* error) {
    return Decode(reinterpret_cast<const uint8_t*>(d.data()), d.size(), r, error);
}

TEST(ExecReportDecoderTest, DecodesEveryField) {
    for (int kind = 1; kind <= 3; kind++) {
        // Kind 1 is the kind byte, an 8-bit length 9 and nine name bytes, 11 in all. Kind 2 is the
        // kind byte and a big-endian 32-bit number 3. Kind 3 is the kind byte alone. Sizes are
        // passed explicitly because of the embedded zero bytes.
        std::string tty = kind == 1   ? std::string("\x01\x09/dev/tty1", 11)
                          : kind == 2 ? std::string("\x02\0\0\0\x03", 5)
                                      : std::string("\x03", 1);
        std::string d = Datagram(tty);
        Report r;
        std::string error;
        ASSERT_TRUE(DecodeString(d, &r, &error)) << error;
        EXPECT_EQ(r.proto_type, 0);
        EXPECT_EQ(r.proto_version, 6);
        EXPECT_EQ(r.data_len, d.size());
        EXPECT_EQ(r.cmd, "/usr/bin/ls");
        EXPECT_EQ(r.args, "ls~!@-l~!@");
        EXPECT_EQ(exec_report::SplitArgs(r.args), (std::vector<std::string>{"ls", "-l"}));
        EXPECT_EQ(r.cmd_type, 2);
        EXPECT_EQ(r.parent_cmdline, "bash -i ");
        EXPECT_TRUE(r.login_shell && r.interactive && r.interactive_shell);
        EXPECT_EQ(r.startup_stat, 3);
        EXPECT_EQ(r.uid, 1000u);
        EXPECT_EQ(r.euid, 1001u);
        EXPECT_EQ(r.gid, 100u);
        EXPECT_EQ(r.egid, 101u);
        EXPECT_EQ(r.pid, 4242);
        EXPECT_EQ(r.ppid, 4000);
        EXPECT_EQ(r.cwd, "/home/u");
        EXPECT_EQ(r.time_sec, 1700000000u);
        EXPECT_EQ(r.shell_start_time, 1699999999u);
        EXPECT_EQ(r.tty_kind, kind);
        if (kind == 1) {
            EXPECT_EQ(r.tty_name, "/dev/tty1");
        } else if (kind == 2) {
            EXPECT_EQ(r.tty_id, 3u);
        }
        EXPECT_EQ(r.fixed_block, exec_report::kFixedBlock);
        EXPECT_EQ(r.time_usec, 123456u);
        EXPECT_EQ(r.host_pid, 4242);
        EXPECT_EQ(r.host_ppid, 4000);
        // The 0xffffffff sent for both grandparent ids comes back as -1 through I32.
        EXPECT_EQ(r.grandparent_pid, -1);
        EXPECT_EQ(r.host_grandparent_pid, -1);
    }
}

TEST(ExecReportDecoderTest, RejectsMalformedDatagrams) {
    Report r;
    std::string error;
    std::string good = Datagram("\x03");
    EXPECT_FALSE(DecodeString(Datagram("\x03", 500), &r, &error));  // wrong uiDataLen
    EXPECT_FALSE(DecodeString(good.substr(0, 5), &r, &error));
    EXPECT_FALSE(DecodeString(Datagram(std::string("\x09", 1)), &r, &error));  // terminal kind
    // Kind 1 with name length 255: far fewer bytes remain, so Text8 fails the reader and the final
    // ok() check refuses the report.
    EXPECT_FALSE(DecodeString(Datagram(std::string("\x01\xff", 2)), &r, &error));
    // Truncates every 7 bytes from the end of the header on, and rewrites bytes 4 to 7 as the
    // big-endian cut size. The length check then passes, so each refusal must come from a field
    // running out. Cut 8 leaves only the header and fails at cmd.
    for (size_t cut = 8; cut < good.size(); cut += 7) {
        std::string shorter = good.substr(0, cut);
        shorter[4] = shorter[5] = 0;
        shorter[6] = static_cast<char>(cut >> 8);
        shorter[7] = static_cast<char>(cut);
        EXPECT_FALSE(DecodeString(shorter, &r, &error)) << cut;
    }
    // An extra byte with uiDataLen raised by one passes the length check, so only the
    // trailing-bytes test can refuse it.
    std::string longer = good + "x";
    longer[7] = static_cast<char>(longer[7] + 1);
    EXPECT_FALSE(DecodeString(longer, &r, &error));
    EXPECT_NE(error.find("after the last field"), std::string::npos) << error;
}

TEST(ExecReportDecoderTest, JsonNamesEveryFieldAndEscapesBytes) {
    Report r;
    std::string error;
    ASSERT_TRUE(DecodeString(Datagram("\x03"), &r, &error)) << error;
    // cwd mixes a quote, a backslash, a newline, a stray 0xff and the valid UTF-8 pair c3 a9. Only
    // the pair should be copied unescaped.
    r.cwd = "/tmp/\"q\"\\\n\xff\xc3\xa9";
    std::string json = exec_report::ToJson(r);
    for (const char* key : {"proto_type",
                            "proto_version",
                            "data_len",
                            "cmd",
                            "args",
                            "argv",
                            "cmd_type",
                            "user",
                            "oa_name",
                            "parent_cmdline",
                            "login_shell",
                            "interactive",
                            "interactive_shell",
                            "startup_stat",
                            "uid",
                            "euid",
                            "gid",
                            "egid",
                            "pid",
                            "ppid",
                            "cwd",
                            "cmd_num",
                            "time_sec",
                            "time_usec",
                            "shell_start_time",
                            "tty_kind",
                            "fixed_block",
                            "host_pid",
                            "host_ppid",
                            "grandparent_pid",
                            "host_grandparent_pid",
                            "grandparent_exe",
                            "grandparent_cmdline"}) {
        EXPECT_NE(json.find(std::string("\"") + key + "\":"), std::string::npos) << key;
    }
    EXPECT_NE(json.find("\"cwd\":\"/tmp/\\\"q\\\"\\\\\\u000a\\u00ff\xc3\xa9\""), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"argv\":[\"ls\",\"-l\"]"), std::string::npos);
    EXPECT_NE(json.find("\"grandparent_pid\":-1"), std::string::npos);
    EXPECT_NE(json.find("\"fixed_block_ok\":true"), std::string::npos);
    // ToJson ends no line itself; the collector appends the newline.
    EXPECT_EQ(json.find('\n'), std::string::npos);
}

// exec-collector bound to the test socket, its output read back.
class Collector {
public:
    // dup2 gives the child's fd 1 the pipe's write end without close-on-exec, while the other pipe
    // ends close at exec. The parent then polls up to 500 times at 10 ms, about five seconds, for
    // the socket file.
    explicit Collector(int count) {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            std::string n = std::to_string(count);
            execl(Paths::kCollector, Paths::kCollector, "-s", Paths::kSocket, "-n", n.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        for (int i = 0; i < 500 && access(Paths::kSocket, F_OK) != 0; i++) usleep(10000);
    }
    // Signals the collector only if Output never reaped it, so a failing test does not leave it
    // blocked in recv.
    ~Collector() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    // Everything printed until the collector exits (after its count).
    std::string Output() {
        // read returns 0 only once the collector has exited and its stdout is closed. pid_ is then
        // reset so the destructor sends no signal, and the exit must be normal with status 0.
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(out_, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        int status = -1;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return s;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// An unbound client socket; the check expects the whole datagram to be sent.
void SendTo(const std::string& datagram) {
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, Paths::kSocket, sizeof addr.sun_path - 1);
    EXPECT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                     sizeof addr),
              static_cast<ssize_t>(datagram.size()));
    close(fd);
}

TEST(ExecCollectorTest, PrintsOneJsonLinePerDatagram) {
    exec_test::PathsLock lock;
    // With a count of 2, the collector exits after the two datagrams below, which lets Output read
    // to end of file.
    Collector collector(2);
    SendTo(Datagram("\x03"));
    // Seven bytes are shorter than the header, so the second line is an error object with length
    // 7.
    SendTo("garbage");
    std::string out = collector.Output();
    size_t first_end = out.find('\n');
    ASSERT_NE(first_end, std::string::npos) << out;
    // The first line must match ToJson of the same datagram decoded in this process, byte for
    // byte.
    EXPECT_EQ(out.substr(0, first_end), [] {
        Report r;
        std::string error;
        DecodeString(Datagram("\x03"), &r, &error);
        return exec_report::ToJson(r);
    }());
    EXPECT_EQ(out.substr(first_end + 1),
              "{\"error\":\"shorter than its 8-byte header\",\"length\":7}\n");
}

TEST(ExecCollectorTest, ShowsTheReportsOfThePreloadedLibrary) {
    exec_test::PathsLock lock;
    // With a count of 1, the collector exits after the first datagram, and that report is the one
    // checked below.
    Collector collector(1);
    exec_test::SetMarker(true);
    exec_test::Child child({Paths::kCaller, "execv", Paths::kArgDump, "arg_dump", "shown"},
                           exec_test::BaseEnv());
    exec_test::Result run = exec_test::RunChild(child);
    EXPECT_EQ(run.status, 0) << run.out;
    std::string out = collector.Output();
    EXPECT_NE(out.find(std::string("\"cmd\":\"") + Paths::kArgDump + "\""), std::string::npos)
        << out;
    EXPECT_NE(out.find("\"argv\":[\"arg_dump\",\"shown\"]"), std::string::npos) << out;
    // The report's pid is the child that was run and its ppid this test process. The trailing
    // comma stops a longer number from matching.
    EXPECT_NE(out.find("\"pid\":" + std::to_string(run.pid) + ","), std::string::npos) << out;
    EXPECT_NE(out.find("\"ppid\":" + std::to_string(getpid()) + ","), std::string::npos) << out;
    EXPECT_NE(out.find("\"tty_kind\":3"), std::string::npos) << out;
    EXPECT_NE(out.find("\"fixed_block_ok\":true"), std::string::npos) << out;
}

TEST(ExecCollectorTest, RejectsBadOptions) {
    // Each case must exit with status 2 and print usage on stderr: a -n value that is not a
    // number, an option getopt does not know, and a stray operand.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-n", "x"}, std::vector<std::string>{"-q"},
          std::vector<std::string>{"extra"}}) {
        args.insert(args.begin(), Paths::kCollector);
        exec_test::Child child(args, exec_test::BaseEnv());
        child.preload = false;
        child.separate_stderr = true;
        exec_test::Result r = exec_test::RunChild(child);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
}

}  // namespace
