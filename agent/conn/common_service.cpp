/*
 * Sets up a service's package block from its creation context and sends the service's requests
 * through the connection API. OnInit picks the path by context type: internal messages and
 * replayed cache packages are copied, while socket packages are unpacked or converted straight
 * into the block. Each successful path ends in the concrete service's OnSubInit. Requests go
 * through GenAppReq, or through a record the caller built, into CommonSendReq with the service's
 * session. Answers come back through QueryResult and RspRecord, which bounds a record by the
 * length in the answer's head.
 */
#include "common_service.h"

#include <cstring>

#include "conn_api.h"
#include "conn_deps.h"
#include "conn_hooks.h"

using namespace SEC;

namespace {

// The length field is copied out with memcpy, so no alignment of the package is assumed. The value
// is taken as stored, in host order.
uint32_t HostLength(const void* pPkg) {
    uint32_t ulLength;
    memcpy(&ulLength, static_cast<const char*>(pPkg) + offsetof(tTulipHead, ulLength),
           sizeof(ulLength));
    return ulLength;
}

}  // namespace

// Rejects lengths above MAX_PKG_LEN before taking a block, so every later copy into the block
// fits.
bool CCommonService::TakeBlock(uint32_t ulLen, const char* pszWhat) {
    if (ulLen > MAX_PKG_LEN) {
        AGENT_LOG(ERR, "context.iType == %s, package too long. size[%u]", pszWhat, ulLen);
        return false;
    }
    if (!m_pPkg.Take()) {
        AGENT_LOG(ERR, "context.iType == %s, malloc fail. size[%d]", pszWhat,
                  static_cast<int>(ulLen));
        return false;
    }
    return true;
}

bool CCommonService::CopyPkg(const void* pPkg, uint32_t ulLen, const char* pszWhat) {
    if (!TakeBlock(ulLen, pszWhat))
        return false;
    memcpy(m_pPkg.get(), pPkg, ulLen);
    // Only the copied bytes are marked dirty.
    m_pPkg.MarkDirty(ulLen);
    return true;
}

bool CCommonService::InitFromSocket(ServiceContext* pContext) {
    const auto* pucIn = reinterpret_cast<const uint8_t*>(pContext->pPkg);
    // Unpacked straight into the service's block (all zero): no copy and no
    // clearing of the ~10 KiB host record of a user-data package.
    if (!TakeBlock(MAX_PKG_LEN, "SERVICE_TYPE_SOCKET"))
        return false;
    tTulipHead* pstTmpReq = nullptr;
    switch (pContext->iAddrName) {
        case S_TCP_CLT_CONN:
        case S_UNIX_LSN_PLUGIN:
        case S_UNIX_LSN_NOT_PLUGIN: {
            uint32_t ulDirty = 0;
            const uint32_t ulRet = CNetMgr::UnpackTulipProtocolZeroed(
                pucIn, pContext->iPkgLen, m_pPkg.get(), MAX_PKG_LEN, &pstTmpReq, &ulDirty);
            // The bytes the unpacking wrote are marked dirty even when it fails.
            m_pPkg.MarkDirty(ulDirty);
            if (ulRet != AG_RT_OK || pstTmpReq == nullptr) {
                AGENT_LOG(ERR, "call CNetMgr::UnpackTulipProtocol fail. ulRet[%u]", ulRet);
                ++g_StatusMgr.stMonitor.ulUnvalidPkg;
                return false;
            }
            break;
        }
        case S_UNIX_LSN_OLD_TULIP: {
            m_pPkg.MarkDirty(MAX_PKG_LEN);  // the conversion clears the record itself
            const uint32_t ulRet = CNetMgr::OldPlugProto2TulipV5(
                pucIn, pContext->iPkgLen, m_pPkg.get(), MAX_PKG_LEN, &pstTmpReq);
            if (ulRet != AG_RT_OK || pstTmpReq == nullptr) {
                AGENT_LOG(ERR, "call CNetMgr::OldPlugProto2TulipV5 fail. ulRet[%u]", ulRet);
                ++g_StatusMgr.stMonitor.ulUnvalidPlugInPkg;
                return false;
            }
            break;
        }
        default:
            AGENT_LOG(ERR, "unexpect iAddrName[%d]", pContext->iAddrName);
            return false;
    }
    // The unpacked head must sit at the start of the block, and its length must stay under
    // MAX_PKG_LEN, before the block is used as this service's package.
    if (!AGENT_ASSERT(reinterpret_cast<uint8_t*>(pstTmpReq) == m_pPkg.get() &&
                      pstTmpReq->ulLength < MAX_PKG_LEN))
        return false;
    // For socket packages the context is kept only after the package is accepted.
    m_stSvcContext = *pContext;
    if (pContext->iAddrName == S_UNIX_LSN_PLUGIN || pContext->iAddrName == S_UNIX_LSN_NOT_PLUGIN) {
        // Plugins know neither the agent id nor the zone.
        auto* pstHead = reinterpret_cast<tTulipHead*>(m_pPkg.get());
        pstHead->stTulipHead_V0.ulAgentId = g_ConfMgr.m_stCnf.ulAgentId;
        pstHead->stTulipHead_V0.ucManaZoneId = static_cast<uint8_t>(g_ConfMgr.m_stCnf.ulManaZoneId);
    }
    return OnSubInit(pContext);
}

bool CCommonService::OnInit(ServiceContext* pContext) {
    if (!AGENT_ASSERT(pContext))
        return false;
    switch (pContext->iType) {
        case SERVICE_TYPE_INNER:
            // An internal message needs at least one byte.
            if (pContext->pPkg == nullptr || pContext->iPkgLen < 1)
                return false;
            // Here the context is kept before the copy, so it stays set even when the copy fails.
            m_stSvcContext = *pContext;
            if (!CopyPkg(pContext->pPkg, static_cast<uint32_t>(pContext->iPkgLen),
                         "SERVICE_TYPE_INNER"))
                return false;
            return OnSubInit(pContext);
        case SERVICE_TYPE_DATA_CACHE: {
            AGENT_LOG(DBG, "run one data cache pkg. addr[%p]",
                      static_cast<const void*>(pContext->pPkg));
            const bool bValid =
                ConnHooks().pfnIsValidDataCachePkg(pContext->pPkg, pContext->iPkgLen);
            // ulLength is read only from a package that the hook accepted. Otherwise it is 0 and
            // appears as 0 in the log.
            const uint32_t ulLength = bValid ? HostLength(pContext->pPkg) : 0;
            // The length in the head must equal the buffer length exactly; for example, iPkgLen
            // 512 with a head length of 500 is refused.
            if (!bValid || static_cast<uint32_t>(pContext->iPkgLen) != ulLength) {
                AGENT_LOG(ERR, "unvalid data_cache msg. iPkgLen[%d], ulLength[%u]",
                          pContext->iPkgLen, ulLength);
                return false;
            }
            m_stSvcContext = *pContext;
            if (!CopyPkg(pContext->pPkg, ulLength, "SERVICE_TYPE_DATA_CACHE"))
                return false;
            return OnSubInit(pContext);
        }
        case SERVICE_TYPE_SOCKET:
            return InitFromSocket(pContext);
        default:
            AGENT_LOG(ERR, "unexpect context type[%d]", pContext->iType);
            return false;
    }
}

bool CCommonService::SendReqBody(uint32_t ulCmd, const void* pBody) {
    m_bSendSucc = CConnApi::Instance()->CommonSendReq(&m_stApiCtx, PLUGIN_ID_1000_AGENT_BASE, ulCmd,
                                                      static_cast<uint32_t>(GetSessId()), pBody);
    // A failed send is logged as an assertion but is still returned to the caller.
    AGENT_ASSERT(m_bSendSucc);
    return m_bSendSucc;
}

bool CCommonService::SendAppReq(uint32_t ulCmd) {
    void* pBody = nullptr;
    const uint32_t ulRet = GenAppReq(ulCmd, &pBody);
    if (ulRet != AG_RT_OK) {
        AGENT_LOG(ERR, "call GenAppReq fail. ulRet[%u]", ulRet);
        // A failed GenAppReq is recorded as a failed send, and nothing is sent.
        m_bSendSucc = false;
        return false;
    }
    return SendReqBody(ulCmd, pBody);
}

// RspRecord's offset must match the protocol's response record offset.
static_assert(CCommonService::RSP_REC_OFFSET == TULIP_RSP_REC_OFFSET, "response record offset");

bool CCommonService::HasRspBody(const char* pRsp, uint32_t ulRecSize) {
    // For a 20-byte record, the answer's length must be at least 130 bytes. A null answer has no
    // body.
    return pRsp != nullptr && HostLength(pRsp) >= TULIP_RSP_REC_OFFSET + ulRecSize;
}

bool CCommonService::QueryResult(int iCmd, int* piResult, char** ppRsp) {
    return CConnApi::Instance()->QueryCommonResult(&m_stApiCtx, piResult, iCmd, ppRsp);
}

void CCommonService::RecFailEvent() {
    // The failure is booked to the server index that the last common send stored in the context.
    CConnApi::Instance()->RecFailEvent(m_stApiCtx.iServerIdx);
}

bool IsCommonSendCmd(uint32_t ulCmd) {
    // Commands flagged as direct in the command table are sent without waiting for an answer.
    return !TulipCmdIs(ulCmd, TULIP_CMD_DIRECT);
}
