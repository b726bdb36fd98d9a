// libFuzzer target: old-protocol plugin bytes through OldPlugProto2TulipV5;
// whatever converts is packed for the server, encrypted.
#include "fuzz_log_sink.h"
#include "fuzz_pack_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t nSize) {
    tTulipHead* pstHost = FuzzPackConvert(
        pucData, nSize, 128, [](auto... args) { return CNetMgr::OldPlugProto2TulipV5(args...); });
    if (pstHost == nullptr)
        return 0;
    uint8_t* pucWire = nullptr;
    uint32_t ulWire = 0;
    pstHost->stTulipHead_V0.ucEncrypt = 1;
    CNetMgr::PackTulipProtocol(pstHost, &pucWire, &ulWire);
    return 0;
}
