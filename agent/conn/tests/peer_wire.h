// The scripted connection server's side of the wire, shared by the suites
// that play the server against the agent's real connection API: reading one
// request the agent sent and writing an answer or a server request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/tulip_head.h"

namespace conntest {

// One request as the server sees it: the head in host order and the record.
struct tPeerReq {
    tTulipHead stHead;
    std::vector<uint8_t> vRec;  // the decoded record (in-memory form)
    std::vector<uint8_t> vWire;
    template <class T>
    const T& Rec() const {
        return *reinterpret_cast<const T*>(vRec.data());
    }
};

// Takes one whole package off the front of the bytes received so far into
// *pstReq: head swapped, body decrypted under pucKey when encrypted, record
// decoded (or raw when the command has none). 0 when no whole package is
// there yet, 1 when one was taken, -1 when it was taken but does not decode.
int TakePeerReq(std::vector<uint8_t>* pvPending, const uint8_t* pucKey, tPeerReq* pstReq);

// The answer to a request: common response head with ulRet, then the record
// (encrypted under pucKey when bEncrypt); ulSeq replaces the request's
// sequence number unless it is UINT32_MAX. Empty when the record does not
// encode.
std::vector<uint8_t> PeerAnswer(const tTulipHead& stReqHead, uint32_t ulRet, const void* pRec,
                                const uint8_t* pucKey, bool bEncrypt, uint32_t ulSeq = UINT32_MAX);

// A server request of raw body bytes, encrypted under pucKey.
std::vector<uint8_t> PeerRequest(uint32_t ulCmd, uint32_t ulPluginId, const std::string& sBody,
                                 const uint8_t* pucKey);

}  // namespace conntest
