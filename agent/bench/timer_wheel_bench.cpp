// Cost of the timer wheel's add, cancel and fire with a full pool, and of an
// idle millisecond of RunTimers.
#include <benchmark/benchmark.h>

#include "agent/timer_wheel.h"

namespace {

void Noop(uint32_t) {}

void BM_AddDel(benchmark::State& state) {
    CTimerWheel stWheel;
    stWheel.Init(1000, 0);
    // 999 timers with spread delays (1, 38, 75, ...) leave the pool one entry short of full. Each
    // iteration's Add then takes the last free entry and Del returns it.
    for (uint32_t i = 0; i < 999; ++i) stWheel.Add(0, 1 + i * 37, i, Noop, nullptr);
    uint32_t ulDelay = 1;
    for (auto _ : state) {
        uint64_t ullId = 0;
        stWheel.Add(0, ulDelay, 0, Noop, &ullId);
        stWheel.Del(ullId);
        // The delay jumps through 1, 8, 57, ... up to 5000000, so adds land in different parts of
        // the wheel.
        ulDelay = ulDelay * 7 % 5000000 + 1;
    }
}
BENCHMARK(BM_AddDel);

void BM_AddFire(benchmark::State& state) {
    CTimerWheel stWheel;
    stWheel.Init(1000, 0);
    uint64_t ullNow = 0;
    for (auto _ : state) {
        // A delay of 1 followed by a one-step Run makes every iteration fire exactly the timer it
        // added.
        stWheel.Add(ullNow, 1, 0, Noop, nullptr);
        stWheel.Run(++ullNow);
    }
}
BENCHMARK(BM_AddFire);

void BM_IdleMillisecond(benchmark::State& state) {
    CTimerWheel stWheel;
    stWheel.Init(1000, 0);
    // All 1000 timers lie far in the future, so each Run advances time without firing anything.
    for (uint32_t i = 0; i < 1000; ++i) stWheel.Add(0, 100000000 + i, i, Noop, nullptr);
    uint64_t ullNow = 0;
    for (auto _ : state) stWheel.Run(++ullNow);
}
BENCHMARK(BM_IdleMillisecond);

}  // namespace

BENCHMARK_MAIN();
