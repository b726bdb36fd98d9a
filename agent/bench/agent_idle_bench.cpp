// Idle cost of brisca-agent: a copy of the executable in a temporary base
// directory, linked to a loopback listener that accepts and never answers,
// watched for a while. Prints resident memory and processor share.
// Usage: agent_idle_bench [seconds, default 60]
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "agent/tests/agent_test_env.h"

using namespace agenttest;

namespace {

// utime + stime of a process, in clock ticks.
long CpuTicks(pid_t iPid) {
    // The command name in parentheses may contain spaces or ')', so the search uses the last ')'.
    // Skipping ") " starts the stream at field 3, and fields 14 and 15 are utime and stime. An
    // unreadable file gives -1.
    std::ifstream in("/proc/" + std::to_string(iPid) + "/stat");
    std::string sStat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t ulEnd = sStat.rfind(')');
    if (ulEnd == std::string::npos)
        return -1;
    std::istringstream ss(sStat.substr(ulEnd + 2));
    std::string sField;
    long lUtime = 0, lStime = 0;
    for (int i = 3; i <= 15 && ss >> sField; ++i) {
        if (i == 14)
            lUtime = std::stol(sField);
        if (i == 15)
            lStime = std::stol(sField);
    }
    return lUtime + lStime;
}

long StatusKiB(pid_t iPid, const char* pszKey) {
    std::ifstream in("/proc/" + std::to_string(iPid) + "/status");
    std::string sLine;
    while (std::getline(in, sLine)) {
        // Matches the key only at the start of the line. stol skips the blanks and stops at " kB".
        // A key that never appears gives -1.
        if (sLine.rfind(pszKey, 0) == 0)
            return std::stol(sLine.substr(strlen(pszKey)));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int iSecs = argc > 1 ? atoi(argv[1]) : 60;
    TempDir stDir;
    // The agent copy runs from a temporary base directory laid out for the loopback address, so
    // the test touches no real installation.
    LayOutBase(stDir, "127.0.11.90", false);
    const std::string sBin = stDir.File("brisca-agent");
    WriteAll(sBin, ReadAll(SA_AGENT_BIN));
    chmod(sBin.c_str(), 0755);
    LoopbackServer stServer("127.0.11.90");
    if (!stServer.Ok()) {
        fprintf(stderr, "cannot listen on 127.0.11.90:9988\n");
        return 1;
    }
    const pid_t iPid = fork();
    if (iPid == 0) {
        freopen("/dev/null", "w", stdout);
        // If exec fails, the child exits with 127. The agent then never links, and the parent
        // reports that and stops.
        execl(sBin.c_str(), sBin.c_str(), "-n", static_cast<char*>(nullptr));
        _exit(127);
    }
    Conn stLink = stServer.AcceptLink();
    if (!stLink.Ok()) {
        fprintf(stderr, "the agent did not link\n");
        kill(iPid, SIGKILL);
        waitpid(iPid, nullptr, 0);
        return 1;
    }
    sleep(1);  // past start-up
    const long lTicks0 = CpuTicks(iPid);
    for (int i = 0; i < iSecs; ++i) {
        sleep(1);
        // Reading each second keeps what the agent sends from piling up unread on the link.
        stLink.Read(1 << 20, 0);  // drain what the agent sends
    }
    const long lTicks1 = CpuTicks(iPid);
    const long lRss = StatusKiB(iPid, "VmRSS:");
    const long lHwm = StatusKiB(iPid, "VmHWM:");
    kill(iPid, SIGTERM);
    waitpid(iPid, nullptr, 0);
    // Ticks divided by ticks per second give CPU seconds, which are then spread over the run. For
    // example, 30 ticks at 100 per second over 60 s is 0.5%.
    const double dCpu = 100.0 * static_cast<double>(lTicks1 - lTicks0) /
                        static_cast<double>(sysconf(_SC_CLK_TCK)) / iSecs;
    printf(
        "idle agent over %d s: resident %ld KiB (peak %ld KiB), cpu %.3f%% of one core "
        "(goals: < 16384 KiB, < 0.5%%)\n",
        iSecs, lRss, lHwm, dCpu);
    return 0;
}
