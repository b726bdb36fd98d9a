// DirectSendReq of a 1 KiB data record (fill the head, copy, LZ4, encode,
// encrypt, queue) against the bare LZ4 and cipher over the same bytes. The
// queue is a transport that drops the bytes. Heap allocations per package
// are counted by replacing operator new and reported as a counter (goal: 0).
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstring>

#include "agent_framework/appframe/api_transport.h"
#include "agent/conn/conn_api.h"
#include "agent/conn/conn_deps.h"
#include "util/oi_symmetry.h"
#include "sa_test/alloc_count.h"

namespace {

tSocketContext g_stCtx;
int GetCtx(int, tSocketContext** ppstCtx, char** ppUserInfo) {
    *ppstCtx = &g_stCtx;
    *ppUserInfo = nullptr;
    return 0;
}
int DropSend(tSocketContext*, char*, const char*, int) {
    return 0;
}
int DropUdp(int, const struct sockaddr_in*, const char*, int) {
    return 0;
}
const SEC::tApiTransport g_stDrop = {GetCtx, DropSend, DropUdp, nullptr, nullptr, nullptr};

// 1 KiB of log-like text: compressible, as plugin records are.
tDPRpUserDataReq MakeRecord() {
    tDPRpUserDataReq st{};
    st.ulAgentId = 1;
    st.ulPluginId = 1001;
    st.stData.usContentLen = 1024;
    for (int i = 0; i < 1024; ++i)
        st.stData.acContent[i] = "pid=4711 exe=/usr/bin/curl uid=0 "[i % 33] + (i / 256);
    return st;
}

void Setup() {
    SEC::SetApiTransport(&g_stDrop);
    static const uint8_t s_aucKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    memcpy(g_StatusMgr.aucSKey, s_aucKey, 16);
    g_StatusMgr.bSKeyOk = true;
    g_ConfMgr.m_stCnf.bNetDataCompress = true;
    g_ConfMgr.m_stCnf.bAllowSendLimit = false;
    CConnApi::Instance()->AddTcpServerAddrName(S_TCP_CLT_CONN);
}

void BM_DirectSendReq301(benchmark::State& state) {
    Setup();
    const tDPRpUserDataReq stRec = MakeRecord();
    CConnApi* pApi = CConnApi::Instance();
    constexpr uint32_t kPluginId = PLUGIN_ID_1000_AGENT_BASE + 1;
    pApi->DirectSendReq(kPluginId, CMD_DP_DPT_USER_DATA, 0, &stRec);  // first-use statics
    const uint64_t ullStart = satest::AllocCount();
    for (auto _ : state) {
        bool bOk = pApi->DirectSendReq(kPluginId, CMD_DP_DPT_USER_DATA, 0, &stRec);
        benchmark::DoNotOptimize(bOk);
    }
    state.counters["allocs_per_pkg"] =
        benchmark::Counter(static_cast<double>(satest::AllocCount() - ullStart) /
                           static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectSendReq301);

void BM_BareLz4AndCipher(benchmark::State& state) {
    const tDPRpUserDataReq stRec = MakeRecord();
    static char s_acLz4[MAX_PKG_LEN];
    static uint8_t s_aucOut[MAX_PKG_LEN];
    const uint8_t aucKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state) {
        const int n = LZ4_compress_default(stRec.stData.acContent, s_acLz4, 1024, sizeof(s_acLz4));
        int iOut = sizeof(s_aucOut);
        oi_symmetry_encrypt2(reinterpret_cast<uint8_t*>(s_acLz4), n, aucKey, s_aucOut, &iOut);
        benchmark::DoNotOptimize(iOut);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLz4AndCipher);

}  // namespace

BENCHMARK_MAIN();
