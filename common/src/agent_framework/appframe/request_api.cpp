/*
 * Provides the base for request APIs. Each CApi links itself into a global list that
 * GetApiByUdpName and GetApiByTcpName search, and it keeps a set of servers that are either UDP
 * addresses or TCP connection names. Requests go out through the function table from
 * GetApiTransport. A reply goes through ParsePkg, whose OnParsePkg must call SetRspInfo to record
 * the command, session and sequence it answers. CheckApiContext matches a caller's context against
 * those values, and ResetApi clears them for reuse.
 */
#include "agent_framework/appframe/request_api.h"

#include <arpa/inet.h>

#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "agent_framework/appframe/api_transport.h"
#include "agent_framework/appframe/mnt_attr.h"

namespace SEC {
namespace {

CApi* g_pApiList = nullptr;  // every live API, newest first

}  // namespace

CApi::CApi() {
    m_pNextApi = g_pApiList;
    g_pApiList = this;
}

CApi::~CApi() {
    // Walking pointers to the links lets the head and inner nodes be unlinked the same way.
    for (CApi** pp = &g_pApiList; *pp; pp = &(*pp)->m_pNextApi)
        if (*pp == this) {
            *pp = m_pNextApi;
            break;
        }
}

CApi* CApi::GetApiByUdpName(int iUdpName) {
    // A linear search; with duplicate names the newest API wins, because the list is kept newest
    // first.
    for (CApi* p = g_pApiList; p; p = p->m_pNextApi)
        if (p->m_iUdpName == iUdpName)
            return p;
    return nullptr;
}

CApi* CApi::GetApiByTcpName(int iTcpName) {
    for (CApi* p = g_pApiList; p; p = p->m_pNextApi)
        if (p->m_svrSet.HasTcpServerAddrName(iTcpName))
            return p;
    return nullptr;
}

void CApi::SetUdpName(int iUdpName) {
    // A negative name is refused and the previous one is kept.
    if (AGENT_ASSERT(iUdpName >= 0))
        m_iUdpName = iUdpName;
}

bool CApi::AddUdpServerAddr(const char* szIp, int iPort) {
    struct sockaddr_in stAddr = {};
    // The port must be 1..65535 and the address dotted IPv4; the server set stores the entry with
    // TCP name -1, which marks it as UDP.
    if (!szIp || iPort <= 0 || iPort > 65535 || inet_pton(AF_INET, szIp, &stAddr.sin_addr) != 1) {
        AGENT_LOG(ERR, "inval server addr %s:%d", szIp ? szIp : "", iPort);
        return false;
    }
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(static_cast<uint16_t>(iPort));
    return m_svrSet.AddUdpServerAddr(stAddr);
}

bool CApi::AddTcpServerAddrName(int iTcpAddrName) {
    return m_svrSet.AddTcpServerAddrName(iTcpAddrName);
}

bool CApi::SetFailOverParam(uint32_t dwMaxFailNums, uint32_t dwMaxFailInterval,
                            uint32_t dwMaxWeakNums, uint32_t dwMaxWeakInterval,
                            uint32_t dwDownRetryInterval) {
    // The server set refuses a zero count or interval, except the retry interval, which it then
    // sets to 20.
    return m_svrSet.SetFailOverParam(tFailOverParam{dwMaxFailNums, dwMaxFailInterval, dwMaxWeakNums,
                                                    dwMaxWeakInterval, dwDownRetryInterval});
}

void CApi::SetAttrId(int iDownAttrId, int iWeakAttrId, int iFailAttrId) {
    m_iDownAttrId = iDownAttrId;
    m_iWeakAttrId = iWeakAttrId;
    m_iFailAttrId = iFailAttrId;
}

bool CApi::ParsePkg(const char* pPkg, int iPkgLen) {
    // The API stays ready from here until ResetApi, so a second ParsePkg without a reset trips
    // this assert.
    AGENT_ASSERT(!m_bReady);
    m_bHasCallSetRspFunc = false;
    if (!OnParsePkg(pPkg, iPkgLen))
        return false;
    AGENT_ASSERT(m_bHasCallSetRspFunc);
    m_bReady = true;
    return true;
}

void CApi::SetRspInfo(int iCmd, int iSessId, int iSeq) {
    m_iRspCmd = iCmd;
    m_iRspSessId = iSessId;
    m_iRspSeq = iSeq;
    m_bHasCallSetRspFunc = true;
}

void CApi::ResetApi() {
    m_bHasCallSetRspFunc = false;
    m_bReady = false;
    m_iRspCmd = -1;
    m_iRspSessId = 0;
    m_iRspSeq = 0;
    OnResetApi();
}

bool CApi::CheckApiContext(const ApiContext* pCtx, int iCmd) const {
    if (!m_bReady) {
        AGENT_LOG(ERR, "api not ready");
        return false;
    }
    if (!AGENT_ASSERT(pCtx))
        return false;
    // All three recorded reply fields must equal the caller's context, and the first mismatch is
    // logged and fails the check.
    if (iCmd != m_iRspCmd) {
        AGENT_LOG(ERR, "msg cmd nomatch, need %d, actual %d", iCmd, m_iRspCmd);
        return false;
    }
    if (m_iRspSessId != pCtx->iSessId) {
        AGENT_LOG(ERR, "session id notmatch, sess_id=%d:%d", m_iRspSessId, pCtx->iSessId);
        return false;
    }
    if (m_iRspSeq != pCtx->iSeq) {
        AGENT_LOG(ERR, "session seq notmatch, sess_seq=%d:%d", m_iRspSeq, pCtx->iSeq);
        return false;
    }
    return true;
}

int CApi::TcpContext(int iTcpAddrName, tSocketContext** ppstCtx, char** ppUserInfo) {
    const int iRet = GetApiTransport().pfnGetTcpClientContext(iTcpAddrName, ppstCtx, ppUserInfo);
    // Returns the transport's error, or -1 when the transport reports success but supplies no
    // context.
    if (iRet != 0 || *ppstCtx == nullptr) {
        AGENT_LOG(ERR, "inval iTcpAddrName = %d", iTcpAddrName);
        return iRet != 0 ? iRet : -1;
    }
    return 0;
}

int CApi::SendUdpTo(int iServerIdx, const char* pPkg, int iPkgLen) {
    const int iRet = GetApiTransport().pfnSendUdp(m_iUdpName, m_svrSet.GetUdpServerAddr(iServerIdx),
                                                  pPkg, iPkgLen);
    AGENT_ASSERT(0 == iRet);
    return iRet;
}

void CApi::NoteSent(int iServerIdx) {
    m_svrSet.RecSndEvent(iServerIdx);
    // A counter is bumped on each send while the server is down or weak, and an attribute id of 0
    // disables that counter. Passing false keeps the down check from using up a retry.
    if (m_iDownAttrId != 0 && m_svrSet.IsServerStatDown(iServerIdx, false))
        AttrAdd(m_iDownAttrId, 1);
    if (m_iWeakAttrId != 0 && m_svrSet.IsServerStatWeak(iServerIdx))
        AttrAdd(m_iWeakAttrId, 1);
}

int CApi::SendReq(int iServerIdx, const char* pPkg, int iPkgLen) {
    if (!AGENT_ASSERT(pPkg && iPkgLen > 0))
        return -1;
    if (!m_svrSet.CheckIdx(iServerIdx))
        return -1;
    const int iTcpAddrName = m_svrSet.GetTcpServerAddrName(iServerIdx);
    int iRet;
    // A negative TCP name marks a UDP entry, and only a send that succeeds is recorded by
    // NoteSent.
    if (iTcpAddrName < 0) {
        iRet = SendUdpTo(iServerIdx, pPkg, iPkgLen);
    } else {
        tSocketContext* pstCtx = nullptr;
        char* pUserInfo = nullptr;
        iRet = TcpContext(iTcpAddrName, &pstCtx, &pUserInfo);
        if (iRet == 0)
            iRet = GetApiTransport().pfnSend(pstCtx, pUserInfo, pPkg, iPkgLen);
    }
    if (iRet != 0)
        return iRet;
    NoteSent(iServerIdx);
    return 0;
}

int CApi::SendReq(int iServerIdx, char* pPkg, int iPkgLen, const tApiSeal& stSeal) {
    if (!AGENT_ASSERT(pPkg && iPkgLen > 0) || !AGENT_ASSERT(stSeal.pfnSeal && stSeal.pucKey))
        return -1;
    // Written as iOff <= iPkgLen - iLen so no sum can overflow; for example, a 100-byte package
    // with a 16-byte sealed field allows offsets 0 to 84.
    if (!AGENT_ASSERT(stSeal.iOff >= 0 && stSeal.iLen > 0 && stSeal.iOff <= iPkgLen - stSeal.iLen))
        return -1;
    if (!m_svrSet.CheckIdx(iServerIdx))
        return -1;
    const int iTcpAddrName = m_svrSet.GetTcpServerAddrName(iServerIdx);
    if (iTcpAddrName < 0) {
        // For UDP the field is sealed in place in pPkg and the plain SendReq sends it; for TCP the
        // seal is handed to the transport to apply.
        stSeal.pfnSeal(pPkg + stSeal.iOff, stSeal.iLen, stSeal.pucKey, nullptr, 0, nullptr);
        return SendReq(iServerIdx, pPkg, iPkgLen);
    }
    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    int iRet = TcpContext(iTcpAddrName, &pstCtx, &pUserInfo);
    if (iRet == 0)
        iRet = GetApiTransport().pfnSendSealed(pstCtx, pUserInfo, pPkg, iPkgLen, stSeal);
    if (iRet != 0)
        return iRet;
    NoteSent(iServerIdx);
    return 0;
}

// Sends to an arbitrary address outside the server set, so no send event or counter is recorded.
bool CApi::SendUdpReq(const struct sockaddr_in* pstAddr, const char* pPkg, int iPkgLen) {
    if (!AGENT_ASSERT(pstAddr) || !AGENT_ASSERT(pPkg && iPkgLen > 0))
        return false;
    return GetApiTransport().pfnSendUdp(m_iUdpName, pstAddr, pPkg, iPkgLen) == 0;
}

// Not const because IsServerStatDown is not; with no servers, both this and IsAllServerWeak return
// true.
bool CApi::IsAllServerDown() {
    for (int i = 0; i < m_svrSet.GetServerCnt(); ++i)
        if (!m_svrSet.IsServerStatDown(i, false))
            return false;
    return true;
}

bool CApi::IsAllServerWeak() const {
    for (int i = 0; i < m_svrSet.GetServerCnt(); ++i)
        if (!m_svrSet.IsServerStatWeak(i))
            return false;
    return true;
}

void CApi::RecFailEvent(int iIdx) {
    // Only the failure is recorded here; the server set decides whether it makes the server down
    // or weak.
    m_svrSet.RecFailEvent(iIdx);
    if (m_iFailAttrId != 0)
        AttrAdd(m_iFailAttrId, 1);
}

}  // namespace SEC
