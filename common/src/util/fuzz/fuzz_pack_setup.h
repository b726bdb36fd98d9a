// Shared part of the packing fuzz targets: a session key that is ready
// (00 01 ... 0F, the key the seed corpora are encrypted with), a fixed random
// source so that runs repeat, and the conversion of the input from an
// exactly sized copy.
#pragma once

#include <cstring>
#include <memory>

#include "util/net_mgr.h"

inline void FuzzPackSetUp() {
    static tSessionKeyState s_stKey = [] {
        tSessionKeyState st;
        for (int i = 0; i < 16; ++i) st.aucSKey[i] = static_cast<uint8_t>(i);
        st.bSKeyOk = true;
        return st;
    }();
    static const tOiRandSource s_stRand = {
        [](void*, uint8_t* puc, size_t n) { memset(puc, 0x5A, n); }, nullptr};
    CNetMgr::SetSessionKeyState(&s_stKey);
    CNetMgr::SetRandSource(&s_stRand);
}

// Runs a conversion (UnpackTulipProtocol or OldPlugProto2TulipV5) on an
// exact copy of the input, first into a caller buffer of the smallest
// capacity it accepts (input length + ulExtraCap), then into the module's
// buffer. Returns the host form of the second run, or null.
template <class Conv>
tTulipHead* FuzzPackConvert(const uint8_t* pucData, size_t nSize, uint32_t ulExtraCap,
                            Conv pfnConv) {
    if (nSize > MAX_PKG_LEN)
        return nullptr;
    FuzzPackSetUp();
    std::unique_ptr<uint8_t[]> pPkg(new uint8_t[nSize]);
    if (nSize > 0)
        memcpy(pPkg.get(), pucData, nSize);
    const int iLen = static_cast<int>(nSize);
    const uint32_t ulCap = static_cast<uint32_t>(nSize) + ulExtraCap;
    std::unique_ptr<uint8_t[]> pOut(new uint8_t[ulCap]);
    tTulipHead* pstHost = nullptr;
    pfnConv(pPkg.get(), iLen, pOut.get(), ulCap, &pstHost);
    static uint8_t s_aucOut[MAX_PKG_LEN];
    return pfnConv(pPkg.get(), iLen, s_aucOut, MAX_PKG_LEN, &pstHost) == 0 ? pstHost : nullptr;
}
