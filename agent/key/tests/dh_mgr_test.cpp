/*
 * Tests the Diffie-Hellman manager against the plain BIGNUM arithmetic of dh_test_util.h. Each
 * test picks the servers' private value, derives their public value with ModExpHex and initialises
 * a CDhMgr with the 512-bit group and generator 2. It then checks the public text and session key
 * the manager returns against what modular exponentiation and MD5 compute on their own. Other
 * tests cover the parameter check, the buffer and output-length limits, the refusal of unusable
 * server values and the bit shape of drawn private values.
 */
#include "agent/key/dh_mgr.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dh_test_util.h"
#include "base/result_codes.h"

using namespace dhtest;

namespace {

// The servers' side of the exchange, chosen by the test.
constexpr const char* kServerPriv = "1234567890ABCDEF1122334455667788";
// A fixed agent private value, so the expected public value and key can be computed without the
// manager's random draw.
constexpr const char* kAgentPriv =
    "5A5A5A5A5A5A5A5A0102030405060708090A0B0C0D0E0F10111213141516171819";

// Output buffers sized as the manager's callers size them: DH_KEY_LEN bytes of text and SKEY_LEN
// bytes of key.
struct KeyOut {
    char szPub[DH_KEY_LEN];
    uint8_t aucSKey[SKEY_LEN];
};

// Copies 16 bytes so a key buffer can be compared with Md5OfValue's array by EXPECT_EQ; the source
// must hold at least 16 bytes.
std::array<uint8_t, 16> ToArray(const uint8_t* puc) {
    std::array<uint8_t, 16> a{};
    memcpy(a.data(), puc, 16);
    return a;
}

class DhMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The servers' public value is 2 raised to kServerPriv mod p; an ASSERT failing here stops
        // the test before its body runs.
        m_sServerPub = ModExpHex("2", kServerPriv, kP512);
        ASSERT_EQ(AG_RT_OK, m_stMgr.InitDhParam(kP512, "2", m_sServerPub.c_str()));
    }
    CDhMgr m_stMgr;
    std::string m_sServerPub;
};

TEST_F(DhMgrTest, FixedPrivateValueGivesIndependentlyComputedPublicValueAndKey) {
    KeyOut stOut;
    Bn pstPriv = Hex(kAgentPriv);
    ASSERT_EQ(AG_RT_OK, m_stMgr.GenSKeyWithPriv(pstPriv.get(), stOut.szPub, sizeof(stOut.szPub),
                                                stOut.aucSKey));

    EXPECT_EQ(ModExpHex("2", kAgentPriv, kP512), std::string(stOut.szPub));
    // The shared secret is the servers' public value raised to the agent's private value; the
    // expected key is the MD5 of its bytes.
    std::string sSecret = ModExpHex(m_sServerPub, kAgentPriv, kP512);
    EXPECT_EQ(Md5OfValue(sSecret), ToArray(stOut.aucSKey));
}

TEST_F(DhMgrTest, RandomKeysAgreeWithTheServerSideAndDifferEachTime) {
    KeyOut astOut[2];
    for (KeyOut& stOut : astOut) {
        ASSERT_EQ(AG_RT_OK, m_stMgr.GenSKey(stOut.szPub, sizeof(stOut.szPub), stOut.aucSKey));
        // The server derives the same key from the text the agent sends.
        std::string sSecret = ModExpHex(stOut.szPub, kServerPriv, kP512);
        EXPECT_EQ(Md5OfValue(sSecret), ToArray(stOut.aucSKey));
        // Upper-case hexadecimal, 128 digits at most for a 512-bit group.
        std::string sPub(stOut.szPub);
        // Any value below a 512-bit p fits in 128 hexadecimal digits.
        EXPECT_LE(sPub.size(), 128u);
        EXPECT_EQ(std::string::npos, sPub.find_first_not_of("0123456789ABCDEF"));
    }
    // Two calls with the same parameters give different results, showing that GenSKey draws a new
    // private value each time.
    EXPECT_STRNE(astOut[0].szPub, astOut[1].szPub);
    EXPECT_NE(ToArray(astOut[0].aucSKey), ToArray(astOut[1].aucSKey));
}

TEST_F(DhMgrTest, SecondInitKeepsTheFirstParameters) {
    // Returns 0 without looking at its arguments, null and non-hexadecimal ones included, because
    // m_bInit is already set.
    EXPECT_EQ(AG_RT_OK, m_stMgr.InitDhParam("zz", "-1", nullptr));
    KeyOut stOut;
    Bn pstPriv = Hex(kAgentPriv);
    ASSERT_EQ(AG_RT_OK, m_stMgr.GenSKeyWithPriv(pstPriv.get(), stOut.szPub, sizeof(stOut.szPub),
                                                stOut.aucSKey));
    EXPECT_EQ(ModExpHex("2", kAgentPriv, kP512), std::string(stOut.szPub));
}

TEST(DhMgrInit, RejectsBadTextsBeforeParsing) {
    const std::string sP(kP512);
    // One character over the 256-character limit of IsHexText.
    const std::string sLong(257, 'A');
    struct Case {
        const char* pszName;
        const char* pszP;
        const char* pszG;
        const char* pszPub;
    } astCases[] = {
        {"null P", nullptr, "2", "ABCD"},
        {"null server value", sP.c_str(), "2", nullptr},
        {"blank", sP.c_str(), "2", "AB CD"},
        {"minus sign", sP.c_str(), "-2", "ABCD"},
        {"257 characters", sP.c_str(), "2", sLong.c_str()},
        {"not hexadecimal", sP.c_str(), "2", "ABCG"},
        {"empty", sP.c_str(), "", "ABCD"},
    };
    // A fresh manager per case, so an earlier success cannot hide a failure. The empty generator
    // passes the character check, having no characters, and is refused by ParseHex because
    // BN_hex2bn reports zero digits used.
    for (const Case& stCase : astCases) {
        CDhMgr stMgr;
        EXPECT_EQ(AG_RT_DH_ERR, stMgr.InitDhParam(stCase.pszP, stCase.pszG, stCase.pszPub))
            << stCase.pszName;
        EXPECT_FALSE(stMgr.IsInit()) << stCase.pszName;
    }
}

TEST(DhMgrInit, AcceptsBothCasesAndTheLongestText) {
    std::string sLower(kP512);
    for (char& c : sLower) c = static_cast<char>(tolower(c));
    CDhMgr stMgr;
    // Lower-case digits pass, and 256 characters is exactly the limit; the server value is only
    // parsed here, not range-checked.
    EXPECT_EQ(AG_RT_OK, stMgr.InitDhParam(sLower.c_str(), "2", std::string(256, 'f').c_str()));
}

TEST(DhMgrGenSKey, RefusesWithoutInitOrWithTooLargeBuffer) {
    KeyOut stOut;
    CDhMgr stMgr;
    // Without InitDhParam, m_bInit is false and GenSKey refuses before drawing anything.
    EXPECT_EQ(AG_RT_DH_ERR, stMgr.GenSKey(stOut.szPub, sizeof(stOut.szPub), stOut.aucSKey));

    std::string sPub = ModExpHex("2", kServerPriv, kP512);
    ASSERT_EQ(AG_RT_OK, stMgr.InitDhParam(kP512, "2", sPub.c_str()));
    char szBig[DH_KEY_LEN + 1];
    // DH_KEY_LEN + 1 is over DH_KEY_LEN, so GenSKey refuses the buffer even though it could hold
    // the text.
    EXPECT_EQ(AG_RT_DH_ERR, stMgr.GenSKey(szBig, sizeof(szBig), stOut.aucSKey));
}

TEST(DhMgrGenSKey, PublicValueOfA1024BitGroupIsTooLongAndNothingIsWritten) {
    // The 1024-bit prime has 256 hexadecimal digits; a public value of 256 digits plus its
    // terminator needs 257 bytes, over the DH_KEY_LEN buffer, so GenSKeyWithPriv fails at ulPubLen
    // >= ulLen.
    BIGNUM* pstRaw = BN_get_rfc2409_prime_1024(nullptr);
    ASSERT_NE(nullptr, pstRaw);
    Bn pstP(pstRaw);
    std::string sP = ToHex(pstP.get());
    ASSERT_EQ(256u, sP.size());
    std::string sServerPub = ModExpHex("2", kServerPriv, sP);
    CDhMgr stMgr;
    ASSERT_EQ(AG_RT_OK, stMgr.InitDhParam(sP.c_str(), "2", sServerPub.c_str()));

    // A private value whose public value fills all 128 bytes (256 digits).
    std::string sPriv = kAgentPriv;
    // Appending digits tries other private values until one gives a 256-digit public value, giving
    // up after 16 tries; the assertion below catches a give-up.
    for (int i = 0; i < 16 && ModExpHex("2", sPriv, sP).size() != 256; ++i) {
        sPriv += "1";
    }
    ASSERT_EQ(256u, ModExpHex("2", sPriv, sP).size());

    KeyOut stOut;
    // Every byte is set to 0x5A so the checks below can see that nothing was written on failure.
    memset(&stOut, 0x5A, sizeof(stOut));
    Bn pstPriv = Hex(sPriv);
    EXPECT_EQ(AG_RT_DH_ERR, stMgr.GenSKeyWithPriv(pstPriv.get(), stOut.szPub, sizeof(stOut.szPub),
                                                  stOut.aucSKey));
    for (uint8_t uc : stOut.aucSKey) EXPECT_EQ(0x5A, uc);
    EXPECT_EQ(0x5A, static_cast<uint8_t>(stOut.szPub[0]));
}

// bits(p) - 1 for the 512- and 1024-bit groups, the byte edges and the
// smallest draw: each drawn value has exactly that many bits, and every bit
// below the top one is seen both set and clear over the draws.
TEST(DhPrivateValue, EveryDrawHasExactlyTheAskedBitsWithTheTopOneSet) {
    constexpr int kDraws = 200;
    // 511 and 1023 are bits(p) - 1 for the two groups and 1024 is the largest accepted; in
    // DrawDhPrivateValue, 1, 2, 7, 8, 9, 16 and 17 give top-byte widths of 1, 2, 7, 8, 1, 8 and 1
    // bits.
    for (const int iBits : {511, 1023, 1024, 1, 2, 7, 8, 9, 16, 17}) {
        SCOPED_TRACE(iBits);
        std::vector<int> vecSet(static_cast<size_t>(iBits), 0);
        for (int i = 0; i < kDraws; ++i) {
            BnPtr pstPriv = DrawDhPrivateValue(iBits);
            ASSERT_TRUE(pstPriv);
            ASSERT_EQ(iBits, BN_num_bits(pstPriv.get()));
            for (int iBit = 0; iBit < iBits; ++iBit)
                vecSet[static_cast<size_t>(iBit)] += BN_is_bit_set(pstPriv.get(), iBit);
        }
        // The top bit is always set and so is skipped; over 200 draws, each lower bit appearing
        // both set and clear shows the mask leaves it random.
        for (int iBit = 0; iBit + 1 < iBits; ++iBit) {
            EXPECT_GT(vecSet[static_cast<size_t>(iBit)], 0) << "bit " << iBit;
            EXPECT_LT(vecSet[static_cast<size_t>(iBit)], kDraws) << "bit " << iBit;
        }
    }
    // 0 and 1025 lie outside 1..1024 and give nullptr.
    EXPECT_FALSE(DrawDhPrivateValue(0));
    EXPECT_FALSE(DrawDhPrivateValue(1025));
}

TEST(DhMgrGenSKey, RefusesAnUnusableServerValue) {
    // 1 and 0 pass InitDhParam, which checks only the text, but fail the 1 < y < p - 1 check in
    // GenSKeyWithPriv.
    for (const char* pszPub : {"1", "0"}) {
        CDhMgr stMgr;
        ASSERT_EQ(AG_RT_OK, stMgr.InitDhParam(kP512, "2", pszPub));
        KeyOut stOut;
        EXPECT_EQ(AG_RT_DH_ERR, stMgr.GenSKey(stOut.szPub, sizeof(stOut.szPub), stOut.aucSKey))
            << pszPub;
    }
}

}  // namespace
