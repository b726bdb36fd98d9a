// What `brisca-ctl status` reports, gathered read-only from an installation:
// the pid file's lock (whether the agent runs, and its pid), /proc (process
// state, age, memory, processor time of the agent and its plugins), the
// status file the agent rewrites, the monitor attributes' shared-memory
// segment and the last error lines of the agent's log. Nothing here writes,
// signals or opens a network socket.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>

namespace ctl {

using Json = nlohmann::json;

// Exit codes of `brisca-ctl status`.
constexpr int EXIT_NORMAL = 0;       // running, in the normal state
constexpr int EXIT_NOT_NORMAL = 1;   // running, any other state (or unknown yet)
constexpr int EXIT_USAGE = 2;        // bad command line
constexpr int EXIT_NOT_RUNNING = 3;  // nobody holds the pid file's lock

struct tStatusOptions {
    std::string sBaseDir;
    key_t iShmKey;
    // A status file older than this (seconds) no longer vouches for the state.
    unsigned uStaleSec;
    unsigned uLastErrors;  // error lines of the log to show
};

// The pid holding the write lock of the pid file; 0 when none does (or the
// file is missing).
pid_t LockHolder(const std::string& sPidFile);

// The whole report as JSON; "normal" and "running" decide the exit code.
Json GatherStatus(const tStatusOptions& stOpt);
int StatusExitCode(const Json& j);
// The report as lines for a terminal.
std::string StatusText(const Json& j);

}  // namespace ctl
