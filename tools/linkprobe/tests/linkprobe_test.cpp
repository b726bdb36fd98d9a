// linkprobe against listening and closed loopback ports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "exec_monitor/tests/exec_test_support.h"

namespace {

using exec_test::Child;
using exec_test::Result;

Result Probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {LINKPROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, exec_test::BaseEnv());
    child.preload = false;
    child.separate_stderr = true;
    return exec_test::RunChild(child);
}

// A loopback port: listening (backlog as given) or closed.
class Port {
public:
    explicit Port(bool listening, int backlog = 16) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (listening) {
            EXPECT_EQ(listen(fd_, backlog), 0);
        }
    }
    ~Port() { close(fd_); }
    int port() const { return port_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

const std::string kRule(46, '-');

TEST(LinkprobeTest, FewerThanTwoArgumentsPrintUsageAndFail) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"127.0.0.1"}}) {
        Result r = Probe(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        std::regex usage(kRule + "\nVersion:1\\.0; Compile@[A-Z][a-z]{2} [ 0-9]\\d \\d{4} " +
                         "\\d{2}:\\d{2}:\\d{2};\n" + kRule + "\nUsage:\nlinkprobe con_ip con_port");
        EXPECT_TRUE(std::regex_match(r.err, usage)) << r.err;
    }
}

TEST(LinkprobeTest, ListeningPortConnects) {
    Port port(true);
    Result r = Probe({"127.0.0.1", std::to_string(port.port())});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "connect ok.\n");
    EXPECT_EQ(r.err, "");
}

TEST(LinkprobeTest, ClosedPortFails) {
    Port port(false);  // bound, not listening: connections are refused
    // How fast a refusal is reported is a timing figure, not a test: a busy
    // machine must not decide the suite.
    Result r = Probe({"127.0.0.1", std::to_string(port.port())});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "connect fail.\n");
}

TEST(LinkprobeTest, OnlyTheLow16BitsOfThePortCount) {
    Port port(true);
    Result r = Probe({"127.0.0.1", std::to_string(65536 + port.port())});
    EXPECT_EQ(r.out, "connect ok.\n");
    // 65536 and a port that is not a number both mean port 0, where nothing
    // can listen.
    for (const char* zero : {"65536", "http"}) {
        r = Probe({"127.0.0.1", zero});
        EXPECT_EQ(r.status, 255) << zero;
        EXPECT_EQ(r.out, "connect fail.\n") << zero;
    }
}

TEST(LinkprobeTest, PeerThatDoesNotAnswerTimesOutAfterAbout300Ms) {
    // A listener whose queue is full drops new SYNs, so connect waits until
    // the send time-out.
    Port port(true, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port.port()));
    std::vector<int> fillers;
    for (int i = 0; i < 8; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    usleep(50000);
    Result r = Probe({"127.0.0.1", std::to_string(port.port())});
    for (int fd : fillers) close(fd);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "connect fail.\n");
    EXPECT_GE(r.seconds, 0.25);
    EXPECT_LT(r.seconds, 2.0);
}

}  // namespace
