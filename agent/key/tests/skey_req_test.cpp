/*
 * Tests GenInitSKeyReq against independent arithmetic. The fingerprint fold is first checked on
 * the MD5 of sixteen zero bytes. A filled request is then checked by deriving, on the servers'
 * side, the key the agent kept. A failing call is checked to leave the caller's key and flag
 * untouched.
 */
#include "agent/key/skey_req.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "dh_test_util.h"
#include "agent/digest.h"
#include "base/result_codes.h"

using namespace dhtest;

namespace {

constexpr const char* kServerPriv = "0FEDCBA98765432100112233445566778899";

// The little-endian fold written out byte by byte.
uint32_t FoldLe(const std::array<uint8_t, 16>& aucMd5) {
    // Each 4-byte group is read with its last byte most significant: the loop shifts byte 3 in
    // first and byte 0 last. The four words are then XORed together.
    uint32_t ulFp = 0;
    for (int iWord = 0; iWord < 4; ++iWord) {
        uint32_t ulWord = 0;
        for (int iByte = 3; iByte >= 0; --iByte) ulWord = ulWord << 8 | aucMd5[4 * iWord + iByte];
        ulFp ^= ulWord;
    }
    return ulFp;
}

std::array<uint8_t, 16> Md5Of(const void* p, size_t n) {
    std::array<uint8_t, 16> a{};
    unsigned int uiLen = 0;
    EVP_Digest(p, n, a.data(), &uiLen, EVP_md5(), nullptr);
    return a;
}

TEST(KeyFingerprint, SixteenZeroBytesFoldLittleEndianWords) {
    const uint8_t aucZero[16] = {};
    // MD5 of 16 zero bytes is 4ae71336 e44bf9bf 79d2752e 234818a5; read as
    // little-endian words that is 3613e74a, bff94be4, 2e75d279 and a5184823.
    std::array<uint8_t, 16> aucMd5 = Md5Of(aucZero, sizeof(aucZero));
    const std::array<uint8_t, 16> aucKnown = {0x4a, 0xe7, 0x13, 0x36, 0xe4, 0x4b, 0xf9, 0xbf,
                                              0x79, 0xd2, 0x75, 0x2e, 0x23, 0x48, 0x18, 0xa5};
    ASSERT_EQ(aucKnown, aucMd5);
    const uint32_t ulExpected = 0x3613e74au ^ 0xbff94be4u ^ 0x2e75d279u ^ 0xa5184823u;
    EXPECT_EQ(ulExpected, FoldLe(aucMd5));
    // Md5Fingerprint must give the same fold, which ties the production fingerprint to the
    // byte-by-byte reading.
    EXPECT_EQ(ulExpected, Md5Fingerprint(aucZero, sizeof(aucZero)));
}

class SKeyReqTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_sServerPub = ModExpHex("2", kServerPriv, kP512);
        ASSERT_EQ(AG_RT_OK, m_stMgr.InitDhParam(kP512, "2", m_sServerPub.c_str()));
        memset(&m_stReq, 0, sizeof(m_stReq));
    }
    CDhMgr m_stMgr;
    std::string m_sServerPub;
    tInitSKeyReq m_stReq;
};

TEST_F(SKeyReqTest, FillsTheRequestAndReplacesTheKey) {
    uint8_t aucSKey[SKEY_LEN] = {};
    // Starts true so the test can see the call clear it.
    bool bSKeyOk = true;
    ASSERT_EQ(AG_RT_OK, GenInitSKeyReq(m_stMgr, m_sServerPub.c_str(), m_stReq, aucSKey, bSKeyOk));

    // The record is byte-packed: read its fields by value.
    EXPECT_EQ(1, uint8_t{m_stReq.ucKeyVer});
    EXPECT_EQ(FoldLe(Md5Of(m_sServerPub.data(), m_sServerPub.size())),
              uint32_t{m_stReq.ulPubKeyFp});
    // The field has no terminator, so the text is taken by ucPubKeyLen.
    std::string sAgentPub(m_stReq.acPubKey, m_stReq.ucPubKeyLen);
    ASSERT_GT(sAgentPub.size(), 0u);
    // What the server derives from the request is the agent's new key.
    std::array<uint8_t, 16> aucServerKey = Md5OfValue(ModExpHex(sAgentPub, kServerPriv, kP512));
    EXPECT_EQ(0, memcmp(aucServerKey.data(), aucSKey, SKEY_LEN));
    EXPECT_EQ(FoldLe(Md5Of(aucSKey, SKEY_LEN)), uint32_t{m_stReq.ulSKeyFp});
    EXPECT_FALSE(bSKeyOk);
}

TEST_F(SKeyReqTest, FailureLeavesKeyAndFlagAlone) {
    // An uninitialised manager makes GenSKey fail before any key is drawn.
    CDhMgr stNotInit;
    uint8_t aucSKey[SKEY_LEN];
    // The key buffer is set to 0x77 so any write would show.
    memset(aucSKey, 0x77, sizeof(aucSKey));
    bool bSKeyOk = true;
    EXPECT_EQ(AG_RT_DH_ERR,
              GenInitSKeyReq(stNotInit, m_sServerPub.c_str(), m_stReq, aucSKey, bSKeyOk));
    EXPECT_TRUE(bSKeyOk);
    for (uint8_t uc : aucSKey) EXPECT_EQ(0x77, uc);
}

}  // namespace
