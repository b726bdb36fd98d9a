/*
 * Adds a once-only finalize to the streaming digest. update feeds bytes until finalize stores the
 * 16-byte result, and the two accessors then read that result. A failure in the stream sets a flag
 * that stays set: later updates are skipped and both accessors return an empty string.
 */
#include "md5.h"

#include <cstdio>

void MD5::update(const void* pData, size_t ulLen) {
    if (m_bFinalized) {
        fprintf(stderr, "MD5::update:  Can't update a finalized digest!\n");
        return;
    }
    // Zero-length updates never reach the stream. Once a failure has happened, no further data is
    // passed on.
    if (!m_bFailed && ulLen > 0)
        m_bFailed = !m_oStream.Update(pData, ulLen);
}

void MD5::finalize() {
    if (m_bFinalized) {
        fprintf(stderr, "MD5::finalize:  Already finalized this digest!\n");
        return;
    }
    if (!m_bFailed)
        m_bFailed = !m_oStream.FinalRaw(m_aucDigest);
    m_bFinalized = true;
}

std::string MD5::raw_digest() const {
    if (!m_bFinalized) {
        fprintf(stderr,
                "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n");
        return std::string();
    }
    return m_bFailed ? std::string()
                     : std::string(reinterpret_cast<const char*>(m_aucDigest), sizeof(m_aucDigest));
}

std::string MD5::hex_digest() const {
    if (!m_bFinalized) {
        fprintf(stderr,
                "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n");
        return std::string();
    }
    if (m_bFailed)
        return std::string();
    char szHex[33];
    Md5ToHex(m_aucDigest, szHex);
    return szHex;
}
