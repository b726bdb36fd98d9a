/*
 * Runs a child with its standard output on a pipe and reads it through one buffer. ReadLine splits
 * complete lines off m_sBuf, WaitJson parses them and records every valid JSON line in m_vecLines,
 * and Saw, PollWhileReading and Wait build on these two. Wait reaps the child and drains its
 * remaining output, Stop escalates from SIGTERM to SIGKILL, and the destructor stops a child still
 * running and closes the pipe.
 */
#include "sa_test/proc_json.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace conn_test {

Proc::~Proc() {
    if (m_pid > 0)
        Stop(Ms(2000));
    if (m_iOut >= 0)
        close(m_iOut);
}

bool Proc::Start(const std::string& sPath, const std::vector<std::string>& vecArgs) {
    int aiPipe[2];
    // Close-on-exec keeps the pipe ends out of other programs; dup2 in the child makes a copy
    // without that flag, so stdout survives execv.
    if (pipe2(aiPipe, O_CLOEXEC) != 0)
        return false;
    std::vector<char*> vecArgv;
    vecArgv.push_back(const_cast<char*>(sPath.c_str()));
    for (const std::string& s : vecArgs) vecArgv.push_back(const_cast<char*>(s.c_str()));
    vecArgv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        dup2(aiPipe[1], STDOUT_FILENO);
        execv(sPath.c_str(), vecArgv.data());
        // Reached only when execv fails; _exit skips the atexit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    // Closing the write end here lets read see end of file once the child exits.
    close(aiPipe[1]);
    m_iOut = aiPipe[0];
    return m_pid > 0;
}

bool Proc::ReadLine(std::string* psLine, Ms timeout) {
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered lines are returned before the deadline is checked, so a passed timeout still
        // yields one already read.
        const size_t nEol = m_sBuf.find('\n');
        if (nEol != std::string::npos) {
            *psLine = m_sBuf.substr(0, nEol);
            m_sBuf.erase(0, nEol + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<Ms>(tEnd - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_iOut < 0)
            return false;
        pollfd st{m_iOut, POLLIN, 0};
        // A timeout or interrupted poll loops back, and the recomputed remaining time ends the
        // loop.
        if (poll(&st, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char ac[65536];
        const ssize_t l = read(m_iOut, ac, sizeof ac);
        if (l <= 0)
            return false;
        m_sBuf.append(ac, static_cast<size_t>(l));
    }
}

bool Proc::WaitJson(const std::function<bool(const Json&)>& fnWanted, Ms timeout, Json* pj) {
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    std::string sLine;
    for (;;) {
        const auto left = std::chrono::duration_cast<Ms>(tEnd - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadLine(&sLine, left))
            return false;
        // The non-throwing parse marks bad lines as discarded, so plain text output is skipped.
        Json j = Json::parse(sLine, nullptr, false);
        if (j.is_discarded())
            continue;
        m_vecLines.push_back(j);
        if (fnWanted(j)) {
            if (pj != nullptr)
                *pj = j;
            return true;
        }
    }
}

bool Proc::Saw(const std::function<bool(const Json&)>& fnWanted, Ms timeout) {
    for (const Json& j : m_vecLines)
        if (fnWanted(j))
            return true;
    return WaitJson(fnWanted, timeout);
}

bool Proc::PollWhileReading(const std::function<bool()>& fnDone, Ms timeout) {
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        WaitJson([](const Json&) { return false; }, Ms(50));
    }
    return true;
}

int Proc::Wait(Ms timeout) {
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    while (m_pid > 0) {
        int iStatus = 0;
        const pid_t p = waitpid(m_pid, &iStatus, WNOHANG);
        if (p == m_pid) {
            m_pid = -1;
            // Keep what it wrote before it ended.
            WaitJson([](const Json&) { return false; }, Ms(1000));
            // A death by signal maps to 128 plus the signal number, as shells report it: SIGKILL
            // gives 137.
            return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
        }
        if (std::chrono::steady_clock::now() >= tEnd)
            return -1;
        // Drain the output so a chatty child never blocks on a full pipe.
        std::string sLine;
        if (ReadLine(&sLine, Ms(20))) {
            Json j = Json::parse(sLine, nullptr, false);
            if (!j.is_discarded())
                m_vecLines.push_back(j);
        } else {
            std::this_thread::sleep_for(Ms(5));  // output closed: poll the exit
        }
    }
    return -1;
}

int Proc::Stop(Ms timeout) {
    if (m_pid <= 0)
        return -1;
    kill(m_pid, SIGTERM);
    int iRet = Wait(timeout);
    // Escalates only while the child is still unreaped.
    if (iRet < 0 && m_pid > 0) {
        kill(m_pid, SIGKILL);
        iRet = Wait(Ms(5000));
    }
    return iRet;
}

}  // namespace conn_test
