// brisca-agent's command line and its SIGTERM exit, run as a copy of the
// executable in a temporary base directory (the base is the executable's own).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "sa_test/agent_base.h"
#include "sa_test/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Expected standard output of -v: the version line alone, compared byte for byte with everything
// the child writes before it exits.
const std::string kVersion = "brisca-agent, ver: 50809\n";
// Expected output of -h. The -h -v case shows it is printed before the version line; the
// foreground test shows that -h alone does not stop the process.
const std::string kUsage =
    "----------------------------------------------\n"
    "Version:(standard)1.0; Compile@Apr 28 2025 07:51:40;\n"
    "----------------------------------------------\n"
    "Usage:\n"
    "agent_base -h | -f config_file | -n | -v\n"
    "    h) help and version\n"
    "    f) load config file and run\n"
    "    n) do not use DaemonInit\n";

// Each test gets a temporary base holding a copy of the executable and an empty cwd directory.
// Start forks that copy, ReadUntil and Wait collect its output and exit status, and TearDown kills
// and reaps any child that Wait has not reaped.
class MainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_stDir.Path().empty());
        m_oBin = m_oBase / "brisca-agent";
        // The copy sits directly under the temporary base, so whatever the agent creates under its
        // own base lands where the tests can inspect and remove it.
        fs::copy_file(SA_AGENT_BIN, m_oBin);
        // Kept apart from the base so the option test can check that nothing was written relative
        // to the working directory.
        fs::create_directory(m_oBase / "cwd");
    }
    void TearDown() override {
        // Wait sets m_iPid to -1 once the child is reaped, so only a live or unreaped child is
        // killed here; waitpid then keeps it from lingering as a zombie.
        if (m_iPid > 0) {
            kill(m_iPid, SIGKILL);
            waitpid(m_iPid, nullptr, 0);
        }
        if (m_iOut >= 0)
            close(m_iOut);
    }

    // Starts the copy in base/cwd with its standard output on a pipe.
    void Start(const std::vector<std::string>& vArgs) {
        int aiPipe[2];
        ASSERT_EQ(0, pipe(aiPipe));
        m_iPid = fork();
        ASSERT_GE(m_iPid, 0);
        // Child side. Only the duplicated stdout keeps the write end open, so the parent reads end
        // of file as soon as the child exits.
        if (m_iPid == 0) {
            dup2(aiPipe[1], STDOUT_FILENO);
            close(aiPipe[0]);
            close(aiPipe[1]);
            // Exit code 126 tells a failed chdir apart from a failed execv, which exits 127.
            if (chdir((m_oBase / "cwd").c_str()) != 0)
                _exit(126);
            std::vector<char*> vArgv{const_cast<char*>(m_oBin.c_str())};
            for (const std::string& s : vArgs) vArgv.push_back(const_cast<char*>(s.c_str()));
            vArgv.push_back(nullptr);
            execv(m_oBin.c_str(), vArgv.data());
            _exit(127);
        }
        // Without closing the parent's write end, read would never return 0 after the child exits,
        // and ReadUntil would sit out its whole timeout.
        close(aiPipe[1]);
        m_iOut = aiPipe[0];
    }

    // Output so far, waiting up to iMs for more, until it holds sWant.
    std::string ReadUntil(const std::string& sWant, int iMs = 5000) {
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMs);
        char acBuf[4096];
        // Stops once sWant appears, the deadline passes, or read reports end of file or an error.
        // Each poll waits at most 50 ms, so the deadline is rechecked at least that often. Called
        // with a byte the expected output never contains, it simply reads until the child closes
        // its output.
        while (m_sOut.find(sWant) == std::string::npos && std::chrono::steady_clock::now() < tEnd) {
            struct pollfd stPfd = {m_iOut, POLLIN, 0};
            if (poll(&stPfd, 1, 50) != 1)
                continue;
            ssize_t lLen = read(m_iOut, acBuf, sizeof(acBuf));
            if (lLen <= 0)
                break;
            // Output accumulates in m_sOut across calls until a test clears it.
            m_sOut.append(acBuf, static_cast<size_t>(lLen));
        }
        return m_sOut;
    }

    // Exit status, or -1 when it did not exit in time.
    int Wait(int iMs = 5000) {
        int iStatus = 0;
        // Polls every 10 ms, so the default 5000 gives 500 tries. A signal death maps to 128 plus
        // the signal number; a SIGTERM kill, for example, returns 143.
        for (int i = 0; i < iMs / 10; i++) {
            if (waitpid(m_iPid, &iStatus, WNOHANG) == m_iPid) {
                m_iPid = -1;
                return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
            }
            usleep(10000);
        }
        return -1;
    }

    // The SIGTERM handler is in place once the process catches signal 15.
    bool CatchesSigterm(int iMs = 5000) {
        // SigCgt is a hex mask of caught signals in which signal n is bit n-1, so SIGTERM (15) is
        // bit 14. Signalling before the handler is installed would kill the process by the default
        // action instead.
        for (int i = 0; i < iMs / 10; i++) {
            std::ifstream oIn("/proc/" + std::to_string(m_iPid) + "/status");
            std::string sLine;
            while (std::getline(oIn, sLine)) {
                if (sLine.rfind("SigCgt:", 0) == 0 &&
                    (std::stoull(sLine.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1)))) {
                    return true;
                }
            }
            usleep(10000);
        }
        return false;
    }

    // Must stay declared before m_oBase: members initialise in declaration order, and m_oBase
    // reads this directory's path.
    satest::TempDir m_stDir{"agentmain"};
    const fs::path m_oBase = m_stDir.Path();
    fs::path m_oBin;
    pid_t m_iPid = -1;
    int m_iOut = -1;
    std::string m_sOut;
};

// Every case ends in -v, which prints and exits 0 before anything is created, whatever the options
// before it.
TEST_F(MainTest, OptionsThatStopBeforeStartingAnything) {
    struct Case {
        std::vector<std::string> vArgs;
        std::string sOut;
    } astCases[] = {
        {{"-v"}, kVersion},
        {{"-z", "-v"}, kVersion},  // unknown letters are ignored
        {{"-h", "-v"}, kUsage + kVersion},
        {{"-t", "-f", "x.cnf", "-v"}, kVersion},
    };
    for (const Case& stCase : astCases) {
        Start(stCase.vArgs);
        EXPECT_EQ(stCase.sOut, ReadUntil("\x01", 2000)) << stCase.vArgs[0];
        EXPECT_EQ(0, Wait());
        // Closed by hand so the next Start begins with a fresh pipe and empty output.
        close(m_iOut);
        m_iOut = -1;
        m_sOut.clear();
        // Nothing was created: the base holds the executable and the empty cwd.
        EXPECT_EQ(2, std::distance(fs::directory_iterator(m_oBase), fs::directory_iterator()));
        EXPECT_TRUE(fs::is_empty(m_oBase / "cwd"));
    }
}

TEST_F(MainTest, ForegroundRunLogsUnderItsBaseAndExitsZeroOnSigterm) {
    // The agent runs only with a server to link to: one loopback listener,
    // its only address.
    const char* pszServer = "127.0.11.7";
    fs::create_directory(m_oBase / "zuzazevu");
    std::ofstream(m_oBase / "zuzazevu" / "test_fix_conn_set.cnf") << pszServer << "\n";
    satest::KeepCgroupsAlone((m_oBase / "zuzazevu").string());
    // SOCK_CLOEXEC keeps the forked agent from inheriting the listening socket.
    const int iListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int iOn = 1;
    // Lets repeated runs bind the same address while older sockets are still in TIME_WAIT.
    setsockopt(iListen, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(9988);
    inet_pton(AF_INET, pszServer, &stAddr.sin_addr);
    ASSERT_EQ(0, bind(iListen, reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)));
    ASSERT_EQ(0, listen(iListen, 8));

    Start({"-h", "-n"});
    // Sending SIGTERM before the handler is in place would end the child by the default action,
    // and Wait would return 143, not 0.
    ASSERT_TRUE(CatchesSigterm());
    ASSERT_EQ(0, kill(m_iPid, SIGTERM));
    EXPECT_EQ(0, Wait());
    // Standard output to a pipe is fully buffered, so the usage text arrives only at exit; the
    // pipe still holds it after the child is reaped.
    EXPECT_EQ(kUsage, ReadUntil(kUsage));  // a pipe is flushed at exit

    // The log goes under the base directory, not under the working directory.
    std::ifstream oLog(m_oBase / "log" / "brisca-agent-v5.log");
    std::stringstream oSs;
    oSs << oLog.rdbuf();
    EXPECT_NE(std::string::npos, oSs.str().find("|server term exit now")) << oSs.str();
    close(iListen);
}

}  // namespace
