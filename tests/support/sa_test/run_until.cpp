/*
 * Uses the steady clock, so wall-clock steps do not move the deadline; with a zero timeout it
 * succeeds only when fnDone already holds.
 */
#include "sa_test/run_until.h"

#include <chrono>

namespace satest {

bool RunUntil(const std::function<void()>& fnStep, const std::function<bool()>& fnDone,
              int iTimeoutMs) {
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() >= tDeadline)
            return false;
        fnStep();
    }
    return true;
}

}  // namespace satest
