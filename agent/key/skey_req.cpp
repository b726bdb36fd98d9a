/*
 * Builds the key part of a session-key request. It asks the Diffie-Hellman manager for a fresh key
 * pair and copies the public value text into the request's counted field. It also records
 * fingerprints of the servers' public value text and of the new session key. The new key is held
 * in a local buffer and reaches the caller only after every step that can fail, so a failure
 * leaves the caller's key and flag as they were. pszConnPubKey must not be null, since strlen runs
 * on it first.
 */
#include "skey_req.h"

#include <openssl/crypto.h>

#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "agent/digest.h"
#include "base/result_codes.h"

uint32_t GenInitSKeyReq(CDhMgr& stDhMgr, const char* pszConnPubKey, tInitSKeyReq& stReq,
                        uint8_t* pucSKey, bool& bSKeyOk) {
    stReq.ucKeyVer = 1;
    stReq.ulPubKeyFp = Md5Fingerprint(pszConnPubKey, strlen(pszConnPubKey));

    char szPubKey[DH_KEY_LEN];
    uint8_t aucSKey[SKEY_LEN];
    uint32_t ulRet = stDhMgr.GenSKey(szPubKey, sizeof(szPubKey), aucSKey);
    if (ulRet != AG_RT_OK) {
        AGENT_LOG(ERR, "call g_DhMgr.GenSKey fail. ulRet[%u]", ulRet);
        return ulRet;
    }
    // GenSKey keeps the text below DH_KEY_LEN characters: it fits the
    // 255-byte field and its one-byte length.
    size_t ulPubLen = strlen(szPubKey);
    static_assert(sizeof(stReq.acPubKey) == DH_KEY_LEN - 1, "acPubKey holds 255 characters");
    stReq.ucPubKeyLen = static_cast<uint8_t>(ulPubLen);
    memcpy(stReq.acPubKey, szPubKey, ulPubLen);
    stReq.ulSKeyFp = Md5Fingerprint(aucSKey, SKEY_LEN);

    // The caller's key changes only here, after GenSKey succeeded; the local copy is then wiped so
    // the key stays only in the caller's buffer.
    memcpy(pucSKey, aucSKey, SKEY_LEN);
    OPENSSL_cleanse(aucSKey, sizeof(aucSKey));
    bSKeyOk = false;
    AGENT_LOG(DBG, "gen new skey, ulSKeyFp[%u], pub key len[%u]", stReq.ulSKeyFp,
              static_cast<uint32_t>(ulPubLen));
    return AG_RT_OK;
}
