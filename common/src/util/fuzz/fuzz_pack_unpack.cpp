// libFuzzer target: received V5 bytes through UnpackTulipProtocol; whatever
// unpacks is packed again, in clear and encrypted. Unpacking into an all-zero
// block gives the same result and host form, with nothing nonzero past the
// extent it reports.
#include <algorithm>
#include <cstdlib>

#include "fuzz_log_sink.h"
#include "fuzz_pack_setup.h"

namespace {

void CheckZeroedUnpack(const uint8_t* pucData, size_t nSize, const tTulipHead* pstPlain) {
    static uint8_t s_aucZero[MAX_PKG_LEN];
    tTulipHead* pstHost = nullptr;
    uint32_t ulDirty = 0;
    const uint32_t ulRet = CNetMgr::UnpackTulipProtocolZeroed(
        pucData, static_cast<int>(nSize), s_aucZero, MAX_PKG_LEN, &pstHost, &ulDirty);
    if ((ulRet == 0) != (pstPlain != nullptr) || ulDirty > MAX_PKG_LEN ||
        !std::all_of(s_aucZero + ulDirty, s_aucZero + MAX_PKG_LEN,
                     [](uint8_t uc) { return uc == 0; }))
        abort();
    if (pstPlain != nullptr && (pstHost->ulLength != pstPlain->ulLength ||
                                memcmp(pstHost, pstPlain, pstPlain->ulLength) != 0))
        abort();
    memset(s_aucZero, 0, ulDirty);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t nSize) {
    tTulipHead* pstHost = FuzzPackConvert(
        pucData, nSize, 1024, [](auto... args) { return CNetMgr::UnpackTulipProtocol(args...); });
    if (nSize <= MAX_PKG_LEN)
        CheckZeroedUnpack(pucData, nSize, pstHost);
    if (pstHost == nullptr)
        return 0;
    uint8_t* pucWire = nullptr;
    uint32_t ulWire = 0;
    CNetMgr::PackTulipProtocol(pstHost, &pucWire, &ulWire);
    pstHost->stTulipHead_V0.ucEncrypt = 1;
    CNetMgr::PackTulipProtocol(pstHost, &pucWire, &ulWire);
    return 0;
}
