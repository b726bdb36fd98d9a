// Independent Diffie-Hellman arithmetic for the key tests: plain BIGNUM
// calls, no code of the key manager.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dhtest {

// A 512-bit safe prime with generator 2 (the development group).
constexpr const char* kP512 =
    "D830D9A93BF429D00A005A496E3C42B16222BBA8796E80CA0BB18519045E89F62D21193BEECF451065A6D80211"
    "790B70B321AED720CA0A99B0E690EAFA460497";

struct BnDel {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnDel>;
struct CtxDel {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};

inline Bn Hex(const std::string& sHex) {
    BIGNUM* p = nullptr;
    BN_hex2bn(&p, sHex.c_str());
    return Bn(p);
}

inline std::string ToHex(const BIGNUM* p) {
    char* psz = BN_bn2hex(p);
    std::string str(psz);
    OPENSSL_free(psz);
    return str;
}

// base ^ exp mod p, as hexadecimal text.
inline std::string ModExpHex(const std::string& sBase, const std::string& sExp,
                             const std::string& sP) {
    std::unique_ptr<BN_CTX, CtxDel> ctx(BN_CTX_new());
    Bn r(BN_new());
    BN_mod_exp(r.get(), Hex(sBase).get(), Hex(sExp).get(), Hex(sP).get(), ctx.get());
    return ToHex(r.get());
}

// MD5 of the big-endian bytes (no leading zeros) of a hexadecimal value.
inline std::array<uint8_t, 16> Md5OfValue(const std::string& sHex) {
    Bn v = Hex(sHex);
    std::vector<uint8_t> vecBytes(static_cast<size_t>(BN_num_bytes(v.get())));
    BN_bn2bin(v.get(), vecBytes.data());
    std::array<uint8_t, 16> aucMd5{};
    unsigned int uiLen = 0;
    EVP_Digest(vecBytes.data(), vecBytes.size(), aucMd5.data(), &uiLen, EVP_md5(), nullptr);
    return aucMd5;
}

}  // namespace dhtest
