// CCommonService: the base of every agent service. OnInit turns the creation
// context into the service's own copy of its package in host form (server
// and V5 plugin packages unpacked, old plugin packages converted, replayed
// cache packages and internal messages copied), then the concrete service
// initialises itself in OnSubInit.
#pragma once

#include <cstdint>
#include <memory>

#include "pkg_block_pool.h"
#include "agent_framework/appframe/request_api.h"
#include "agent_framework/appframe/service.h"

struct tTulipHead;

class CCommonService : public SEC::CService {
public:
    static constexpr uint32_t RSP_REC_OFFSET = 110;  // head and common response head
    // Whether a parsed answer carries a record of ulRecSize bytes.
    static bool HasRspBody(const char* pRsp, uint32_t ulRecSize);

    bool OnInit(SEC::ServiceContext* pContext) override;
    virtual bool OnSubInit(SEC::ServiceContext* pContext) = 0;

    const tTulipHead* PkgHead() const { return reinterpret_cast<const tTulipHead*>(m_pPkg.get()); }

    // The response record of a parsed answer, or null when the answer has no
    // body of that record's size.
    template <class T>
    static const T* RspRecord(const char* pRsp) {
        return HasRspBody(pRsp, sizeof(T)) ? reinterpret_cast<const T*>(pRsp + RSP_REC_OFFSET)
                                           : nullptr;
    }

protected:
    // GenAppReq(ulCmd) and a common send to the connection server with this
    // service's session (plugin 1000, function id 0). The result is kept in
    // m_bSendSucc; a failure is logged as an assertion and the caller still
    // goes to its waiting state, so that the state timeout retries.
    bool SendAppReq(uint32_t ulCmd);
    // The same with a record the caller built.
    bool SendReqBody(uint32_t ulCmd, const void* pBody);
    // Hands the context's server a failed request (after a timeout).
    void RecFailEvent();
    // QueryCommonResult for this service's outstanding request.
    bool QueryResult(int iCmd, int* piResult, char** ppRsp);

    SEC::ApiContext m_stApiCtx = {};
    SEC::ServiceContext m_stSvcContext = {};
    // MAX_PKG_LEN bytes, the package at its start. A service that writes into
    // it beyond the fields unpacking filled marks the bytes dirty.
    CPkgBlock m_pPkg;
    bool m_bFlag = false;  // free for the relay services
    bool m_bSendSucc = false;
    int32_t m_iValue = 0;  // free for the concrete service

private:
    bool TakeBlock(uint32_t ulLen, const char* pszWhat);
    bool CopyPkg(const void* pPkg, uint32_t ulLen, const char* pszWhat);
    bool InitFromSocket(SEC::ServiceContext* pContext);
};

// GenAppReq: fills the process-wide request record of the command and points
// *ppBody at it. 0, or 15005 for a command without a record here; 201 may
// also return the key generation's code. A record stays valid until the next
// call for the same command.
uint32_t GenAppReq(uint32_t ulCmd, void** ppBody);

// False for the commands sent without waiting for an answer (the table's
// direct sends).
bool IsCommonSendCmd(uint32_t ulCmd);
