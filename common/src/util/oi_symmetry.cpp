#include "oi_symmetry.h"

#include <sys/random.h>

#include <cstdlib>
#include <cstring>

#include "net_mgr_bytes.h"

namespace {

constexpr uint32_t TEA_DELTA = 0x9E3779B9u;
constexpr int TEA_ROUNDS = 16;
// 16 x delta, where decryption starts.
constexpr uint32_t TEA_DECRYPT_SUM = TEA_DELTA * TEA_ROUNDS;
static_assert(TEA_DECRYPT_SUM == 0xE3779B90u, "16-round TEA");

constexpr int SALT_LEN = 2;
constexpr int ZERO_LEN = 7;

struct TeaKey {
    uint32_t k0, k1, k2, k3;
};

using netmgr_bytes::LoadBe32;

// A block as the two big-endian words (y, z) in one 64-bit value, y in the
// high half, so that xor works on whole blocks.
inline uint64_t LoadBlock(const uint8_t* p) {
    return netmgr_bytes::LoadBe64(p);
}
inline void StoreBlock(uint8_t* p, uint64_t v) {
    netmgr_bytes::StoreBe64(p, v);
}

TeaKey LoadKey(const uint8_t* pucKey) {
    return {LoadBe32(pucKey), LoadBe32(pucKey + 4), LoadBe32(pucKey + 8), LoadBe32(pucKey + 12)};
}

uint64_t TeaEncrypt(uint64_t b, const TeaKey& k) {
    uint32_t y = static_cast<uint32_t>(b >> 32), z = static_cast<uint32_t>(b), sum = 0;
    for (int i = 0; i < TEA_ROUNDS; ++i) {
        sum += TEA_DELTA;
        y += ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
        z += ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
    }
    return (static_cast<uint64_t>(y) << 32) | z;
}

// Two blocks under their own keys, their rounds interleaved.
void TeaEncryptTwo(uint64_t* pA, const TeaKey& ka, uint64_t* pB, const TeaKey& kb) {
    uint32_t y = static_cast<uint32_t>(*pA >> 32), z = static_cast<uint32_t>(*pA);
    uint32_t v = static_cast<uint32_t>(*pB >> 32), w = static_cast<uint32_t>(*pB), sum = 0;
    for (int i = 0; i < TEA_ROUNDS; ++i) {
        sum += TEA_DELTA;
        y += ((z << 4) + ka.k0) ^ (z + sum) ^ ((z >> 5) + ka.k1);
        v += ((w << 4) + kb.k0) ^ (w + sum) ^ ((w >> 5) + kb.k1);
        z += ((y << 4) + ka.k2) ^ (y + sum) ^ ((y >> 5) + ka.k3);
        w += ((v << 4) + kb.k2) ^ (v + sum) ^ ((v >> 5) + kb.k3);
    }
    *pA = (static_cast<uint64_t>(y) << 32) | z;
    *pB = (static_cast<uint64_t>(v) << 32) | w;
}

uint64_t TeaDecrypt(uint64_t b, const TeaKey& k) {
    uint32_t y = static_cast<uint32_t>(b >> 32), z = static_cast<uint32_t>(b);
    uint32_t sum = TEA_DECRYPT_SUM;
    for (int i = 0; i < TEA_ROUNDS; ++i) {
        z -= ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
        y -= ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
        sum -= TEA_DELTA;
    }
    return (static_cast<uint64_t>(y) << 32) | z;
}

// A package takes at most 10 bytes of pad and salt, so one getrandom call
// serves 400 to 1,300 packages instead of one call each (at 256 bytes it was
// still 0.03 system calls per relayed package). Pad and salt need no
// strength: when the kernel has no bytes yet, the C library generator will do.
constexpr size_t RAND_STOCK = 4096;
uint8_t s_aucRandStock[RAND_STOCK];
size_t s_uRandLeft = 0;

void SystemRandFill(void*, uint8_t* pucBuf, size_t n) {
    if (n > RAND_STOCK) {
        if (getrandom(pucBuf, n, GRND_NONBLOCK) != static_cast<ssize_t>(n))
            for (size_t i = 0; i < n; ++i) pucBuf[i] = static_cast<uint8_t>(rand());
        return;
    }
    if (s_uRandLeft < n) {
        if (getrandom(s_aucRandStock, RAND_STOCK, GRND_NONBLOCK) !=
            static_cast<ssize_t>(RAND_STOCK))
            for (uint8_t& uc : s_aucRandStock) uc = static_cast<uint8_t>(rand());
        s_uRandLeft = RAND_STOCK;
    }
    // Taken from the end and used once.
    s_uRandLeft -= n;
    memcpy(pucBuf, s_aucRandStock + s_uRandLeft, n);
}

const tOiRandSource SYSTEM_RAND = {SystemRandFill, nullptr};

}  // namespace

int OiSymmetryLayOut(const uint8_t* pucIn, int iInLen, uint8_t* pucOut, int iOutCap,
                     const tOiRandSource* pstRand) {
    if ((pucIn == nullptr && iInLen != 0) || pucOut == nullptr || iInLen < 0)
        return -1;
    const int iPad = (8 - (iInLen % 8 + OI_SYMMETRY_OVERHEAD) % 8) % 8;
    // 64-bit so that a length near INT_MAX cannot wrap.
    const int64_t llCipherLen = int64_t{iInLen} + OI_SYMMETRY_OVERHEAD + iPad;
    if (llCipherLen > iOutCap)
        return -1;
    if (pstRand == nullptr)
        pstRand = &SYSTEM_RAND;
    const int iPrefix = 1 + iPad + SALT_LEN;
    if (iInLen > 0)
        memmove(pucOut + iPrefix, pucIn, static_cast<size_t>(iInLen));
    pstRand->pfnFill(pstRand->pCtx, pucOut, static_cast<size_t>(iPrefix));
    pucOut[0] = static_cast<uint8_t>((pucOut[0] & 0xF8) | iPad);
    memset(pucOut + iPrefix + iInLen, 0, ZERO_LEN);
    return static_cast<int>(llCipherLen);
}

namespace {

// The chain of one stream: X = P ^ C(prev), C = E(X) ^ X(prev).
struct SealLane {
    uint8_t* puc;
    uint64_t ullPrevC;
    uint64_t ullPrevX;
};

inline void SealOne(SealLane& o, int iOff, const TeaKey& k) {
    const uint64_t ullX = LoadBlock(o.puc + iOff) ^ o.ullPrevC;
    const uint64_t ullC = TeaEncrypt(ullX, k) ^ o.ullPrevX;
    StoreBlock(o.puc + iOff, ullC);
    o.ullPrevC = ullC;
    o.ullPrevX = ullX;
}

}  // namespace

void OiSymmetrySeal(uint8_t* pucStream, int iLen, const uint8_t* pucKey) {
    SealLane o = {pucStream, 0, 0};
    const TeaKey stKey = LoadKey(pucKey);
    for (int iOff = 0; iOff + OI_SYMMETRY_BLOCK_LEN <= iLen; iOff += OI_SYMMETRY_BLOCK_LEN)
        SealOne(o, iOff, stKey);
}

void OiSymmetrySealTwo(uint8_t* pucA, int iLenA, const uint8_t* pucKeyA, uint8_t* pucB, int iLenB,
                       const uint8_t* pucKeyB) {
    SealLane a = {pucA, 0, 0};
    SealLane b = {pucB, 0, 0};
    const TeaKey stKeyA = LoadKey(pucKeyA);
    const TeaKey stKeyB = LoadKey(pucKeyB);
    const int iBoth =
        (iLenA < iLenB ? iLenA : iLenB) / OI_SYMMETRY_BLOCK_LEN * OI_SYMMETRY_BLOCK_LEN;
    int iOff = 0;
    // The two chains do not depend on each other, so the processor runs
    // their rounds side by side: about 1.7 times one chain's speed.
    for (; iOff < iBoth; iOff += OI_SYMMETRY_BLOCK_LEN) {
        const uint64_t ullXa = LoadBlock(a.puc + iOff) ^ a.ullPrevC;
        const uint64_t ullXb = LoadBlock(b.puc + iOff) ^ b.ullPrevC;
        uint64_t ullEa = ullXa;
        uint64_t ullEb = ullXb;
        TeaEncryptTwo(&ullEa, stKeyA, &ullEb, stKeyB);
        a.ullPrevC = ullEa ^ a.ullPrevX;
        b.ullPrevC = ullEb ^ b.ullPrevX;
        StoreBlock(a.puc + iOff, a.ullPrevC);
        StoreBlock(b.puc + iOff, b.ullPrevC);
        a.ullPrevX = ullXa;
        b.ullPrevX = ullXb;
    }
    SealLane& oLonger = iLenA > iLenB ? a : b;
    const TeaKey& stKeyLonger = iLenA > iLenB ? stKeyA : stKeyB;
    const int iLonger = iLenA > iLenB ? iLenA : iLenB;
    for (; iOff + OI_SYMMETRY_BLOCK_LEN <= iLonger; iOff += OI_SYMMETRY_BLOCK_LEN)
        SealOne(oLonger, iOff, stKeyLonger);
}

bool oi_symmetry_encrypt2(const uint8_t* pucIn, int iInLen, const uint8_t* pucKey, uint8_t* pucOut,
                          int* piOutLen, const tOiRandSource* pstRand) {
    if (pucKey == nullptr || piOutLen == nullptr)
        return false;
    const int iCipherLen = OiSymmetryLayOut(pucIn, iInLen, pucOut, *piOutLen, pstRand);
    if (iCipherLen < 0)
        return false;
    OiSymmetrySeal(pucOut, iCipherLen, pucKey);
    *piOutLen = iCipherLen;
    return true;
}

namespace {

// Places one decrypted block that starts at stream offset iOff: its message
// bytes go to the output, its trailing bytes must be zero. Returns false on a
// nonzero trailing byte.
bool EmitBlock(const uint8_t* pucBlk, int iOff, int iMsgBegin, int iMsgEnd, uint8_t* pucOut) {
    const int iBlkEnd = iOff + OI_SYMMETRY_BLOCK_LEN;
    if (iOff >= iMsgBegin && iBlkEnd <= iMsgEnd) {
        memcpy(pucOut + (iOff - iMsgBegin), pucBlk, OI_SYMMETRY_BLOCK_LEN);
        return true;
    }
    uint8_t ucTail = 0;
    for (int i = iOff; i < iBlkEnd; ++i) {
        if (i >= iMsgEnd)
            ucTail |= pucBlk[i - iOff];
        else if (i >= iMsgBegin)
            pucOut[i - iMsgBegin] = pucBlk[i - iOff];
    }
    return ucTail == 0;
}

}  // namespace

bool oi_symmetry_decrypt2(const uint8_t* pucIn, int iInLen, const uint8_t* pucKey, uint8_t* pucOut,
                          int* piOutLen) {
    if (pucIn == nullptr || pucKey == nullptr || pucOut == nullptr || piOutLen == nullptr)
        return false;
    if (iInLen % OI_SYMMETRY_BLOCK_LEN != 0 || iInLen < 2 * OI_SYMMETRY_BLOCK_LEN)
        return false;

    const TeaKey stKey = LoadKey(pucKey);
    uint64_t ullPrevC = LoadBlock(pucIn);
    uint64_t ullX = TeaDecrypt(ullPrevC, stKey);
    uint8_t aucBlk[OI_SYMMETRY_BLOCK_LEN];
    StoreBlock(aucBlk, ullX);  // P1 = X1 xor C0, and C0 is zero

    const int iPad = aucBlk[0] & 0x07;
    const int iPlainLen = iInLen - iPad - OI_SYMMETRY_OVERHEAD;
    if (iPlainLen < 0 || iPlainLen > *piOutLen)
        return false;
    const int iMsgBegin = 1 + iPad + SALT_LEN;
    const int iMsgEnd = iMsgBegin + iPlainLen;

    bool bZeroOk = EmitBlock(aucBlk, 0, iMsgBegin, iMsgEnd, pucOut);
    for (int iOff = OI_SYMMETRY_BLOCK_LEN; iOff < iInLen; iOff += OI_SYMMETRY_BLOCK_LEN) {
        const uint64_t ullC = LoadBlock(pucIn + iOff);
        ullX = TeaDecrypt(ullC ^ ullX, stKey);
        StoreBlock(aucBlk, ullX ^ ullPrevC);
        bZeroOk = EmitBlock(aucBlk, iOff, iMsgBegin, iMsgEnd, pucOut) && bZeroOk;
        ullPrevC = ullC;
    }
    if (!bZeroOk)
        return false;
    *piOutLen = iPlainLen;
    return true;
}
