// The application shell driving a real framework loop in a child process:
// registration, handlers reached through the callback trampolines, and the
// orderly exit after SIGTERM or RequestExit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "agent_framework/appframe/svr_app.h"
#include "sa_test/temp_dir.h"

namespace {

TEST(ShellRegistrationTest, AddressMustFitWholeAndArraysAreBounded) {
    CSvrApp oApp;
    std::string s63(63, 'p');
    std::string s64(64, 'p');

    EXPECT_TRUE(oApp.AddUnixListen(("/" + s63.substr(1)).c_str(), 2, 32));
    EXPECT_FALSE(oApp.AddUnixListen(("/" + s64.substr(1)).c_str(), 3, 74));
    EXPECT_FALSE(oApp.AddUnixClient(s64.c_str(), 3, 74));
    EXPECT_FALSE(oApp.AddUnixUdp(s64.c_str(), 3));
    EXPECT_FALSE(oApp.AddTcpListen(nullptr, 1, 1, 4));
    for (int i = 0; i < CSvrApp::MAX_SOCKET_DEFINES; i++) {
        ASSERT_TRUE(oApp.AddTcpClient("127.0.0.1", 9988, i % 500, 74)) << i;
    }
    EXPECT_FALSE(oApp.AddTcpClient("127.0.0.1", 9988, 1, 74));
    EXPECT_TRUE(oApp.AddUdp("127.0.0.1", 53, 1));
    EXPECT_EQ(&oApp, CSvrApp::GetInstance());
}

// Reports what happens to the parent through a pipe, one letter per event:
// R ready (first loop), P package, E HandleExit, L HandleLoop after
// HandleExit refused.
class TestApp : public CSvrApp {
public:
    TestApp(int iReportFd, std::string sSock) : m_iReportFd(iReportFd), m_sSock(std::move(sSock)) {}

    bool InitServer() override { return SetUserInfoLen(1) && AddUnixListen(m_sSock.c_str(), 3, 4); }
    void PreHandle() override { m_iPreHandles++; }
    int HandleLoop() override {
        if (!m_bReady)
            Report('R');
        m_bReady = true;
        if (m_iExits > 0)
            Report('L');
        return 0;
    }
    int HandlePkgHead(tSocketContext*, char*, int iAddrName, char* pBuf, int, int* piLen) override {
        uint32_t uiBe;
        memcpy(&uiBe, pBuf, 4);
        *piLen = static_cast<int>(ntohl(uiBe));
        return iAddrName == 3 ? 0 : -1;
    }
    int HandlePkg(tSocketContext*, char* pUserInfo, int, char* pPkg, int iLen) override {
        Report('P');
        // User data is the framework's; PreHandle ran before every handler.
        if (pUserInfo != nullptr && m_iPreHandles > 0 &&
            std::string(pPkg + 4, iLen - 4) == "exit") {
            RequestExit();
        }
        return 0;
    }
    // Refuses the first time: the process must stay alive one more iteration.
    int HandleExit() override {
        Report('E');
        return m_iExits++ == 0 ? 1 : 0;
    }

private:
    void Report(char c) {
        if (write(m_iReportFd, &c, 1) != 1)
            _exit(3);
    }
    int m_iReportFd;
    std::string m_sSock;
    bool m_bReady = false;
    int m_iPreHandles = 0;
    int m_iExits = 0;
};

class ShellLoopTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_sDir.empty());
        ASSERT_EQ(0, pipe(m_aiPipe));
    }
    void TearDown() override { close(m_aiPipe[0]); }
    // Next reported letter, or 0 at end of file or after the deadline.
    char Next(int iTimeoutMs = 5000) {
        struct pollfd stPfd = {m_aiPipe[0], POLLIN, 0};
        char c = 0;
        if (poll(&stPfd, 1, iTimeoutMs) != 1 || read(m_aiPipe[0], &c, 1) != 1)
            return 0;
        return c;
    }
    satest::TempDir m_stDir{"shell"};
    const std::string m_sDir = m_stDir.Path();
    int m_aiPipe[2] = {-1, -1};
};

TEST_P(ShellLoopTest, ExitRunsOnTheNextIterationUntilHandleExitAgrees) {
    const bool bBySigterm = GetParam();
    std::string sSock = m_sDir + "/s.sock";
    fflush(nullptr);
    pid_t iPid = fork();
    ASSERT_GE(iPid, 0);
    if (iPid == 0) {
        close(m_aiPipe[0]);
        TestApp oApp(m_aiPipe[1], sSock);
        bool bRet = oApp.Run(nullptr, false, false);
        _exit(bRet ? 4 : 5);  // Run returns only when start-up fails
    }
    close(m_aiPipe[1]);
    ASSERT_EQ('R', Next());

    if (bBySigterm) {
        ASSERT_EQ(0, kill(iPid, SIGTERM));
    } else {
        int iFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un stAddr{};
        stAddr.sun_family = AF_UNIX;
        snprintf(stAddr.sun_path, sizeof(stAddr.sun_path), "%s", sSock.c_str());
        ASSERT_EQ(0, connect(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)));
        uint32_t uiLen = htonl(8);
        std::string sPkg = std::string(reinterpret_cast<char*>(&uiLen), 4) + "exit";
        ASSERT_EQ(8, write(iFd, sPkg.data(), sPkg.size()));
        EXPECT_EQ('P', Next());
        close(iFd);
    }
    // HandleExit refuses once, HandleLoop still runs, then HandleExit again.
    EXPECT_EQ('E', Next());
    EXPECT_EQ('L', Next());
    EXPECT_EQ('E', Next());
    EXPECT_EQ(0, Next());

    int iStatus = -1;
    for (int i = 0; i < 500 && waitpid(iPid, &iStatus, WNOHANG) == 0; i++) usleep(10000);
    ASSERT_TRUE(WIFEXITED(iStatus)) << iStatus;
    EXPECT_EQ(0, WEXITSTATUS(iStatus));
}

INSTANTIATE_TEST_SUITE_P(Triggers, ShellLoopTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& stInfo) {
                             return stInfo.param ? "Sigterm" : "RequestExit";
                         });

}  // namespace
