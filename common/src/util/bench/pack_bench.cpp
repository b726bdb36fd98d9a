// The cost of the cipher alone and of packing and unpacking a full 10 KiB
// CMD_DP_DPT_USER_DATA request. Goals: the cipher at least 100 MB/s on one
// core; packing and unpacking each within 1.3 times the cipher's cost for the
// same bytes (compare the Pack/Unpack times with Encrypt/Decrypt on
// the body size they report).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "util/net_mgr.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_records.h"

namespace {

const uint8_t KEY[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const tSessionKeyState KEY_STATE = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, true};

// The host-form request, its wire form and its encoded body length.
struct UserData {
    alignas(8) uint8_t aucHost[MAX_PKG_LEN] = {};
    std::vector<uint8_t> vWire;
    int iBodyLen = 0;

    UserData() {
        CNetMgr::SetSessionKeyState(&KEY_STATE);
        auto* pstHead = reinterpret_cast<tTulipHead*>(aucHost);
        pstHead->ucStx = TULIP_STX;
        pstHead->stTulipHead_V0.ulCmd = CMD_DP_DPT_USER_DATA;
        pstHead->stTulipHead_V0.ulAgentId = 1;
        pstHead->stTulipHead_V0.ucReq = PROTO_REQ;
        pstHead->stTulipHead_V0.ucEncrypt = 1;
        auto* pstReq = reinterpret_cast<tDPRpUserDataReq*>(aucHost + sizeof(tTulipHead));
        pstReq->ulPluginId = 1005;
        pstReq->stData.usContentLen = sizeof(pstReq->stData.acContent);
        for (size_t i = 0; i < sizeof(pstReq->stData.acContent); ++i)
            pstReq->stData.acContent[i] = static_cast<char>(i * 31);
        uint8_t* puc = nullptr;
        uint32_t ulLen = 0;
        CNetMgr::PackTulipProtocol(pstHead, &puc, &ulLen);
        vWire.assign(puc, puc + ulLen);
        uint8_t aucBody[MAX_PKG_LEN];
        iBodyLen = sizeof(aucBody);
        TulipEncode(pstReq, aucBody, &iBodyLen);
    }
    const tTulipHead* Head() const { return reinterpret_cast<const tTulipHead*>(aucHost); }
};

const UserData& Data() {
    static const UserData s_st;
    return s_st;
}

// range(0) 0: the length of the request's encoded body.
int LenArg(const benchmark::State& state) {
    return state.range(0) > 0 ? static_cast<int>(state.range(0)) : Data().iBodyLen;
}

void BM_CipherEncrypt(benchmark::State& state) {
    const int iLen = LenArg(state);
    std::vector<uint8_t> vIn(static_cast<size_t>(iLen), 0x42), vOut(static_cast<size_t>(iLen) + 32);
    for (auto _ : state) {
        int iOut = static_cast<int>(vOut.size());
        oi_symmetry_encrypt2(vIn.data(), iLen, KEY, vOut.data(), &iOut);
        benchmark::DoNotOptimize(vOut.data());
    }
    state.SetBytesProcessed(state.iterations() * iLen);
}
BENCHMARK(BM_CipherEncrypt)->Arg(10240)->Arg(256)->Arg(0);

// Two streams of the length sealed side by side, as the socket framework
// seals two packages of a turn; bytes are both streams'.
void BM_CipherSealTwo(benchmark::State& state) {
    const int iLen = LenArg(state);
    const int iCipher = OiSymmetryCipherLen(iLen);
    std::vector<uint8_t> vA(static_cast<size_t>(iCipher), 0x42), vB(vA);
    for (auto _ : state) {
        OiSymmetrySealTwo(vA.data(), iCipher, KEY, vB.data(), iCipher, KEY);
        benchmark::DoNotOptimize(vA.data());
        benchmark::DoNotOptimize(vB.data());
    }
    state.SetBytesProcessed(state.iterations() * 2 * iLen);
}
BENCHMARK(BM_CipherSealTwo)->Arg(10240)->Arg(256);

void BM_CipherDecrypt(benchmark::State& state) {
    const int iLen = LenArg(state);
    std::vector<uint8_t> vIn(static_cast<size_t>(iLen), 0x42),
        vCipher(static_cast<size_t>(iLen) + 32);
    int iCipher = static_cast<int>(vCipher.size());
    oi_symmetry_encrypt2(vIn.data(), iLen, KEY, vCipher.data(), &iCipher);
    std::vector<uint8_t> vOut(static_cast<size_t>(iLen));
    for (auto _ : state) {
        int iOut = iLen;
        if (!oi_symmetry_decrypt2(vCipher.data(), iCipher, KEY, vOut.data(), &iOut))
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(vOut.data());
    }
    state.SetBytesProcessed(state.iterations() * iLen);
}
BENCHMARK(BM_CipherDecrypt)->Arg(10240)->Arg(0);

// Encode + encrypt of the 10 KiB request; bytes are the encoded body.
void BM_PackUserData10K(benchmark::State& state) {
    const UserData& st = Data();
    for (auto _ : state) {
        uint8_t* puc = nullptr;
        uint32_t ulLen = 0;
        if (CNetMgr::PackTulipProtocol(st.Head(), &puc, &ulLen) != 0)
            state.SkipWithError("pack failed");
        benchmark::DoNotOptimize(puc);
    }
    state.SetBytesProcessed(state.iterations() * st.iBodyLen);
}
BENCHMARK(BM_PackUserData10K);

// Decrypt + decode of the same packet.
void BM_UnpackUserData10K(benchmark::State& state) {
    const UserData& st = Data();
    for (auto _ : state) {
        tTulipHead* pst = nullptr;
        if (CNetMgr::UnpackTulipProtocol(st.vWire.data(), static_cast<int>(st.vWire.size()),
                                         &pst) != 0)
            state.SkipWithError("unpack failed");
        benchmark::DoNotOptimize(pst);
    }
    state.SetBytesProcessed(state.iterations() * st.iBodyLen);
}
BENCHMARK(BM_UnpackUserData10K);

}  // namespace

BENCHMARK_MAIN();
