// The key part of the session-key request (command 201).
#pragma once

#include <cstdint>

#include "dh_mgr.h"
#include "util/tulip_records.h"

// Fills stReq with key version 1, the fingerprint of the servers' public
// value text pszConnPubKey, a fresh public value and the fingerprint of the
// new session key. On success the new key replaces pucSKey (SKEY_LEN bytes),
// bSKeyOk is cleared and 0 is returned; on failure (15006) the request is not
// to be sent and the key and the flag are left as they were, so a key that is
// in use is never swapped under it.
uint32_t GenInitSKeyReq(CDhMgr& stDhMgr, const char* pszConnPubKey, tInitSKeyReq& stReq,
                        uint8_t* pucSKey, bool& bSKeyOk);
