// brisca-agent as a process: a copy of the executable in a temporary base
// directory (the base is the executable's own directory) against a loopback
// listener playing the connection server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "agent_test_env.h"

using namespace agenttest;

namespace {

class AgentProcessTest : public ::testing::Test {
protected:
    // Each test takes its own server address, so tests may run side by side.
    void Lay(const std::string& sServerIp, bool bWithConf = true) {
        // Copies the built executable into the base, since the base is the executable's own
        // directory, and makes it executable. With bWithConf false, the agent must write its own
        // config.
        m_sServerIp = sServerIp;
        LayOutBase(m_stDir, sServerIp, bWithConf);
        const std::string sBin = m_stDir.File("brisca-agent");
        WriteAll(sBin, ReadAll(SA_AGENT_BIN));
        chmod(sBin.c_str(), 0755);
    }
    // Lays out the base, starts the agent and waits for its server link.
    void StartLinked(const std::string& sServerIp) {
        Lay(sServerIp);
        m_pServer = std::make_unique<LoopbackServer>(m_sServerIp);
        Start(&m_iOut);
        m_stLink = m_pServer->AcceptLink();
        ASSERT_TRUE(m_stLink.Ok());
        ASSERT_TRUE(LogHas("connect ok."));
    }
    // Kills any agent WaitExit did not reap, then reaps it so no child outlives the test.
    void TearDown() override {
        if (m_iOut >= 0)
            close(m_iOut);
        for (pid_t iPid : m_vPids) {
            kill(iPid, SIGKILL);
            waitpid(iPid, nullptr, 0);
        }
    }

    // Starts the agent in the foreground; its standard output goes to a pipe.
    pid_t Start(int* piOut) {
        // O_CLOEXEC keeps both pipe ends out of the executed agent. The dup2 copy on standard
        // output has no such flag, so only that copy survives exec.
        int aiPipe[2];
        if (pipe2(aiPipe, O_CLOEXEC) != 0)
            return -1;
        const pid_t iPid = fork();
        if (iPid == 0) {
            dup2(aiPipe[1], STDOUT_FILENO);
            const std::string sBin = m_stDir.File("brisca-agent");
            execl(sBin.c_str(), sBin.c_str(), "-n", static_cast<char*>(nullptr));
            // Reached only if execl fails.
            _exit(127);
        }
        // The parent drops the write end, so reads see end of file once the agent exits.
        close(aiPipe[1]);
        *piOut = aiPipe[0];
        m_vPids.push_back(iPid);
        return iPid;
    }

    // Exit status of a started agent, -1 when it has not exited within iMs.
    int WaitExit(pid_t iPid, int iMs = 5000) {
        int iStatus = -1;
        // Polls with WNOHANG until the child is reaped, then forgets the pid so TearDown does not
        // signal a reaped process. A signal death maps to 128 plus the signal, e.g. 137 for
        // SIGKILL.
        const bool bDone = WaitFor([&] { return waitpid(iPid, &iStatus, WNOHANG) == iPid; }, iMs);
        if (!bDone)
            return -1;
        m_vPids.erase(std::remove(m_vPids.begin(), m_vPids.end(), iPid), m_vPids.end());
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    }

    // A zero poll timeout keeps each WaitFor round from blocking. Output accumulates until sWant
    // appears or WaitFor gives up, and whatever was read is returned either way.
    static std::string ReadOut(int iFd, const std::string& sWant) {
        std::string sOut;
        WaitFor([&] {
            char acBuf[1024];
            struct pollfd stPfd = {iFd, POLLIN, 0};
            if (poll(&stPfd, 1, 0) == 1) {
                const ssize_t lLen = read(iFd, acBuf, sizeof(acBuf));
                if (lLen > 0)
                    sOut.append(acBuf, static_cast<size_t>(lLen));
            }
            return sOut.find(sWant) != std::string::npos;
        });
        return sOut;
    }

    bool LogHas(const std::string& sText, int iMs = 5000) const {
        return WaitFor([&] { return AgentLog(m_stDir).find(sText) != std::string::npos; }, iMs);
    }

    std::string Path(const std::string& sName) const { return m_stDir.File(sName); }

    TempDir m_stDir;
    std::string m_sServerIp;
    std::vector<pid_t> m_vPids;
    std::unique_ptr<LoopbackServer> m_pServer;
    Conn m_stLink;
    int m_iOut = -1;
};

TEST_F(AgentProcessTest, StartsInOrderAndLinksToTheServer) {
    // Laid out without a config, so the check below shows that the agent wrote one.
    Lay("127.0.11.1", false);
    LoopbackServer stServer(m_sServerIp);
    ASSERT_TRUE(stServer.Ok());
    int iOut = -1;
    const pid_t iPid = Start(&iOut);
    Conn stLink = stServer.AcceptLink();
    ASSERT_TRUE(stLink.Ok());
    EXPECT_TRUE(LogHas("connect ok. svr ip: 127.0.11.1, port: 9988"));
    // The new link starts the bring-up: the session key request comes first.
    const std::string sReq = stLink.ReadV5();
    // The agent's first package on the new link must be at least 74 bytes and carry 201 at offset
    // 9.
    ASSERT_GE(sReq.size(), 74u);
    EXPECT_EQ(201u, Be32At(sReq, 9));

    const std::string sLog = AgentLog(m_stDir);
    EXPECT_NE(std::string::npos,
              sLog.find("agent ulProcStatus turn from 0 to 2(PROC_STU_LB_SELECTING)"));
    EXPECT_NE(std::string::npos,
              ReadAll(Path("zuzazevu/brisca-agent-v5.cnf")).find("szUSocketFilePlugIn"));
    for (const char* pszSock :
         {"brisca-agent.unix", "brisca-agent-v5.unix", "brisca-agent-v5-notpl.unix"}) {
        struct stat stSt;
        ASSERT_EQ(0, lstat(Path(std::string("zuzazevu/") + pszSock).c_str(), &stSt)) << pszSock;
        EXPECT_TRUE(S_ISSOCK(stSt.st_mode)) << pszSock;
    }
    // The pid file holds exactly the child's pid.
    EXPECT_EQ(std::to_string(iPid), ReadAll(Path("brisca-agent.pid")).c_str());
    close(iOut);
}

TEST_F(AgentProcessTest, SecondInstanceRefusesAndTheFirstKeepsItsLock) {
    Lay("127.0.11.2");
    LoopbackServer stServer(m_sServerIp);
    int iOut1 = -1, iOut2 = -1;
    const pid_t iFirst = Start(&iOut1);
    ASSERT_TRUE(stServer.AcceptLink().Ok());

    const pid_t iSecond = Start(&iOut2);
    // The second instance prints its refusal and exits 0, while the first stays alive and keeps
    // its pid in the file.
    EXPECT_NE(std::string::npos, ReadOut(iOut2, "brisca-agent is running now. exit")
                                     .find("brisca-agent is running now. exit"));
    EXPECT_EQ(0, WaitExit(iSecond));
    EXPECT_EQ(0, kill(iFirst, 0));
    EXPECT_EQ(std::to_string(iFirst), ReadAll(Path("brisca-agent.pid")).c_str());
    close(iOut1);
    close(iOut2);
}

TEST_F(AgentProcessTest, NoUsableAddressFailsStartUp) {
    // With no listener, start-up prints its failure and still exits 0.
    Lay("127.0.11.3");  // nothing listens there
    int iOut = -1;
    const pid_t iPid = Start(&iOut);
    EXPECT_NE(std::string::npos, ReadOut(iOut, "server run failed!").find("server run failed!"));
    EXPECT_EQ(0, WaitExit(iPid));
    EXPECT_TRUE(LogHas("no conn ip available. exit and wait for crontable to pull up."));
    close(iOut);
}

TEST_F(AgentProcessTest, V5ResponseOfALocalProgramReachesTheServerUnchanged) {
    StartLinked("127.0.11.4");
    ASSERT_FALSE(HasFatalFailure());
    Conn& stLink = m_stLink;

    std::string sBody;
    // Byte values vary (i*7 wraps past 255), so any change on the way shows up.
    for (int i = 0; i < 300; ++i) sBody += static_cast<char>(i * 7);
    const std::string sRsp = V5Pkg(101, false, sBody, 77);
    for (const char* pszSock :
         {"zuzazevu/brisca-agent-v5.unix", "zuzazevu/brisca-agent-v5-notpl.unix"}) {
        Conn stPlugin = Conn::Unix(Path(pszSock));
        ASSERT_TRUE(stPlugin.Send(sRsp));
        // Skips the agent's own 201 packages, so only the relayed response is compared.
        EXPECT_EQ(sRsp, stLink.ReadV5Skipping201()) << pszSock;
    }
}

// Every malformed package closes only its own connection; the server link
// and the other local connections keep working.
TEST_F(AgentProcessTest, MalformedPackagesCloseOnlyTheirOwnConnection) {
    StartLinked("127.0.11.5");
    ASSERT_FALSE(HasFatalFailure());
    Conn& stLink = m_stLink;
    Conn stBystander = Conn::Unix(Path("zuzazevu/brisca-agent-v5-notpl.unix"));

    // Cases in order: a bad end byte, a length of 80 shorter than the bytes sent, a bad start
    // byte, a length past the receive buffer, and an old package with a huge length.
    std::string sBadEnd = V5Pkg(301, true, "abc");
    sBadEnd.back() = 0x07;
    std::string sBadLen = V5Pkg(301, true, "abcdef");
    PutBe32(sBadLen, 1, 80);  // shorter than the bytes sent: the rest is a bad package
    std::string sBadStart = V5Pkg(301, true, "x");
    sBadStart[0] = 0x02;
    std::string sTooLong = V5Pkg(301, true);
    PutBe32(sTooLong, 1, 2u << 20);  // beyond the 1 MiB receive buffer
    std::string sOldTooLong = OldPkg(1001, 4);
    PutBe32(sOldTooLong, 12, 0xFFFFFFF0u);
    const struct {
        const char* pszSock;
        std::string sPkg;
        bool bClosed;  // false: a truncated package the agent still waits for
    } astCases[] = {
        {"brisca-agent-v5.unix", sBadEnd, true},
        {"brisca-agent-v5.unix", sBadLen, true},
        {"brisca-agent-v5-notpl.unix", sBadStart, true},
        {"brisca-agent-v5.unix", sTooLong, true},
        {"brisca-agent.unix", sOldTooLong, true},
        {"brisca-agent-v5.unix", std::string(10, '\x08'), false},
        {"brisca-agent-v5.unix", V5Pkg(301, true).substr(0, 4) + std::string(70, '\0'), true},
        {"brisca-agent.unix", OldPkg(1001, 4, "abc").substr(0, 20), false},
    };
    for (const auto& stCase : astCases) {
        Conn stBad = Conn::Unix(Path(std::string("zuzazevu/") + stCase.pszSock));
        ASSERT_TRUE(stBad.Send(stCase.sPkg));
        if (stCase.bClosed) {
            EXPECT_TRUE(stBad.PeerClosed()) << stCase.pszSock << " " << stCase.sPkg.size();
        }
        // The peer vanishes mid-package; the agent stays.
        stBad.Close();
        // After every case, a response through the bystander must still reach the server link
        // unchanged.
        const std::string sRsp = V5Pkg(202, false, "still here");
        ASSERT_TRUE(stBystander.Send(sRsp));
        EXPECT_EQ(sRsp, stLink.ReadV5Skipping201());
    }
    EXPECT_TRUE(LogHas("unvalid S_TCP_CLT_CONN pkg"));
    EXPECT_TRUE(LogHas("over flow"));
    // The server link is never closed by any local package.
    EXPECT_EQ(std::string::npos, AgentLog(m_stDir).find("close conn. iAddrName: 1,"));
}

TEST_F(AgentProcessTest, SigtermRunsTheExitInOrderAndExitsZero) {
    Lay("127.0.11.6");
    LoopbackServer stServer(m_sServerIp);
    int iOut = -1;
    const pid_t iPid = Start(&iOut);
    ASSERT_TRUE(stServer.AcceptLink().Ok());
    ASSERT_TRUE(LogHas("connect ok."));
    // After SIGTERM the process must exit 0, log the discard before the final line, and leave the
    // server address in the temporary config.
    ASSERT_EQ(0, kill(iPid, SIGTERM));
    EXPECT_EQ(0, WaitExit(iPid));
    const std::string sLog = AgentLog(m_stDir);
    const size_t ulExiting = sLog.find("agent is exiting. discard user_data cnt[0]");
    const size_t ulDone = sLog.find("server term exit now");
    ASSERT_NE(std::string::npos, ulExiting);
    ASSERT_NE(std::string::npos, ulDone);
    EXPECT_LT(ulExiting, ulDone);
    EXPECT_NE(std::string::npos, ReadAll(Path("zuzazevu/brisca-agent-v5.tmp")).find("127.0.11.6"));
    close(iOut);
}

}  // namespace
