// exec-collector: binds the exec report socket and prints each report that
// libtulip_security sends as one line of JSON on standard output.
//
//   exec-collector [-s socket_path] [-n count]
//
// -s  the socket to bind (default: the installed report socket). A socket
//     file left at that path is replaced; any other file is not.
// -n  exit after this many datagrams (default: run until SIGINT or SIGTERM).
// The socket is made writable for every user, since any process may report.
// A datagram that does not decode is printed as {"error":...,"length":...}.
#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exec_report_decoder.h"
#include "sa_paths.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

int Usage(const char* prog) {
    std::fprintf(stderr, "usage: %s [-s socket_path] [-n count]\n", prog);
    return 2;
}

// Binds a datagram socket at path, replacing a stale socket file.
int BindReportSocket(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "exec-collector: socket path too long: %s\n", path.c_str());
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(path.c_str(), 0666) != 0) {
        std::fprintf(stderr, "exec-collector: cannot bind %s: %s\n", path.c_str(),
                     std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = SA_EXEC_REPORT_SOCK;
    long long limit = -1;
    int opt;
    while ((opt = getopt(argc, argv, "s:n:h")) != -1) {
        switch (opt) {
            case 's':
                path = optarg;
                break;
            case 'n': {
                char* end = nullptr;
                limit = std::strtoll(optarg, &end, 10);
                if (*optarg == '\0' || *end != '\0' || limit < 0)
                    return Usage(argv[0]);
                break;
            }
            default:
                return Usage(argv[0]);
        }
    }
    if (optind != argc)
        return Usage(argv[0]);

    struct sigaction sa {};
    sa.sa_handler = OnSignal;  // no SA_RESTART: recv returns EINTR
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    int fd = BindReportSocket(path);
    if (fd < 0)
        return 1;

    // Larger than any datagram the library sends (8191 bytes at most), so that
    // an oversized one is seen whole and reported as such.
    static uint8_t buf[65536];
    int status = 0;
    for (long long seen = 0; !g_stop && (limit < 0 || seen < limit);) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "exec-collector: recv: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        seen++;
        exec_report::Report report;
        std::string error;
        std::string line = exec_report::Decode(buf, static_cast<size_t>(n), &report, &error)
                               ? exec_report::ToJson(report)
                               : exec_report::ErrorJson(error, static_cast<size_t>(n));
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    close(fd);
    unlink(path.c_str());
    return status;
}
