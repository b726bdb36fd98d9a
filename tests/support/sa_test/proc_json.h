// A child process with its standard output on a pipe, read line by line
// with deadlines. Only the pid this object started is ever signalled.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace conn_test {

using Json = nlohmann::json;
using Ms = std::chrono::milliseconds;

class Proc {
public:
    Proc() = default;
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;
    ~Proc();

    // Starts the program with its arguments; false when it cannot.
    bool Start(const std::string& sPath, const std::vector<std::string>& vecArgs);
    // The next complete output line, or false when the deadline passes or
    // the output ends.
    bool ReadLine(std::string* psLine, Ms timeout);
    // Reads lines until one parses as JSON and satisfies the predicate.
    // Every line read is kept in Lines().
    bool WaitJson(const std::function<bool(const Json&)>& fnWanted, Ms timeout, Json* pj = nullptr);
    // Waits for the exit; the status, or -1 when the deadline passes.
    int Wait(Ms timeout);
    // SIGTERM, then the exit status (SIGKILL after the deadline).
    int Stop(Ms timeout = Ms(5000));
    const std::vector<Json>& Lines() const { return m_vecLines; }
    // A line read so far, or one arriving within the deadline, satisfies
    // fnWanted.
    bool Saw(const std::function<bool(const Json&)>& fnWanted, Ms timeout);
    // Polls fnDone until it holds or the deadline passes, reading this
    // process's lines meanwhile (which paces the poll and keeps them).
    bool PollWhileReading(const std::function<bool()>& fnDone, Ms timeout);

private:
    pid_t m_pid = -1;
    int m_iOut = -1;
    std::string m_sBuf;
    std::vector<Json> m_vecLines;
};

}  // namespace conn_test
