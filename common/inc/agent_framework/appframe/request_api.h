// CApi: a service's way to a server. A service sends its request through an
// API to one server of the API's address set; when a response arrives on the
// API's socket the API parses it and remembers the command, session and
// sequence it answers, and the session it names runs while the parsed
// response is held (CParsedRsp): the waiting service reads it during that
// run, and it is gone afterwards. The service checks with CheckApiContext
// that the response answers its own request. Concrete APIs decide how a
// package is parsed (OnParsePkg).
//
// Every API registers itself in a process-wide list at construction, so that
// a package arriving on a socket finds its API by the socket's name.
#pragma once

#include "agent_framework/appframe/api_transport.h"

#include <cstdint>

#include "server_addr_set.h"

namespace SEC {

class CApi;

// A service's outstanding request.
struct ApiContext {
    int32_t iSessId;
    int32_t iSeq;
    int32_t iServerIdx;
    CApi* pApi;
};

class CApi {
public:
    CApi();
    virtual ~CApi();
    CApi(const CApi&) = delete;
    CApi& operator=(const CApi&) = delete;

    // Parse the package and call SetRspInfo; false refuses the package.
    virtual bool OnParsePkg(const char* pPkg, int iPkgLen) = 0;
    virtual void OnResetApi() {}

    static CApi* GetApiByUdpName(int iUdpName);
    static CApi* GetApiByTcpName(int iTcpName);

    void SetUdpName(int iUdpName);
    int GetUdpName() const { return m_iUdpName; }
    bool AddUdpServerAddr(const char* szIp, int iPort);
    bool AddTcpServerAddrName(int iTcpAddrName);
    bool SetFailOverParam(uint32_t dwMaxFailNums, uint32_t dwMaxFailInterval,
                          uint32_t dwMaxWeakNums, uint32_t dwMaxWeakInterval,
                          uint32_t dwDownRetryInterval);
    // Monitor counter ids (0: none) counted on sends to down or weak servers
    // and on failures.
    void SetAttrId(int iDownAttrId, int iWeakAttrId, int iFailAttrId);

    bool ParsePkg(const char* pPkg, int iPkgLen);
    void SetRspInfo(int iCmd, int iSessId, int iSeq);
    bool IsReady() const { return m_bReady; }
    int GetRspCmd() const { return m_iRspCmd; }
    int GetRspSessId() const { return m_iRspSessId; }
    int GetRspSeq() const { return m_iRspSeq; }
    bool CheckApiContext(const ApiContext* pCtx, int iCmd) const;
    void ResetApi();

    // 0 when sent or queued; otherwise the transport's error.
    int SendReq(int iServerIdx, const char* pPkg, int iPkgLen);
    // The same for a package with a part still clear: on a TCP server it is
    // sealed when the turn's bytes leave (pfnSendSealed), on a datagram
    // server at once, in pPkg.
    int SendReq(int iServerIdx, char* pPkg, int iPkgLen, const tApiSeal& stSeal);
    bool SendUdpReq(const struct sockaddr_in* pstAddr, const char* pPkg, int iPkgLen);

    int GetServerCnt() const { return m_svrSet.GetServerCnt(); }
    int GetRandServerIdx(int iIdx) { return m_svrSet.GetRandServerIdx(iIdx); }
    int GetBakServerIdx(int iIdx) const { return m_svrSet.GetBakServerIdx(iIdx); }
    bool IsServerDown(int iIdx, bool bUpdateRetry) {
        return m_svrSet.IsServerStatDown(iIdx, bUpdateRetry);
    }
    bool IsAllServerDown();
    bool IsAllServerWeak() const;
    void RecRcvEvent(int iIdx) { m_svrSet.RecRcvEvent(iIdx); }
    void RecFailEvent(int iIdx);
    CServerAddrSet& GetServerSet() { return m_svrSet; }

private:
    // The connection of a TCP server: 0, or the transport's error (-1 when
    // it gave no context).
    static int TcpContext(int iTcpAddrName, tSocketContext** ppstCtx, char** ppUserInfo);
    // A datagram to the server iServerIdx; 0 or the transport's error.
    int SendUdpTo(int iServerIdx, const char* pPkg, int iPkgLen);
    // The bookkeeping of a request that left for server iServerIdx.
    void NoteSent(int iServerIdx);

    CServerAddrSet m_svrSet;
    int32_t m_iDownAttrId = 0;
    int32_t m_iWeakAttrId = 0;
    int32_t m_iFailAttrId = 0;
    bool m_bReady = false;
    int32_t m_iRspCmd = -1;
    int32_t m_iRspSessId = 0;
    int32_t m_iRspSeq = 0;
    bool m_bHasCallSetRspFunc = false;
    int32_t m_iUdpName = -1;
    int32_t m_iTcpName = -1;  // for logging only
    CApi* m_pNextApi = nullptr;
};

// A response parsed by an API, held for the service it wakes: run the
// session SessId() names while this lives; the API is reset when it goes.
class CParsedRsp {
public:
    // pApi may be null; then, as for a refused package, nothing is held.
    CParsedRsp(CApi* pApi, const char* pPkg, int iPkgLen)
        : m_pApi(pApi != nullptr && pApi->ParsePkg(pPkg, iPkgLen) ? pApi : nullptr) {}
    ~CParsedRsp() {
        if (m_pApi != nullptr)
            m_pApi->ResetApi();
    }
    CParsedRsp(const CParsedRsp&) = delete;
    CParsedRsp& operator=(const CParsedRsp&) = delete;

    explicit operator bool() const { return m_pApi != nullptr; }
    CApi* Api() const { return m_pApi; }
    int SessId() const { return m_pApi->GetRspSessId(); }

private:
    CApi* const m_pApi;
};

// Mix-in giving T one instance, built on first use and destroyed at exit.
template <class T>
class CApiSinglon {
public:
    static T* Instance() {
        static T s_instance;
        return &s_instance;
    }

protected:
    CApiSinglon() = default;
    ~CApiSinglon() = default;
};

}  // namespace SEC
