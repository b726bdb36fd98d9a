// The chained TEA cipher against vectors computed apart from the
// implementation, and its refusals.
#include "util/oi_symmetry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The key bytes are 0x00 through 0x0F.
const uint8_t KEY[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Random byte k of the fixed source is 0xA5 + 0x3B * k (mod 256).
void FixedFill(void* pCtx, uint8_t* pucBuf, size_t n) {
    // pCtx is ignored, and each call restarts at k = 0, so every layout receives the same pad and
    // salt: 0xA5, 0xE0, 0x1B and so on.
    for (size_t i = 0; i < n; ++i) pucBuf[i] = static_cast<uint8_t>(0xA5 + 0x3B * i);
}
const tOiRandSource FIXED_RAND = {FixedFill, nullptr};

// --- An independent model of the cipher, written from the rules, byte by byte.

uint32_t Word(const uint8_t* p) {
    // Big-endian, so TEA sees each key and block word in network byte order.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutWord(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Plain TEA encryption: sum is computed as r times the delta for each round, which gives the same
// values as accumulating it, and there are iRounds rounds.
void RefTea(const uint8_t in[8], const uint8_t* key, int iRounds, uint8_t out[8]) {
    uint32_t y = Word(in), z = Word(in + 4);
    for (int r = 1; r <= iRounds; ++r) {
        const uint32_t sum = 0x9E3779B9u * static_cast<uint32_t>(r);
        y += ((z << 4) + Word(key)) ^ (z + sum) ^ ((z >> 5) + Word(key + 4));
        z += ((y << 4) + Word(key + 8)) ^ (y + sum) ^ ((y >> 5) + Word(key + 12));
    }
    PutWord(out, y);
    PutWord(out + 4, z);
}

// Encrypts a complete plaintext stream (length a multiple of 8).
Bytes RefChain(const Bytes& stream, const uint8_t* key) {
    // Each block is XORed with the previous ciphertext block, encrypted, then XORed with the
    // previous pre-encryption block; both start at zero, so the first block is plain TEA of the
    // first eight stream bytes.
    Bytes out(stream.size());
    uint8_t prevC[8] = {}, prevX[8] = {};
    for (size_t b = 0; b < stream.size(); b += 8) {
        uint8_t x[8], t[8];
        for (int i = 0; i < 8; ++i) x[i] = stream[b + i] ^ prevC[i];
        RefTea(x, key, 16, t);
        for (int i = 0; i < 8; ++i) out[b + i] = t[i] ^ prevX[i];
        memcpy(prevC, &out[b], 8);
        memcpy(prevX, x, 8);
    }
    return out;
}

Bytes RefEncrypt(const Bytes& msg, const uint8_t* key) {
    // Empty: (8 - 10) mod 8 gives 6 pad bytes, so 1 + 6 + 2 + 7 = 16. Length 30 needs 0 pad bytes
    // (40 total), and length 31 needs 7 (48 total).
    const size_t n = (8 - (msg.size() + 10) % 8) % 8;
    Bytes stream(1 + n + 2);
    FixedFill(nullptr, stream.data(), stream.size());
    // With the fixed source, the header is 0xA5 & 0xF8 = 0xA0 OR-ed with n.
    stream[0] = static_cast<uint8_t>((stream[0] & 0xF8) | n);
    stream.insert(stream.end(), msg.begin(), msg.end());
    stream.insert(stream.end(), 7, 0);
    return RefChain(stream, key);
}

// ---

Bytes Encrypt(const Bytes& msg, const uint8_t* key = KEY) {
    // The overhead is at most 10 + 7 = 17 bytes, so 32 extra always covers the ciphertext.
    Bytes out(msg.size() + 32);
    int iLen = static_cast<int>(out.size());
    EXPECT_TRUE(oi_symmetry_encrypt2(msg.data(), static_cast<int>(msg.size()), key, out.data(),
                                     &iLen, &FIXED_RAND));
    out.resize(static_cast<size_t>(iLen));
    return out;
}

bool Decrypt(const Bytes& cipher, Bytes* pMsg, int iCap = 20000) {
    // Pre-filled with 0xEE so that bytes the decryption never writes are distinguishable; the
    // default capacity is 20000.
    pMsg->assign(static_cast<size_t>(iCap), 0xEE);
    int iLen = iCap;
    if (!oi_symmetry_decrypt2(cipher.data(), static_cast<int>(cipher.size()), KEY, pMsg->data(),
                              &iLen))
        return false;
    pMsg->resize(static_cast<size_t>(iLen));
    return true;
}

Bytes Text(const char* psz) {
    return Bytes(psz, psz + strlen(psz));
}

TEST(CipherModel, RoundFunctionIsStandardTea) {
    // The published 32-cycle TEA vector (zero key, zero block) anchors the
    // model's round function; the cipher itself runs 16 rounds.
    const uint8_t zero[16] = {};
    uint8_t out[8];
    RefTea(zero, zero, 32, out);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x41, 0xEA, 0x3A, 0x0A, 0x94, 0xBA, 0xA9, 0x40}));
    RefTea(zero, zero, 16, out);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0xA8, 0x89, 0xF7, 0x98, 0x18, 0x2D, 0x80, 0x83}));
}

TEST(Cipher, KnownAnswers) {
    // Computed once with a separate script from the rules (key 00..0F, the
    // fixed random source); lengths 0 -> 16, 30 -> 40 (no pad), 31 -> 48 (7 pad).
    struct Case {
        const char* pszMsg;
        Bytes cipher;
    };
    const Case cases[] = {
        {"",
         {0x8C, 0xFB, 0x81, 0xF7, 0xF1, 0x4A, 0xBF, 0x89, 0xBD, 0x12, 0xA8, 0xDA, 0x18, 0x45, 0x57,
          0x99}},
        {"The quick brown fox jumps over",
         {0xB5, 0x86, 0xA0, 0x76, 0x4E, 0xE3, 0x56, 0x51, 0x6C, 0xF9, 0xD5, 0xAA, 0x8F, 0x57,
          0xB2, 0x41, 0xA9, 0xAC, 0x94, 0x38, 0x5A, 0xFE, 0xDC, 0xE1, 0xB9, 0xE1, 0xAE, 0xDA,
          0x47, 0x9A, 0xC0, 0xDF, 0x5F, 0xE8, 0x99, 0x26, 0x62, 0x2B, 0x2A, 0xF8}},
        {"The quick brown fox jumps over!",
         {0x43, 0xE7, 0xEC, 0x27, 0xDC, 0xD6, 0xCC, 0x42, 0x27, 0xC5, 0x7F, 0x66,
          0xB6, 0xD6, 0x1E, 0xF4, 0xAA, 0xF2, 0x77, 0x57, 0x37, 0xFC, 0x72, 0xFC,
          0x3A, 0xED, 0x6B, 0x0A, 0xC8, 0xBB, 0x85, 0x15, 0x86, 0xFA, 0xD6, 0xBA,
          0x2E, 0xC5, 0xD1, 0x54, 0xD8, 0xAA, 0xEB, 0xAD, 0xFB, 0xDE, 0xB7, 0x4F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszMsg);
        const Bytes msg = Text(c.pszMsg);
        EXPECT_EQ(Encrypt(msg), c.cipher);
        EXPECT_EQ(RefEncrypt(msg, KEY), c.cipher);
        Bytes plain;
        ASSERT_TRUE(Decrypt(c.cipher, &plain));
        EXPECT_EQ(plain, msg);
    }
}

TEST(Cipher, MatchesModelAtEveryPadLength) {
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0xF0 - 7 * i);
    // Pad counts reached include 0 (len 6), 7 (len 7), 1 (len 5) and 6 (len 8), and the lengths
    // run up to 16000 bytes.
    for (size_t len : {1, 2, 5, 6, 7, 8, 9, 13, 64, 255, 1000, 10240, 16000}) {
        SCOPED_TRACE(len);
        Bytes msg(len);
        for (size_t i = 0; i < len; ++i) msg[i] = static_cast<uint8_t>(i * 31 + 7);
        const Bytes cipher = Encrypt(msg, key);
        EXPECT_EQ(cipher.size(), static_cast<size_t>(OiSymmetryCipherLen(static_cast<int>(len))));
        EXPECT_EQ(cipher.size() % 8, 0u);
        EXPECT_EQ(cipher, RefEncrypt(msg, key));
        // One byte of spare capacity, so an exact-fit requirement would not hide a length error.
        Bytes plain(len + 1);
        int iLen = static_cast<int>(plain.size());
        ASSERT_TRUE(oi_symmetry_decrypt2(cipher.data(), static_cast<int>(cipher.size()), key,
                                         plain.data(), &iLen));
        plain.resize(static_cast<size_t>(iLen));
        EXPECT_EQ(plain, msg);
    }
}

// Two streams sealed side by side, each under its own key, equal the model's
// ciphertexts whichever of them is longer.
TEST(Cipher, TwoStreamsSealedTogetherMatchTheModel) {
    uint8_t key2[16];
    for (int i = 0; i < 16; ++i) key2[i] = static_cast<uint8_t>(0x5A ^ (i * 11));
    // Includes two empty streams, equal lengths, and each stream being the longer one.
    const std::pair<size_t, size_t> aLens[] = {{0, 0}, {1, 300}, {257, 257}, {1000, 6}, {16, 17}};
    for (const auto& [ulA, ulB] : aLens) {
        SCOPED_TRACE(std::to_string(ulA) + "/" + std::to_string(ulB));
        Bytes a(ulA), b(ulB);
        for (size_t i = 0; i < ulA; ++i) a[i] = static_cast<uint8_t>(i * 13 + 1);
        for (size_t i = 0; i < ulB; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
        Bytes sa(ulA + 32), sb(ulB + 32);
        const int iA = OiSymmetryLayOut(a.data(), static_cast<int>(ulA), sa.data(),
                                        static_cast<int>(sa.size()), &FIXED_RAND);
        const int iB = OiSymmetryLayOut(b.data(), static_cast<int>(ulB), sb.data(),
                                        static_cast<int>(sb.size()), &FIXED_RAND);
        ASSERT_EQ(iA, OiSymmetryCipherLen(static_cast<int>(ulA)));
        ASSERT_EQ(iB, OiSymmetryCipherLen(static_cast<int>(ulB)));
        OiSymmetrySealTwo(sa.data(), iA, KEY, sb.data(), iB, key2);
        sa.resize(static_cast<size_t>(iA));
        sb.resize(static_cast<size_t>(iB));
        EXPECT_EQ(sa, RefEncrypt(a, KEY));
        EXPECT_EQ(sb, RefEncrypt(b, key2));
    }
    Bytes small(8);
    // One byte needs 16 bytes of ciphertext, but the capacity is only 8.
    EXPECT_EQ(-1, OiSymmetryLayOut(small.data(), 1, small.data(), 8, &FIXED_RAND)) << "no room";
}

TEST(Cipher, SystemRandomStillDecrypts) {
    const Bytes msg = Text("system random bytes");
    Bytes a(64), b(64);
    int iA = 64, iB = 64;
    // No source is given, so the system's random bytes are used; 19 + 10 = 29 needs 3 pad bytes,
    // giving 32.
    ASSERT_TRUE(oi_symmetry_encrypt2(msg.data(), 19, KEY, a.data(), &iA));
    ASSERT_TRUE(oi_symmetry_encrypt2(msg.data(), 19, KEY, b.data(), &iB));
    EXPECT_EQ(iA, 32);
    EXPECT_NE(a, b);  // fresh pad and salt each time
    a.resize(32);
    Bytes plain;
    ASSERT_TRUE(Decrypt(a, &plain));
    EXPECT_EQ(plain, msg);
}

TEST(Cipher, EncryptInPlace) {
    Bytes buf(64, 0);
    const Bytes msg = Text("in place message");
    memcpy(buf.data(), msg.data(), msg.size());
    int iLen = 64;
    // The message sits at the start of the same buffer that receives the ciphertext.
    ASSERT_TRUE(oi_symmetry_encrypt2(buf.data(), 16, KEY, buf.data(), &iLen, &FIXED_RAND));
    buf.resize(static_cast<size_t>(iLen));
    EXPECT_EQ(buf, RefEncrypt(msg, KEY));
}

TEST(Cipher, EncryptRefusesSmallOutputAndBadArguments) {
    uint8_t out[48];
    const Bytes msg(31, 'x');
    // 31 + 10 = 41, plus 7 pad bytes, gives 48.
    int iLen = 47;  // 31 bytes need 48
    EXPECT_FALSE(oi_symmetry_encrypt2(msg.data(), 31, KEY, out, &iLen, &FIXED_RAND));
    iLen = 48;
    EXPECT_TRUE(oi_symmetry_encrypt2(msg.data(), 31, KEY, out, &iLen, &FIXED_RAND));
    EXPECT_EQ(iLen, 48);
    iLen = 48;
    EXPECT_FALSE(oi_symmetry_encrypt2(msg.data(), -1, KEY, out, &iLen));
    // A length far too large for 48 bytes of room.
    EXPECT_FALSE(oi_symmetry_encrypt2(msg.data(), 0x7FFFFFFF, KEY, out, &iLen));
    // A null input is refused when the length is nonzero.
    EXPECT_FALSE(oi_symmetry_encrypt2(nullptr, 1, KEY, out, &iLen));
    EXPECT_FALSE(oi_symmetry_encrypt2(msg.data(), 1, nullptr, out, &iLen));
}

TEST(Cipher, DecryptRefusesMalformedLengths) {
    const Bytes cipher = Encrypt(Text("The quick brown fox jumps over!"));  // 48 bytes
    Bytes plain;
    // 0, 7 and 8 fall below 16; 15, 17 and 47 are not multiples of 8.
    for (size_t len : {0, 7, 8, 15, 17, 47}) {
        SCOPED_TRACE(len);
        EXPECT_FALSE(Decrypt(Bytes(cipher.begin(), cipher.begin() + len), &plain));
    }
    // Capacity one byte short of the 31-byte message.
    EXPECT_FALSE(Decrypt(cipher, &plain, 30));
    // Exactly the message length is enough.
    EXPECT_TRUE(Decrypt(cipher, &plain, 31));
}

TEST(Cipher, DecryptRefusesPadLongerThanCipher) {
    // 16 bytes whose first plaintext byte claims 7 pad bytes: 16 - 7 - 10 < 0.
    Bytes stream(16, 0);
    stream[0] = 0x07;
    Bytes plain;
    EXPECT_FALSE(Decrypt(RefChain(stream, KEY), &plain));
    // Six pad bytes: 1 + 6 + 2 + 0 + 7 = 16.
    stream[0] = 0x06;  // the honest empty message
    ASSERT_TRUE(Decrypt(RefChain(stream, KEY), &plain));
    EXPECT_TRUE(plain.empty());
}

TEST(Cipher, DecryptRefusesNonzeroTrailer) {
    // A stream built by the model with one trailing byte set.
    const Bytes msg = Text("The quick brown fox jumps over");
    for (size_t k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        // Header 0xA0 has zero in its low three bits, meaning no pad, and is followed by the two
        // salt bytes; with the 30-byte message the stream is 40 bytes.
        Bytes stream = {0xA0, 0x11, 0x22};
        stream.insert(stream.end(), msg.begin(), msg.end());
        stream.insert(stream.end(), 7, 0);
        stream[stream.size() - 7 + k] = 0x01;
        Bytes plain;
        EXPECT_FALSE(Decrypt(RefChain(stream, KEY), &plain));
    }
}

TEST(Cipher, EveryFlippedBitOfLastBlockIsRejected) {
    const Bytes cipher = Encrypt(Text("The quick brown fox jumps over!"));
    for (size_t bit = 0; bit < 64; ++bit) {
        Bytes bad = cipher;
        // TEA spreads any flipped bit across the whole last decrypted block, so in each of these
        // 64 cases the seven trailing zeros no longer all come out zero.
        bad[bad.size() - 8 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        Bytes plain;
        EXPECT_FALSE(Decrypt(bad, &plain)) << "bit " << bit;
    }
}

TEST(Cipher, WrongKeyIsRejected) {
    const Bytes cipher = Encrypt(Text("The quick brown fox jumps over!"));
    uint8_t key[16];
    memcpy(key, KEY, 16);
    // Differs from the encryption key in a single bit.
    key[15] ^= 0x80;
    uint8_t plain[64];
    int iLen = 64;
    EXPECT_FALSE(
        oi_symmetry_decrypt2(cipher.data(), static_cast<int>(cipher.size()), key, plain, &iLen));
}

}  // namespace
