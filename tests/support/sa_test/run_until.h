// Drives an event loop (or anything polled) step by step until a condition
// holds or a deadline passes: the way tests wait, instead of sleeping.
#pragma once

#include <functional>

namespace satest {

// Calls fnStep until fnDone() is true or iTimeoutMs has passed; true when
// done. fnDone is checked before the first step. Each step should block for
// a short while at most (one loop iteration with a small wait).
bool RunUntil(const std::function<void()>& fnStep, const std::function<bool()>& fnDone,
              int iTimeoutMs);

}  // namespace satest
