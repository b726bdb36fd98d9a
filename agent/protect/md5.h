// The incremental MD5 digest (RFC 1321) with the interface the protection
// code expects, over the agent's one streaming digest (agent/digest.h, which
// also has the one-shot digests of a buffer and of an open file).
// Misuse (an update after finalize, a second finalize, a digest before
// finalize) is reported on standard error and yields an empty result.
#pragma once

#include <cstddef>
#include <string>

#include "agent/digest.h"

class MD5 {
public:
    MD5() = default;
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
    CMd5Stream m_oStream;
    unsigned char m_aucDigest[16] = {};
    bool m_bFinalized = false;
    bool m_bFailed = false;
};
