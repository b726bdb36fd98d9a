// Runs the socket framework's loop, one iteration at a time, until a
// condition holds or the deadline passes (the framework must be started).
#pragma once

#include <functional>

namespace satest {

// True when fnDone() held before iTimeoutMs passed.
bool PumpLoop(const std::function<bool()>& fnDone, int iTimeoutMs = 5000);

}  // namespace satest
