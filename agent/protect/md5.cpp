#include "md5.h"

#include <openssl/evp.h>

#include <cstdio>

#include "agent/digest.h"

void MD5::tCtxFree::operator()(evp_md_ctx_st* p) const {
    EVP_MD_CTX_free(p);
}

MD5::MD5() : m_pCtx(EVP_MD_CTX_new()) {
    m_bFailed = !m_pCtx || EVP_DigestInit_ex(m_pCtx.get(), EVP_md5(), nullptr) != 1;
}

MD5::~MD5() = default;

void MD5::update(const void* pData, size_t ulLen) {
    if (m_bFinalized) {
        fprintf(stderr, "MD5::update:  Can't update a finalized digest!\n");
        return;
    }
    if (!m_bFailed && ulLen > 0)
        m_bFailed = EVP_DigestUpdate(m_pCtx.get(), pData, ulLen) != 1;
}

void MD5::finalize() {
    if (m_bFinalized) {
        fprintf(stderr, "MD5::finalize:  Already finalized this digest!\n");
        return;
    }
    unsigned int uiLen = 0;
    if (!m_bFailed)
        m_bFailed = EVP_DigestFinal_ex(m_pCtx.get(), m_aucDigest, &uiLen) != 1 || uiLen != 16;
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
