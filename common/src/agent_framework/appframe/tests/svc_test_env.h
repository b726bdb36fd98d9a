// Shared by the service framework tests: the log written to a private file
// that tests read back, settable clocks, and a private monitor segment.
#pragma once

#include <cstdint>
#include <string>

namespace svctest {

// Text logged since the last MarkLog() (every level is written).
void MarkLog();
std::string LogSince();
bool LogHas(const std::string& sText);
int LogCount(const std::string& sText);
// The assertion line of an expression, as the framework logs it.
std::string AssertText(const std::string& sExpr);

// Session clock in milliseconds (monotonic source of the framework).
void SetNowMs(int64_t iMs);
void AdvanceMs(int64_t iMs);
// Whole-second clock of the request API.
void SetNowSec(uint32_t dwSec);

}  // namespace svctest
