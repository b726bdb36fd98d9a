// libFuzzer target: received V5 bytes through UnpackTulipProtocol; whatever
// unpacks is packed again, in clear and encrypted.
#include "fuzz_log_sink.h"
#include "fuzz_pack_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t nSize) {
    tTulipHead* pstHost = FuzzPackConvert(
        pucData, nSize, 1024, [](auto... args) { return CNetMgr::UnpackTulipProtocol(args...); });
    if (pstHost == nullptr)
        return 0;
    uint8_t* pucWire = nullptr;
    uint32_t ulWire = 0;
    CNetMgr::PackTulipProtocol(pstHost, &pucWire, &ulWire);
    pstHost->stTulipHead_V0.ucEncrypt = 1;
    CNetMgr::PackTulipProtocol(pstHost, &pucWire, &ulWire);
    return 0;
}
