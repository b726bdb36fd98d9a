// The data cache: append and replay of 1 KiB host-form packages against a
// memcpy of the same bytes. Replay runs the batch rule with a replay that
// only takes the package; the agent clock is stepped past the 40 ms gap.
// Heap allocations per package are counted by replacing operator new and
// reported as a counter (goal: 0).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "agent_clock.h"
#include "data_cache_mgr.h"
#include "log.h"
#include "tulip_head.h"
#include "sa_test/alloc_count.h"

namespace {

constexpr uint32_t PKG_LEN = 1024;

std::vector<char> MakePkg() {
    std::vector<char> v(PKG_LEN, 'd');
    tTulipHead stHead = {};
    stHead.ucStx = TULIP_STX;
    stHead.ulLength = PKG_LEN;
    stHead.stTulipHead_V0.ulCmd = 301;
    stHead.stTulipHead_V0.ulPluginId = 1001;
    memcpy(v.data(), &stHead, sizeof(stHead));
    v.back() = static_cast<char>(TULIP_ETX);
    return v;
}

bool TakeReplay(const char* pPkg, int) {
    benchmark::DoNotOptimize(pPkg);
    return true;
}

void BM_AppendReplay(benchmark::State& state) {
    SEC::CLog::Instance().SetLevel(LOG_LVL_ERR);
    CDataCacheMgr& oCache = CDataCacheMgr::Instance();
    oCache.Init(CDataCacheMgr::DEFAULT_SIZE);
    oCache.SetReplayFn(TakeReplay);
    oCache.SetConnSendResult(true);
    oCache.SetDataRspResult(true);
    g_ullSysTime64 = 10000;
    const std::vector<char> vPkg = MakePkg();
    const uint64_t ullAllocs = satest::AllocCount();
    for (auto _ : state) {
        // Ten appends, then one batch takes the ten back.
        for (int i = 0; i < 10; ++i) oCache.AddDataPkg(vPkg.data(), PKG_LEN);
        g_ullSysTime64 += 40;
        oCache.SendDataCachePkg();
    }
    state.SetItemsProcessed(state.iterations() * 10);
    state.SetBytesProcessed(state.iterations() * 10 * PKG_LEN);
    state.counters["allocs_per_pkg"] = benchmark::Counter(
        static_cast<double>(satest::AllocCount() - ullAllocs) / (state.iterations() * 10.0));
    oCache.Release();
}
BENCHMARK(BM_AppendReplay);

// The same bytes copied in and out again, as the floor.
void BM_MemcpyInOut(benchmark::State& state) {
    const std::vector<char> vPkg = MakePkg();
    std::vector<char> vArea(10 * PKG_LEN), vOut(PKG_LEN);
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) memcpy(vArea.data() + i * PKG_LEN, vPkg.data(), PKG_LEN);
        for (int i = 0; i < 10; ++i) memcpy(vOut.data(), vArea.data() + i * PKG_LEN, PKG_LEN);
        benchmark::DoNotOptimize(vOut.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 10);
    state.SetBytesProcessed(state.iterations() * 10 * PKG_LEN);
}
BENCHMARK(BM_MemcpyInOut);

}  // namespace

BENCHMARK_MAIN();
