// The statistics bookkeeping of one relayed user-data package, alone: what
// the agent records for it on its way (received and due to be sent at the
// dispatch, sent at the end of its relay service, its user-data statistics,
// the two send flags of the data cache). Eight plugin and function keys take
// turns, as a few plugins would. Goal: under 1 µs a package, no allocation
// once the keys exist. End to end the same cost is within the noise of the
// relay benchmark (agent/plugin/bench/relay_bench.sh), hence measured here.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "agent/report/data_cache_mgr.h"
#include "agent/report/data_statistic.h"
#include "agent_framework/appframe/log.h"
#include "util/net_mgr_bytes.h"
#include "agent/report/op_log.h"
#include "sa_test/alloc_count.h"
#include "util/tulip_head.h"
#include "util/tulip_records.h"

namespace {

constexpr int ADDR_V5_PLUGIN = 3;  // the V5 plugin socket's address name
constexpr uint32_t KEYS = 8;
constexpr uint32_t CONTENT_LEN = 1024;
constexpr uint32_t WIRE_LEN = 1135;  // a 1 KiB user-data package from a plugin
constexpr uint32_t HOST_LEN = sizeof(tTulipHead) + sizeof(tDPRpUserDataReq);  // host form

// The head of package i in wire form (big-endian) and in host form.
struct tPkgPair {
    std::vector<uint8_t> vWire;
    std::vector<uint8_t> vHost;
};

tPkgPair MakePair(uint32_t i) {
    tTulipHead stHead = {};
    stHead.ucStx = TULIP_STX;
    stHead.ulLength = HOST_LEN;
    stHead.stTulipHead_V0.ulCmd = CMD_DP_DPT_USER_DATA;
    stHead.stTulipHead_V0.ulPluginId = 1001 + i % 4;
    const uint16_t usNum = 1, usSysId = static_cast<uint16_t>(i / 4 + 1);
    memcpy(stHead.stTulipHead_V0.acEcho, &usNum, 2);
    memcpy(stHead.stTulipHead_V0.acEcho + 2, &usSysId, 2);
    tPkgPair st{std::vector<uint8_t>(WIRE_LEN), std::vector<uint8_t>(sizeof(tTulipHead))};
    memcpy(st.vHost.data(), &stHead, sizeof(stHead));
    memcpy(st.vWire.data(), &stHead, sizeof(stHead));
    netmgr_bytes::StoreBe32(st.vWire.data() + 1, WIRE_LEN);
    netmgr_bytes::StoreBe32(st.vWire.data() + 9, 301);
    netmgr_bytes::StoreBe32(st.vWire.data() + 17, stHead.stTulipHead_V0.ulPluginId);
    return st;
}

void BM_BookkeepingPerPackage(benchmark::State& state) {
    SEC::CLog::Instance().SetLevel(LOG_LVL_ERR);
    CDataCacheMgr& oCache = CDataCacheMgr::Instance();
    oCache.Init(CDataCacheMgr::DEFAULT_SIZE);
    COpLogMgr& oOpLog = COpLogMgr::Instance();
    std::vector<tPkgPair> vPkgs;
    for (uint32_t i = 0; i < KEYS; ++i) vPkgs.push_back(MakePair(i));
    uint32_t ulSent = CONTENT_LEN;
    uint64_t ullAllocs = 0;
    uint32_t i = 0;
    for (auto _ : state) {
        const tPkgPair& st = vPkgs[i++ % KEYS];
        const char* pWire = reinterpret_cast<const char*>(st.vWire.data());
        const auto* pstHead = reinterpret_cast<const tTulipHead*>(st.vHost.data());
        StatisticData(STAT_RECV, ADDR_V5_PLUGIN, pWire, WIRE_LEN);
        StatisticData(STAT_SHOULD_SEND, ADDR_V5_PLUGIN, pWire, WIRE_LEN);
        oOpLog.AddUserDataStat(pstHead->stTulipHead_V0.ulPluginId, 1, 1, CONTENT_LEN);
        oCache.SetConnSendResult(true);
        oCache.SetDataRspResult(true);
        StatisticData(STAT_REAL_SEND, reinterpret_cast<const char*>(st.vHost.data()), &ulSent);
        if (i == KEYS)  // every key exists from here on
            ullAllocs = satest::AllocCount();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_pkg"] = benchmark::Counter(
        static_cast<double>(satest::AllocCount() - ullAllocs) /
        static_cast<double>(state.iterations() > KEYS ? state.iterations() - KEYS : 1));
    oCache.Release();
}
BENCHMARK(BM_BookkeepingPerPackage);

}  // namespace

BENCHMARK_MAIN();
