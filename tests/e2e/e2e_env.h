// The agent as a process in its own base directory and the loopback
// connection servers it talks to. Only the pids started here are signalled.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sa_test/proc_json.h"
#include "sa_test/temp_dir.h"

namespace e2e {

using conn_test::Json;
using conn_test::Ms;
using Args = std::vector<std::string>;

// Polls fnDone every 10 ms until it holds or the deadline passes.
bool WaitFor(const std::function<bool()>& fnDone, Ms timeout);

// One tulip-conn-server listening on sIp:9988. Its remote configuration asks
// for a heartbeat every second.
class Server {
public:
    // Starts it and waits until it listens; false when it does not.
    bool Start(const std::string& sIp, const Args& vecMore = {});
    // Reads what it printed until a packet line satisfies fnWanted.
    bool WaitPkt(const std::function<bool(const Json&)>& fnWanted, Ms timeout);
    bool WaitCmd(uint32_t ulCmd, Ms timeout);
    // An event line named sEvent read before, or the next one to arrive (*pj: that line).
    bool WaitEvent(const std::string& sEvent, Ms timeout, Json* pj = nullptr);
    // The commands of every packet line read so far, in order.
    std::vector<uint32_t> Cmds() const;
    // Reads what is pending (for at most the given time) and returns the
    // packet lines for ulCmd read so far.
    std::vector<Json> PktsOf(uint32_t ulCmd, Ms drain = Ms(100));
    const std::string& Ip() const { return m_sIp; }

private:
    satest::TempDir m_stDir{"e2e_srv"};
    conn_test::Proc m_stProc;
    std::string m_sIp;
};

// One brisca-agent in a fresh base directory; log level: all unless set
// before Start.
class Agent {
public:
    ~Agent();
    // With bFixedList the fixed test list holds vecServerIps: the route is
    // that list alone, in random order. Otherwise they replace every
    // built-in list, and the answer of a server (its master first) leads the
    // route once it arrives.
    bool Start(const std::vector<std::string>& vecServerIps, bool bFixedList = true);
    // SIGTERM; the exit status, or -1 when it does not end in time.
    int Term(Ms timeout = Ms(10000));
    bool Running();
    std::string Log() const;
    bool LogHas(const std::string& sText, Ms timeout) const;
    std::string File(const std::string& sName) const { return m_stDir.File(sName); }
    void SetLogLevel(int iLevel) { m_iLogLevel = iLevel; }
    pid_t Pid() const { return m_pid; }

private:
    int m_iLogLevel = 1;
    satest::TempDir m_stDir{"e2e_agent"};
    pid_t m_pid = -1;
};

extern const char* const kNormal;  // the status change to the normal state
extern const char* const kLbOk;    // the change to PROC_STU_LB_OK

}  // namespace e2e
