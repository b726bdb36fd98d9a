// The packet and file cipher: TEA with 16 rounds on 8-byte blocks, in a
// self-synchronising chained mode with a random header byte, random pad, two
// salt bytes and seven trailing zero bytes that authenticate the end.
//
// Stream before encryption: header, n pad bytes, 2 salt bytes, the message,
// 7 zero bytes, with n = (8 - (len + 10) % 8) % 8; the header byte carries n
// in its low three bits. The ciphertext is therefore len + 10 + n bytes, a
// multiple of 8 and at least 16.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int OI_SYMMETRY_KEY_LEN = 16;
constexpr int OI_SYMMETRY_BLOCK_LEN = 8;
// Header, two salt bytes and seven zero bytes around every message.
constexpr int OI_SYMMETRY_OVERHEAD = 10;

// Fills pucBuf with n random bytes. The cipher does not depend on their
// quality; tests pass a fixed source to get known ciphertexts.
struct tOiRandSource {
    void (*pfnFill)(void* pCtx, uint8_t* pucBuf, size_t n);
    void* pCtx;
};

// Ciphertext length for a message of iPlainLen bytes (iPlainLen >= 0).
constexpr int OiSymmetryCipherLen(int iPlainLen) {
    return iPlainLen + OI_SYMMETRY_OVERHEAD + (8 - (iPlainLen + OI_SYMMETRY_OVERHEAD) % 8) % 8;
}

// Encrypts iInLen bytes under the 16-byte key. *piOutLen: on entry the
// capacity of pucOut, on success the ciphertext length. Returns false for a
// null argument, a negative length or a capacity below the ciphertext length.
// pucIn may point into pucOut, and may be null when iInLen is 0. pstRand
// null: the system's random bytes.
bool oi_symmetry_encrypt2(const uint8_t* pucIn, int iInLen, const uint8_t* pucKey, uint8_t* pucOut,
                          int* piOutLen, const tOiRandSource* pstRand = nullptr);

// Encryption in two steps, so that the second can run later and for two
// messages at once. OiSymmetryLayOut writes the stream before encryption
// (header, pad, salt, the message, zeros) to pucOut and returns its length,
// the ciphertext length; -1 for a null argument, a negative length or a
// capacity iOutCap below it. pucIn may point into pucOut.
int OiSymmetryLayOut(const uint8_t* pucIn, int iInLen, uint8_t* pucOut, int iOutCap,
                     const tOiRandSource* pstRand = nullptr);
// Encrypts a laid-out stream of iLen bytes (a multiple of 8) in place.
void OiSymmetrySeal(uint8_t* pucStream, int iLen, const uint8_t* pucKey);
// The same for two streams, each under its own key, about 1.7 times as fast
// as one after the other: a block depends on the one before it, so one
// stream leaves the processor idle between rounds. The streams must not
// overlap.
void OiSymmetrySealTwo(uint8_t* pucA, int iLenA, const uint8_t* pucKeyA, uint8_t* pucB, int iLenB,
                       const uint8_t* pucKeyB);

// Decrypts and checks a ciphertext. *piOutLen: on entry the capacity of
// pucOut, on success the message length. Returns false for a length that is
// not a multiple of 8 or below 16, a pad count that leaves no room for the
// message, a message longer than the capacity, or a nonzero trailing byte
// (wrong key or altered ciphertext). pucOut may hold garbage after a failure.
// pucIn and pucOut must not overlap.
bool oi_symmetry_decrypt2(const uint8_t* pucIn, int iInLen, const uint8_t* pucKey, uint8_t* pucOut,
                          int* piOutLen);
