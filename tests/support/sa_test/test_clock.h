// A loop clock the test moves (base/loop_clock.h): the host's wall clock and
// the monotonic clock stand where the test puts them. The object installs
// them for its life; its end restores the system clocks and forgets any
// server time base.
#pragma once

#include <cstdint>

#include "base/loop_clock.h"

namespace satest {

class TestClock {
public:
    explicit TestClock(uint64_t ullHostMs = 1700000000000ull, uint64_t ullMonoMs = 5000000) {
        s_ullHostMs = ullHostMs;
        s_ullMonoMs = ullMonoMs;
        LoopClockSetSource(HostMs, MonoMs);
    }
    ~TestClock() {
        LoopClockClearServerBase();
        LoopClockSetSource(nullptr, nullptr);
    }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // Both clocks move on by llMs, the host's by llHostStepMs more (a step
    // of the host's clock), and a new snapshot is taken and the agent clock
    // derived from it, as the agent loop's next turn would.
    static void Pass(int64_t llMs, int64_t llHostStepMs = 0) {
        s_ullMonoMs += static_cast<uint64_t>(llMs);
        s_ullHostMs += static_cast<uint64_t>(llMs + llHostStepMs);
        LoopClockTick();
        LoopClockUpdateAgent();
    }

private:
    static uint64_t HostMs() { return s_ullHostMs; }
    static uint64_t MonoMs() { return s_ullMonoMs; }
    static inline uint64_t s_ullHostMs = 0;
    static inline uint64_t s_ullMonoMs = 0;
};

}  // namespace satest
