// libFuzzer target: the input is a V5 head and a clear body. The body is
// encrypted under the fuzzers' session key (a response keeps its 36-byte
// common head in clear when its result is 0), the head gets the encrypt flag,
// the length and the end byte, and the packet goes through
// UnpackTulipProtocol. Random bytes almost never decrypt; this way every
// mutation of the body reaches the decoders behind the cipher.
#include <cstring>
#include <vector>

#include "fuzz_log_sink.h"
#include "fuzz_pack_setup.h"
#include "util/oi_symmetry.h"

namespace {

constexpr size_t kHeadLen = sizeof(tTulipHead);
constexpr size_t kRspHeadLen = sizeof(tTulipCommRspHead);

void PutBe32(uint8_t* puc, uint32_t ul) {
    for (int i = 0; i < 4; ++i) puc[i] = static_cast<uint8_t>(ul >> (24 - 8 * i));
}

// Appends the ciphertext of iLen bytes to vOut; false when it does not fit.
bool AppendEncrypted(const uint8_t* puc, int iLen, std::vector<uint8_t>& vOut) {
    static const uint8_t s_aucKey[OI_SYMMETRY_KEY_LEN] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                          8, 9, 10, 11, 12, 13, 14, 15};
    static const tOiRandSource s_stRand = {
        [](void*, uint8_t* pucBuf, size_t n) { memset(pucBuf, 0x5A, n); }, nullptr};
    const size_t ulAt = vOut.size();
    int iOut = OiSymmetryCipherLen(iLen);
    vOut.resize(ulAt + static_cast<size_t>(iOut));
    return oi_symmetry_encrypt2(puc, iLen, s_aucKey, vOut.data() + ulAt, &iOut, &s_stRand);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t nSize) {
    if (nSize < kHeadLen || nSize > MAX_PKG_LEN)
        return 0;
    std::vector<uint8_t> vPkg(pucData, pucData + kHeadLen);
    vPkg.reserve(MAX_PKG_LEN + 32);
    vPkg[offsetof(tTulipHead, stTulipHead_V0.ucEncrypt)] = 1;
    const uint8_t* pucBody = pucData + kHeadLen;
    size_t ulBody = nSize - kHeadLen;
    const bool bRsp = vPkg[offsetof(tTulipHead, stTulipHead_V0.ucReq)] == PROTO_RSP;
    if (bRsp && ulBody >= kRspHeadLen) {
        vPkg.insert(vPkg.end(), pucBody, pucBody + kRspHeadLen);
        pucBody += kRspHeadLen;
        ulBody -= kRspHeadLen;
    }
    if (!AppendEncrypted(pucBody, static_cast<int>(ulBody), vPkg))
        return 0;
    vPkg.push_back(TULIP_ETX);
    PutBe32(vPkg.data() + offsetof(tTulipHead, ulLength), static_cast<uint32_t>(vPkg.size()));
    tTulipHead* pstHost = FuzzPackConvert(vPkg.data(), vPkg.size(), 1024, [](auto... args) {
        return CNetMgr::UnpackTulipProtocol(args...);
    });
    if (pstHost != nullptr) {
        uint8_t* pucWire = nullptr;
        uint32_t ulWire = 0;
        CNetMgr::PackTulipProtocol(pstHost, &pucWire, &ulWire);
    }
    return 0;
}
