// The incremental MD5 digest (RFC 1321) over OpenSSL's EVP interface. The
// one-shot digests of a buffer and of an open file are agent/digest.h.
// Misuse (an update after finalize, a second finalize, a digest before
// finalize) is reported on standard error and yields an empty result.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

class MD5 {
public:
    MD5();
    ~MD5();
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;

    void update(const void* pData, size_t ulLen);
    void update(const std::string& s) { update(s.data(), s.size()); }
    void finalize();
    // The 16 raw bytes, or "" before finalize.
    std::string raw_digest() const;
    // 32 lower-case hexadecimal digits, or "" before finalize.
    std::string hex_digest() const;

private:
    struct tCtxFree {
        void operator()(evp_md_ctx_st* p) const;
    };
    std::unique_ptr<evp_md_ctx_st, tCtxFree> m_pCtx;
    unsigned char m_aucDigest[16] = {};
    bool m_bFinalized = false;
    bool m_bFailed = false;
};
