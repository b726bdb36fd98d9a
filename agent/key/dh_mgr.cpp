#include "dh_mgr.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "agent_framework/appframe/agent_log.h"
#include "agent/digest.h"
#include "base/result_codes.h"

CDhMgr g_DhMgr;

namespace {

// Longest accepted parameter text: 256 hexadecimal digits, a 1024-bit value.
constexpr size_t kMaxParamLen = 256;
// The library refuses Diffie-Hellman moduli below 512 bits; so do we.
constexpr int kMinModulusBits = 512;

struct BnCtxFree {
    void operator()(BN_CTX* pstCtx) const { BN_CTX_free(pstCtx); }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;

struct OsslFree {
    void operator()(char* psz) const { OPENSSL_free(psz); }
};

bool IsHexText(const char* psz) {
    if (psz == nullptr)
        return false;
    size_t ulLen = strnlen(psz, kMaxParamLen + 1);
    if (ulLen > kMaxParamLen)
        return false;
    for (size_t i = 0; i < ulLen; ++i) {
        char c = psz[i];
        bool bHex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!bHex)
            return false;
    }
    return true;
}

// Whole text must be consumed; BN_hex2bn stops at the first non-digit.
BnPtr ParseHex(const char* psz) {
    BIGNUM* pstBn = nullptr;
    int iUsed = BN_hex2bn(&pstBn, psz);
    BnPtr pBn(pstBn);
    if (iUsed <= 0 || static_cast<size_t>(iUsed) != strlen(psz))
        return nullptr;
    return pBn;
}

// Room for the private value of the longest modulus (1024 bits, less one).
constexpr int kMaxPrivateBits = static_cast<int>(kMaxParamLen) * 4;

// Fills the buffer from the kernel's random source, waiting only until the
// source is initialised at boot; false on an error or a short read.
bool KernelRandom(uint8_t* puc, size_t ulLen) {
    ssize_t n;
    do {
        n = getrandom(puc, ulLen, 0);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(ulLen);
}

// 1 < y < p - 1, the check the library applies to a peer's public value.
bool IsValidPeerValue(const BIGNUM* pstPub, const BIGNUM* pstP) {
    BnPtr pstPMinus1(BN_dup(pstP));
    if (!pstPMinus1 || !BN_sub_word(pstPMinus1.get(), 1))
        return false;
    return BN_cmp(pstPub, BN_value_one()) > 0 && BN_cmp(pstPub, pstPMinus1.get()) < 0;
}

}  // namespace

uint32_t CDhMgr::InitDhParam(const char* pcParamP, const char* pcParamG, const char* pConnPubKey) {
    if (m_bInit)
        return AG_RT_OK;

    if (!IsHexText(pConnPubKey) || !IsHexText(pcParamP) || !IsHexText(pcParamG)) {
        AGENT_LOG(ERR, "unvalid dh key[%s, %s, %s]", pConnPubKey ? pConnPubKey : "(null)",
                  pcParamP ? pcParamP : "(null)", pcParamG ? pcParamG : "(null)");
        return AG_RT_DH_ERR;
    }
    // The texts are hexadecimal; the log lines keep their historical wording.
    BnPtr pstP = ParseHex(pcParamP);
    if (!pstP) {
        AGENT_LOG(ERR, "call BN_dec2bn fail, pcParamP[%s]", pcParamP);
        return AG_RT_DH_ERR;
    }
    BnPtr pstG = ParseHex(pcParamG);
    if (!pstG) {
        AGENT_LOG(ERR, "call BN_dec2bn fail, pcParamG[%s]", pcParamG);
        return AG_RT_DH_ERR;
    }
    BnPtr pstPub = ParseHex(pConnPubKey);
    if (!pstPub) {
        AGENT_LOG(ERR, "call BN_dec2bn fail, pConnPubKey[%s]", pConnPubKey);
        return AG_RT_DH_ERR;
    }
    m_pstP = std::move(pstP);
    m_pstG = std::move(pstG);
    m_pstConnPub = std::move(pstPub);
    m_bInit = true;
    return AG_RT_OK;
}

// Drawn from the kernel rather than the library's generator: the library's
// generator loads its configuration and provider machinery, about 2 MiB
// resident in a daemon that needs nothing else of it.
BnPtr DrawDhPrivateValue(int iBits) {
    if (iBits < 1 || iBits > kMaxPrivateBits)
        return nullptr;
    uint8_t aucRand[kMaxPrivateBits / 8];
    const size_t ulBytes = static_cast<size_t>(iBits + 7) / 8;
    BnPtr pstPriv;
    if (KernelRandom(aucRand, ulBytes)) {
        // Keep iBits bits with the top one set, as the library's draw with
        // BN_RAND_TOP_ONE and BN_RAND_BOTTOM_ANY does.
        const int iTopBits = iBits - 8 * static_cast<int>(ulBytes - 1);
        aucRand[0] &= static_cast<uint8_t>((1u << iTopBits) - 1);
        aucRand[0] |= static_cast<uint8_t>(1u << (iTopBits - 1));
        pstPriv.reset(BN_secure_new());
        if (pstPriv && BN_bin2bn(aucRand, static_cast<int>(ulBytes), pstPriv.get()) == nullptr)
            pstPriv.reset();
    }
    OPENSSL_cleanse(aucRand, sizeof(aucRand));
    return pstPriv;
}

// A value of bits(p) - 1 bits with its top bit set, as the library's key
// generation draws it without a subgroup order.
BnPtr CDhMgr::NewPrivateValue() const {
    return DrawDhPrivateValue(BN_num_bits(m_pstP.get()) - 1);
}

uint32_t CDhMgr::GenSKey(char* pcPubKey, uint32_t ulLen, uint8_t* pucSKey) {
    if (!m_bInit)
        return AG_RT_DH_ERR;
    if (ulLen > DH_KEY_LEN) {
        AGENT_LOG(ERR, "ulLen[%u] > DH_KEY_LEN[%u]", ulLen, DH_KEY_LEN);
        return AG_RT_DH_ERR;
    }
    BnPtr pstPriv = NewPrivateValue();
    if (!pstPriv) {
        AGENT_LOG(ERR, "call DH_generate_key() fail!");
        return AG_RT_DH_ERR;
    }
    return GenSKeyWithPriv(pstPriv.get(), pcPubKey, ulLen, pucSKey);
}

uint32_t CDhMgr::GenSKeyWithPriv(const BIGNUM* pstPrivIn, char* pcPubKey, uint32_t ulLen,
                                 uint8_t* pucSKey) {
    if (!m_bInit || pstPrivIn == nullptr)
        return AG_RT_DH_ERR;
    if (ulLen > DH_KEY_LEN) {
        AGENT_LOG(ERR, "ulLen[%u] > DH_KEY_LEN[%u]", ulLen, DH_KEY_LEN);
        return AG_RT_DH_ERR;
    }
    BnCtxPtr pstCtx(BN_CTX_secure_new());
    BnPtr pstPriv(BN_dup(pstPrivIn));
    if (!pstCtx || !pstPriv) {
        AGENT_LOG(ERR, "call DH_new() fail!");
        return AG_RT_DH_ERR;
    }
    // Exponentiation with the private value runs in constant time.
    BN_set_flags(pstPriv.get(), BN_FLG_CONSTTIME);

    const BIGNUM* pstP = m_pstP.get();
    BnPtr pstPub(BN_new());
    if (BN_num_bits(pstP) < kMinModulusBits || !BN_is_odd(pstP) || !pstPub ||
        !BN_mod_exp_mont_consttime(pstPub.get(), m_pstG.get(), pstPriv.get(), pstP, pstCtx.get(),
                                   nullptr)) {
        AGENT_LOG(ERR, "call DH_generate_key() fail!");
        return AG_RT_DH_ERR;
    }

    // Shared secret: big-endian bytes without leading zeros.
    BnPtr pstSecret(BN_secure_new());
    if (!pstSecret || !IsValidPeerValue(m_pstConnPub.get(), pstP) ||
        !BN_mod_exp_mont_consttime(pstSecret.get(), m_pstConnPub.get(), pstPriv.get(), pstP,
                                   pstCtx.get(), nullptr)) {
        AGENT_LOG(ERR, "call DH_compute_key() fail!");
        return AG_RT_DH_ERR;
    }
    std::vector<uint8_t> vecSecret(static_cast<size_t>(BN_num_bytes(pstSecret.get())));
    BN_bn2bin(pstSecret.get(), vecSecret.data());
    uint8_t aucSKey[16];
    bool bMd5Ok = Md5Digest(vecSecret.data(), vecSecret.size(), aucSKey);
    OPENSSL_cleanse(vecSecret.data(), vecSecret.size());
    if (!bMd5Ok) {
        AGENT_LOG(ERR, "call DH_compute_key() fail!");
        return AG_RT_DH_ERR;
    }

    std::unique_ptr<char, OsslFree> pszPub(BN_bn2hex(pstPub.get()));
    size_t ulPubLen = pszPub ? strlen(pszPub.get()) : 0;
    if (!pszPub || ulPubLen >= ulLen) {
        AGENT_LOG(ERR, "agent pub key too long, [%u].", static_cast<uint32_t>(ulPubLen));
        OPENSSL_cleanse(aucSKey, sizeof(aucSKey));
        return AG_RT_DH_ERR;
    }
    memcpy(pcPubKey, pszPub.get(), ulPubLen + 1);
    memcpy(pucSKey, aucSKey, SKEY_LEN);
    OPENSSL_cleanse(aucSKey, sizeof(aucSKey));
    return AG_RT_OK;
}
