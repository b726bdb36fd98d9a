/*
 * Runs the connection server and the agent as child processes for end-to-end tests. Server writes
 * a copy of the server configuration with a one-second heartbeat into its own temporary directory,
 * starts the process and reads its JSON output lines: WaitPkt, WaitCmd and WaitEvent block on new
 * lines, while Cmds looks only at lines already read. Agent lays out the base directory (server
 * lists, log level, a copy of the binary) before forking. Term, Running and LogHas then poll the
 * child or its log file, and WaitFor is the shared polling loop.
 */
#include "e2e_env.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sa_test/agent_base.h"
#include "sa_test/files.h"

namespace e2e {

const char* const kNormal = "agent ulProcStatus turn from 3 to 1(PROC_STU_NORMAL)";
const char* const kLbOk = "agent ulProcStatus turn from 2 to 3(PROC_STU_LB_OK)";

bool WaitFor(const std::function<bool()>& fnDone, Ms timeout) {
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    // fnDone is checked before the deadline, so a zero timeout still gives one check, which LogHas
    // calls with Ms(0) rely on.
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        poll(nullptr, 0, 10);
    }
    return true;
}

bool Server::Start(const std::string& sIp, const Args& vecMore) {
    m_sIp = sIp;
    // With exceptions off, a malformed file gives a discarded value instead of throwing.
    Json j = Json::parse(satest::ReadAll(CONN_SERVER_CONF), nullptr, false);
    if (j.is_discarded())
        return false;
    j["hb_interval"] = 1;
    const std::string sConf = m_stDir.File("remote_conf.json");
    satest::WriteAll(sConf, j.dump());
    Args vec = {"-l", sIp, "--conf", sConf};
    vec.insert(vec.end(), vecMore.begin(), vecMore.end());
    if (!m_stProc.Start(CONN_SERVER_PATH, vec))
        return false;
    // Returns only after the listening event, so an agent started next finds the port open.
    return m_stProc.WaitJson([](const Json& jl) { return jl.value("event", "") == "listening"; },
                             Ms(10000));
}

bool Server::WaitPkt(const std::function<bool(const Json&)>& fnWanted, Ms timeout) {
    return m_stProc.WaitJson([&](const Json& jl) { return jl.contains("cmd") && fnWanted(jl); },
                             timeout);
}

bool Server::WaitEvent(const std::string& sEvent, Ms timeout, Json* pj) {
    const auto fnIs = [&](const Json& jl) { return jl.value("event", "") == sEvent; };
    // The event line may already have been read while waiting for something else, so the lines
    // read so far are searched before waiting.
    for (const Json& jl : m_stProc.Lines()) {
        if (fnIs(jl)) {
            if (pj != nullptr)
                *pj = jl;
            return true;
        }
    }
    return m_stProc.WaitJson(fnIs, timeout, pj);
}

bool Server::WaitCmd(uint32_t ulCmd, Ms timeout) {
    return WaitPkt([&](const Json& jl) { return jl["cmd"] == ulCmd; }, timeout);
}

std::vector<uint32_t> Server::Cmds() const {
    std::vector<uint32_t> vec;
    for (const Json& jl : m_stProc.Lines())
        if (jl.contains("cmd"))
            vec.push_back(jl["cmd"].get<uint32_t>());
    return vec;
}

std::vector<Json> Server::PktsOf(uint32_t ulCmd, Ms drain) {
    // The predicate never holds, so this only reads output for the whole drain time; Ms(0) keeps
    // just what was already read.
    m_stProc.WaitJson([](const Json&) { return false; }, drain);
    std::vector<Json> vec;
    for (const Json& jl : m_stProc.Lines())
        if (jl.contains("cmd") && jl["cmd"] == ulCmd)
            vec.push_back(jl);
    return vec;
}

Agent::~Agent() {
    if (m_pid > 0) {
        // Kill and reap, so no child or zombie outlives a test that failed before Term.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool Agent::Start(const std::vector<std::string>& vecServerIps, bool bFixedList) {
    mkdir(m_stDir.File("zuzazevu").c_str(), 0700);
    satest::KeepCgroupsAlone(m_stDir.File("zuzazevu"));
    std::string sList;
    for (const std::string& s : vecServerIps) sList += s + "\n";
    if (bFixedList) {
        satest::WriteAll(m_stDir.File("zuzazevu/test_fix_conn_set.cnf"), sList);
    } else {
        for (const char* psz : {"inner", "proxy", "outer", "capouter"})
            satest::WriteAll(m_stDir.File(std::string("zuzazevu/test_") + psz + "_clb_ips.cnf"),
                             sList);
    }
    satest::WriteAll(m_stDir.File("zuzazevu/brisca-agent-v5.cnf"),
                     "ulLogLevel\t\t" + std::to_string(m_iLogLevel) + "\n");
    const std::string sBin = m_stDir.File("brisca-agent");
    satest::WriteAll(sBin, satest::ReadAll(SA_AGENT_BIN));
    chmod(sBin.c_str(), 0755);
    const std::string sOut = m_stDir.File("stdout.txt");
    m_pid = fork();
    if (m_pid == 0) {
        // O_CLOEXEC closes the opened descriptor at exec while its dup2 copy on stdout stays open.
        const int iFd = open(sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (iFd >= 0)
            dup2(iFd, STDOUT_FILENO);
        execl(sBin.c_str(), sBin.c_str(), "-n", static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit skips the parent's copied atexit handlers and
        // buffers.
        _exit(127);
    }
    return m_pid > 0;
}

int Agent::Term(Ms timeout) {
    if (m_pid <= 0 || kill(m_pid, SIGTERM) != 0)
        return -1;
    int iStatus = 0;
    // Polling with WNOHANG lets the wait time out; m_pid stays set then, so the destructor still
    // kills the child.
    if (!WaitFor([&] { return waitpid(m_pid, &iStatus, WNOHANG) == m_pid; }, timeout))
        return -1;
    m_pid = -1;
    // Death by a signal maps to 128 plus its number, e.g. SIGKILL (9) gives 137.
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

bool Agent::Running() {
    return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0;
}

std::string Agent::Log() const {
    return satest::ReadAll(m_stDir.File("log/brisca-agent-v5.log"));
}

bool Agent::LogHas(const std::string& sText, Ms timeout) const {
    return WaitFor([&] { return Log().find(sText) != std::string::npos; }, timeout);
}

}  // namespace e2e
