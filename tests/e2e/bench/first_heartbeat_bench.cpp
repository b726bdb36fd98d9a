// Time from starting brisca-agent (fresh base directory, no id yet) to its
// first heartbeat arriving at the local test server: key exchange, id
// request, connection list and configuration included. Goal: under 0.5 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "tests/e2e/e2e_env.h"

namespace {

void BM_StartToFirstHeartbeat(benchmark::State& state) {
    e2e::Server srv;
    if (!srv.Start("127.0.13.50")) {
        state.SkipWithError("the test server did not start");
        return;
    }
    for (auto _ : state) {
        auto pAgent = std::make_unique<e2e::Agent>();
        const auto tStart = std::chrono::steady_clock::now();
        if (!pAgent->Start({srv.Ip()}) || !srv.WaitCmd(801, e2e::Ms(10000))) {
            state.SkipWithError("no heartbeat within 10 s");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count());
        pAgent->Term();
        srv.PktsOf(0);  // read what the stopped agent's link left behind
    }
}
BENCHMARK(BM_StartToFirstHeartbeat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
