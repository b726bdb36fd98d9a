// Encoding and decoding the largest record, a 10 KiB user-data request, in
// caller-supplied buffers (no allocation inside the loop).
#include <benchmark/benchmark.h>

#include <cstring>

#include "util/tulip_head.h"
#include "util/tulip_records.h"

namespace {

// Shared by both benchmarks: FillAndEncode fills g_stReq and leaves its encoding in g_aucWire,
// which the decode benchmark reads back into g_stOut.
tDPRpUserDataReq g_stReq;
tDPRpUserDataReq g_stOut;
uint8_t g_aucWire[MAX_PKG_LEN];

int FillAndEncode() {
    g_stReq.ulAgentId = 100;
    g_stReq.ulPluginId = 1001;
    g_stReq.stData.usContentLen = sizeof(g_stReq.stData.acContent);
    for (size_t i = 0; i < sizeof(g_stReq.stData.acContent); ++i)
        g_stReq.stData.acContent[i] = static_cast<char>(i * 31);
    // The capacity is the wire buffer less one tTulipHead; TulipEncode replaces iLen with the
    // bytes written, which is returned, or -1 on any codec error.
    int iLen = sizeof(g_aucWire) - sizeof(tTulipHead);
    return TulipEncode(&g_stReq, g_aucWire, &iLen) == TULIP_CODEC_OK ? iLen : -1;
}

void BM_EncodeUserData10K(benchmark::State& state) {
    FillAndEncode();
    for (auto _ : state) {
        // Reset each pass, because TulipEncode overwrites iLen with the encoded length.
        int iLen = sizeof(g_aucWire) - sizeof(tTulipHead);
        benchmark::DoNotOptimize(TulipEncode(&g_stReq, g_aucWire, &iLen));
        benchmark::ClobberMemory();
    }
    // Throughput here counts the in-memory record size; the decode benchmark below counts the
    // encoded wire length instead.
    state.SetBytesProcessed(state.iterations() * sizeof(g_stReq));
}
BENCHMARK(BM_EncodeUserData10K);

void BM_DecodeUserData10K(benchmark::State& state) {
    const int iWireLen = FillAndEncode();
    for (auto _ : state) {
        memset(&g_stOut, 0, sizeof(g_stOut));  // callers clear the record first
        int iLen = iWireLen;
        benchmark::DoNotOptimize(TulipDecode(g_aucWire, &iLen, &g_stOut));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * iWireLen);
}
BENCHMARK(BM_DecodeUserData10K);

}  // namespace

BENCHMARK_MAIN();
