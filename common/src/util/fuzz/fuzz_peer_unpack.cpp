// libFuzzer target: received bytes through the peer codec, with the corpus
// key (00 01 ... 0F) and without a key, into an output buffer of exactly the
// host form's largest size; whatever unpacks is packed again, in clear and
// encrypted.
#include <cstring>
#include <initializer_list>
#include <memory>

#include "fuzz_log_sink.h"
#include "util/tulip_peer_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t nSize) {
    static const tOiRandSource s_stRand = {
        [](void*, uint8_t* puc, size_t n) { memset(puc, 0x5A, n); }, nullptr};
    static CTulipPeerCodec s_codec(&s_stRand);
    uint8_t aucKey[16];
    for (int i = 0; i < 16; ++i) aucKey[i] = static_cast<uint8_t>(i);
    if (nSize > MAX_PKG_LEN)
        return 0;
    std::unique_ptr<uint8_t[]> pPkg(new uint8_t[nSize + 1]);
    if (nSize > 0)
        memcpy(pPkg.get(), pucData, nSize);
    std::unique_ptr<uint8_t[]> pOut(new uint8_t[MAX_PKG_LEN]);
    std::unique_ptr<uint8_t[]> pWire(new uint8_t[MAX_PKG_LEN]);
    for (const uint8_t* pucKey :
         {static_cast<const uint8_t*>(aucKey), static_cast<const uint8_t*>(nullptr)}) {
        tTulipHead* pstHost = nullptr;
        if (s_codec.Unpack(pPkg.get(), static_cast<uint32_t>(nSize), pucKey, pOut.get(),
                           MAX_PKG_LEN, &pstHost) != 0)
            continue;
        uint32_t ulLen = 0;
        s_codec.Pack(pstHost, aucKey, pWire.get(), MAX_PKG_LEN, &ulLen);
        pstHost->stTulipHead_V0.ucEncrypt = 1;
        s_codec.Pack(pstHost, aucKey, pWire.get(), MAX_PKG_LEN, &ulLen);
    }
    return 0;
}
