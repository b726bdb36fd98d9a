// The data cache: append and replay of host-form user-data packages of 1 KiB
// content (kept in compact form, restored for the replay) against a memcpy of
// the whole host form in and out. Replay runs the batch rule with a replay
// that only takes the package; the agent clock is stepped past the 40 ms gap.
// Heap allocations per package are counted by replacing operator new and
// reported as a counter (goal: 0); pkgs_in_cache is how many such packages
// the default 12 MiB cache holds.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "agent/agent_clock.h"
#include "agent/report/data_cache_mgr.h"
#include "agent_framework/appframe/log.h"
#include "base/result_codes.h"
#include "util/tulip_head.h"
#include "util/tulip_records.h"
#include "sa_test/alloc_count.h"

namespace {

constexpr uint32_t PKG_LEN = sizeof(tTulipHead) + sizeof(tDPRpUserDataReq);
constexpr uint16_t CONTENT_LEN = 1024;

std::vector<char> MakePkg() {
    std::vector<char> v(PKG_LEN, 0);
    tTulipHead stHead = {};
    stHead.ucStx = TULIP_STX;
    stHead.ulLength = PKG_LEN;
    stHead.stTulipHead_V0.ulCmd = CMD_DP_DPT_USER_DATA;
    stHead.stTulipHead_V0.ulPluginId = 1001;
    memcpy(v.data(), &stHead, sizeof(stHead));
    auto* pstRec = reinterpret_cast<tDPRpUserDataReq*>(v.data() + sizeof(stHead));
    pstRec->ulPluginId = 1001;
    pstRec->stData.usContentLen = CONTENT_LEN;
    memset(pstRec->stData.acContent, 'd', CONTENT_LEN);
    return v;
}

uint32_t FillCount(CDataCacheMgr& oCache, const std::vector<char>& vPkg) {
    uint32_t ulCnt = 0;
    while (ulCnt < 100000 && oCache.AddDataPkg(vPkg.data(), PKG_LEN) == AG_RT_OK) ++ulCnt;
    oCache.Init(CDataCacheMgr::DEFAULT_SIZE);
    return ulCnt;
}

bool TakeReplay(const char* pPkg, int) {
    benchmark::DoNotOptimize(pPkg);
    return true;
}

void BM_AppendReplay(benchmark::State& state) {
    SEC::CLog::Instance().SetLevel(LOG_LVL_ERR);
    CDataCacheMgr& oCache = CDataCacheMgr::Instance();
    oCache.Init(CDataCacheMgr::DEFAULT_SIZE);
    const std::vector<char> vPkg = MakePkg();
    const uint32_t ulFits = FillCount(oCache, vPkg);
    oCache.SetReplayFn(TakeReplay);
    oCache.SetConnSendResult(true);
    oCache.SetDataRspResult(true);
    g_ullSysTime64 = 10000;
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
    state.counters["pkgs_in_cache"] = ulFits;
    oCache.Release();
}
BENCHMARK(BM_AppendReplay);

// The whole host form copied in and out again, as a cache of host-form
// packages would.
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
