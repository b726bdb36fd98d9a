// The Diffie-Hellman session key: the agent makes a fresh key pair for every
// exchange against the connection servers' fixed public value and derives the
// 16-byte session key from the shared secret. Key material never reaches the
// log; only fingerprints and lengths do.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// Size of the buffer for the agent's public value text; the text itself must
// be shorter (at most 255 characters, the one-byte length of the 201 request).
#define DH_KEY_LEN 256u
#define SKEY_LEN 16u

struct BnClearFree {
    void operator()(BIGNUM* pstBn) const { BN_clear_free(pstBn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;

// A random Diffie-Hellman private value of exactly iBits bits (the top one
// set), from the kernel's random source. nullptr when iBits is outside
// 1..1024 or the source fails.
BnPtr DrawDhPrivateValue(int iBits);

class CDhMgr {
public:
    // Validates and parses the hexadecimal texts of the prime, the generator and
    // the servers' public value. 0 or 15006; a second call after success is a no-op.
    uint32_t InitDhParam(const char* pcParamP, const char* pcParamG, const char* pConnPubKey);

    // New key pair: writes the agent's public value as NUL-terminated upper-case
    // hexadecimal text into pcPubKey (ulLen bytes) and the session key into
    // pucSKey (SKEY_LEN bytes). 0 or 15006; nothing is written on failure.
    uint32_t GenSKey(char* pcPubKey, uint32_t ulLen, uint8_t* pucSKey);

    // GenSKey with a given private value instead of a random one.
    uint32_t GenSKeyWithPriv(const BIGNUM* pstPriv, char* pcPubKey, uint32_t ulLen,
                             uint8_t* pucSKey);

    bool IsInit() const { return m_bInit; }

private:
    BnPtr NewPrivateValue() const;

    bool m_bInit = false;
    BnPtr m_pstP;
    BnPtr m_pstG;
    BnPtr m_pstConnPub;
};

extern CDhMgr g_DhMgr;
