// Sends every agent log line (all levels) to a file of its own directory, so
// a test can read what was logged. Resets the logger on both ends.
#pragma once

#include <cstddef>
#include <string>

#include "sa_test/temp_dir.h"

namespace satest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines logged since construction or the last Clear().
    std::string Text() const;
    bool Has(const std::string& sPart) const { return Text().find(sPart) != std::string::npos; }
    size_t Count(const std::string& sPart) const;
    void Clear();

private:
    TempDir m_stDir{"sa_log_cap"};
    size_t m_ulSkip = 0;
};

// The capture a test program shares among its tests: its environment starts
// it (after anything that resets the logger) and stops it at the end.
void StartSuiteLog();
void StopSuiteLog();
// Log text written since the last MarkLog().
void MarkLog();
bool LogHas(const std::string& sText);
int LogCount(const std::string& sText);

}  // namespace satest
