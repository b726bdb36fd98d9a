// tulip-agent-sim: a fleet of simulated agents against a connection server.
// Prints a JSON stats line every second and a final "done" line.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent_sim.h"
#include "conn_common.h"

#ifndef CONN_SERVER_DEFAULT_KEYS
// The build may set a default key file path here; --keys overrides it.
#define CONN_SERVER_DEFAULT_KEYS ""
#endif

namespace {

// Set by the signal handler and read by Run through the pointer main passes, so a stop request
// ends the loop at its next check; volatile makes the loop reread it each time.
volatile int s_bStop = 0;

// Handles SIGINT and SIGTERM. It only sets the flag, so the process is not cut off in the middle
// of a loop iteration.
void OnSignal(int) {
    s_bStop = 1;
}

const char* Usage() {
    return "usage: tulip-agent-sim [options]\n"
           "  -s, --server ADDR:PORT   first connection server (127.0.0.1:9988)\n"
           "  -n, --agents N           simulated agents (1)\n"
           "  --source-base ADDR       agent i binds ADDR + i and has that id (127.1.0.1)\n"
           "  --hb-interval SECS       heartbeat interval (the 402 answer's)\n"
           "  --duration SECS          the run ends after this time (60)\n"
           "  --until-heartbeats K     end with status 0 once every agent has K heartbeats\n"
           "  --until-bringups K       ... K bring-ups and a heartbeat after the last\n"
           "  --timeout-ms MS          an answer later than this closes the link (2000)\n"
           "  --reconnect-ms MS        first reconnect delay, plus jitter; doubles per failure "
           "(1000)\n"
           "  --ramp-ms MS             spread the first connections over MS (0)\n"
           "  --stats SECS             stats line period (1; 0: only the final line)\n"
           "  --keys FILE              Diffie-Hellman group and servers' public value\n"
           "  -v, --verbose            a JSON line per agent event\n"
           "  -h, --help\n";
}

// Parses a decimal option value into 32 bits. ullMax defaults to UINT32_MAX, so the cast never
// truncates. On failure *pul is left unchanged, so the option keeps its default.
bool U32(const std::string& s, uint32_t* pul, uint64_t ullMax = UINT32_MAX) {
    uint64_t ull = 0;
    if (!ParseUint(s, ullMax, &ull))
        return false;
    *pul = static_cast<uint32_t>(ull);
    return true;
}

}  // namespace

// Fills o from the option table, installs the signal handlers, then initialises and runs the
// simulator. It exits with 2 on bad usage or a failed Init; otherwise it returns the status from
// Run.
int main(int argc, char** argv) {
    tSimOptions o;
    o.sKeyFile = CONN_SERVER_DEFAULT_KEYS;
    const std::vector<tOption> vecTable = {
        {{"-s", "--server"},
         [&](const std::string& v) {
             return ParseAddrPort(v, &o.ulSvrIp, &o.usSvrPort) && IsLoopbackIp(o.ulSvrIp);
         }},
        {{"-n", "--agents"},
         [&](const std::string& v) { return U32(v, &o.ulAgents, 1000000) && o.ulAgents > 0; }},
        {{"--source-base"},
         [&](const std::string& v) {
             return ParseIpv4(v, &o.ulSrcBase) && IsLoopbackIp(o.ulSrcBase);
         }},
        {{"--hb-interval"}, [&](const std::string& v) { return U32(v, &o.ulHbSecs, 1000); }},
        {{"--duration"},
         [&](const std::string& v) {
             // Zero is refused and the cap is one day in seconds, so every run has a finite,
             // nonzero length.
             return U32(v, &o.ulDurationSecs, 86400) && o.ulDurationSecs > 0;
         }},
        {{"--until-heartbeats"},
         [&](const std::string& v) { return U32(v, &o.ulUntilHeartbeats); }},
        {{"--until-bringups"}, [&](const std::string& v) { return U32(v, &o.ulUntilBringups); }},
        {{"--timeout-ms"},
         [&](const std::string& v) { return U32(v, &o.ulTimeoutMs) && o.ulTimeoutMs > 0; }},
        {{"--reconnect-ms"}, [&](const std::string& v) { return U32(v, &o.ulReconnectMs); }},
        {{"--ramp-ms"}, [&](const std::string& v) { return U32(v, &o.ulRampMs); }},
        {{"--stats"}, [&](const std::string& v) { return U32(v, &o.ulStatsSecs); }},
        {{"--keys"},
         [&](const std::string& v) {
             // The path is stored without checking it.
             o.sKeyFile = v;
             return true;
         }},
        {{"-v", "--verbose"}, nullptr, [&] { o.bVerbose = true; }},
    };
    bool bHelp = false;
    std::string sErr;
    // ParseOptions returns false for -h as well, so bHelp is checked first. That way help prints
    // the usage and exits 0 instead of being reported as an error.
    if (!ParseOptions(argc, argv, vecTable, &bHelp, &sErr)) {
        if (bHelp) {
            fputs(Usage(), stdout);
            return 0;
        }
        fprintf(stderr, "tulip-agent-sim: %s\n%s", sErr.c_str(), Usage());
        return 2;
    }
    // Value-initialised, so sa_flags is zero and no extra flags apply to the handler.
    struct sigaction stAct {};
    stAct.sa_handler = OnSignal;
    sigaction(SIGINT, &stAct, nullptr);
    sigaction(SIGTERM, &stAct, nullptr);
    // With SIGPIPE ignored, writing to a link the server has closed returns an error instead of
    // killing the process.
    signal(SIGPIPE, SIG_IGN);

    // Static because the object holds three MAX_PKG_LEN buffers plus the agent tables, which would
    // otherwise sit on main's stack.
    static CAgentSim s_stSim;
    if (!s_stSim.Init(o, &sErr)) {
        fprintf(stderr, "tulip-agent-sim: %s\n", sErr.c_str());
        return 2;
    }
    return s_stSim.Run(&s_bStop);
}
