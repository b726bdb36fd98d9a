// Sending packed packets to plugins and to the connection server through the
// agent's one transport (api_transport.h).
#include <climits>

#include "agent_framework/appframe/agent_log.h"
#include "agent_framework/appframe/api_transport.h"
#include "net_mgr.h"
#include "net_mgr_internal.h"
#include "base/result_codes.h"
#include "socket_framework/srv_framework.h"

using namespace netmgr_detail;

namespace {

const char* TrueFalse(bool b) {
    return b ? "true" : "false";
}

// Id check and the plugin's link; 0, 10001 or 10002.
uint32_t CheckPlugIn(uint32_t ulPluginId, tPlugInLink* pstLink) {
    // An id outside the slot range returns before the table is read, so *pstLink is left unset.
    // Callers read the link only after 0 or 10002.
    if (!IsPlugInSlotId(ulPluginId)) {
        AGENT_LOG(ERR, "unvalid plugin id[%u]", ulPluginId);
        return AG_RT_UNVALID_PLUGIN_ID;
    }
    PlugIns().GetPlugInLink(ulPluginId, pstLink);
    // The link is filled even when the status is not normal. This lets callers log the status that
    // caused the 10002.
    return pstLink->ulStatus == PLUGIN_STU_NORMAL ? AG_RT_OK : AG_RT_ERR_PLUGIN_STATUS;
}

// Synchronous while the agent pushes bulk data, buffered otherwise.
int FrameworkSend(tSocketContext* pstCtx, char* pUserInfo, const uint8_t* pucData, uint32_t ulLen,
                  bool bSync) {
    // The framework takes an int length. A longer buffer gets -1 here, and every caller turns that
    // into 15011.
    if (ulLen > INT_MAX)
        return -1;
    const auto* pc = reinterpret_cast<const char*>(pucData);
    const int iLen = static_cast<int>(ulLen);
    const SEC::tApiTransport& stTransport = SEC::GetApiTransport();
    // The synchronous path blocks up to Env's timeout (20 by default). The buffered path only
    // queues the bytes.
    return bSync ? stTransport.pfnSyncSend(pstCtx, pUserInfo, pc, iLen, Env().GetSyncSendTimeout())
                 : stTransport.pfnSend(pstCtx, pUserInfo, pc, iLen);
}

// Incremented once per dropped answer and never reset. As an unsigned counter it wraps after 2^32
// drops.
uint32_t s_ulDroppedForClosedConn = 0;

// Sends packed bytes on a framework descriptor; 0 or 15011. ulConnSerial 0
// takes whatever connection holds the number.
uint32_t SendOnFd(int iFd, uint32_t ulConnSerial, const uint8_t* pucData, uint32_t ulLen,
                  bool bSync) {
    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    const int iCtxRet = SEC::GetApiTransport().pfnGetContext(iFd, &pstCtx, &pUserInfo);
    if (iCtxRet != 0 || pstCtx == nullptr) {
        AGENT_LOG(ERR, "call SrvFrameworkGetContext fail. ulRet[%u]",
                  static_cast<uint32_t>(iCtxRet));
        return AG_RT_FRAMEWORK_ERR;
    }
    // A mismatch means the descriptor was closed and its number reused. For example, an answer for
    // serial 7 on fd 12, which now carries serial 9, is counted, logged and refused with 15011,
    // and nothing is written to the new connection.
    if (ulConnSerial != 0 && SrvFrameworkConnSerial(iFd) != ulConnSerial) {
        ++s_ulDroppedForClosedConn;
        AGENT_LOG(WARN, "connection closed, answer dropped. fd[%d] serial[%u] now[%u]", iFd,
                  ulConnSerial, SrvFrameworkConnSerial(iFd));
        return AG_RT_FRAMEWORK_ERR;
    }
    const int iRet = FrameworkSend(pstCtx, pUserInfo, pucData, ulLen, bSync);
    if (iRet != 0) {
        AGENT_LOG(ERR, "call SrvFrameworkSend fail. ulRet[%d]", iRet);
        return AG_RT_FRAMEWORK_ERR;
    }
    return AG_RT_OK;
}

}  // namespace

uint32_t CNetMgr::SendMsg2PlugIn(uint32_t ulPluginId, const tTulipHead* pstPkg) {
    // A null packet gets the packing error code, before the plugin table is consulted.
    if (pstPkg == nullptr)
        return AG_RT_PACK_ERR;
    tPlugInLink stLink;
    uint32_t ulRet = CheckPlugIn(ulPluginId, &stLink);
    if (ulRet == AG_RT_ERR_PLUGIN_STATUS) {
        AGENT_LOG(DBG, "ulPlugInId[%u] status[%u] abnormal, discard msg[%u]", ulPluginId,
                  stLink.ulStatus, pstPkg->stTulipHead_V0.ulCmd);
    }
    if (ulRet != AG_RT_OK)
        return ulRet;

    uint8_t* pucData = nullptr;
    uint32_t ulLen = 0;
    // The protocol follows the plugin's registration in the table. The result sits in the shared
    // packing buffer, so it must be sent before anything else packs.
    ulRet = stLink.bOldProto ? TulipV52OldPlugProto(pstPkg, &pucData, &ulLen)
                             : PackTulipProtocol(pstPkg, &pucData, &ulLen);
    if (ulRet != AG_RT_OK) {
        AGENT_LOG(ERR, "call PackTulipProtocol fail. ulRet[%u]", ulRet);
        return ulRet;
    }
    // The byte overload repeats the id and status check and the table lookup. It then takes the
    // descriptor from the link it reads itself.
    return SendMsg2PlugIn(ulPluginId, pucData, ulLen);
}

uint32_t CNetMgr::SendMsg2PlugIn(uint32_t ulPluginId, const uint8_t* pucData, uint32_t ulLen) {
    tPlugInLink stLink;
    const uint32_t ulRet = CheckPlugIn(ulPluginId, &stLink);
    if (ulRet == AG_RT_ERR_PLUGIN_STATUS) {
        AGENT_LOG(DBG, "plugin status not normal, plugin_id[%u], status[%u]", ulPluginId,
                  stLink.ulStatus);
    }
    if (ulRet != AG_RT_OK)
        return ulRet;

    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    // The table stores the descriptor unsigned; the framework expects an int.
    const int iFd = static_cast<int>(stLink.ulSocketFd);
    const int iCtxRet = SEC::GetApiTransport().pfnGetContext(iFd, &pstCtx, &pUserInfo);
    if (iCtxRet != 0 || pstCtx == nullptr) {
        AGENT_LOG(ERR, "call SrvFrameworkGetContext fail. ulRet[%u], ulSocketFd[%u]",
                  static_cast<uint32_t>(iCtxRet), stLink.ulSocketFd);
        return AG_RT_FRAMEWORK_ERR;
    }
    // The same Env flag decides blocking here and in SendMsg2PlugInByFd. Connection-server sends
    // ignore it.
    const bool bSync = Env().IsSyncDirectSend();
    const int iRet = FrameworkSend(pstCtx, pUserInfo, pucData, ulLen, bSync);
    if (iRet != 0) {
        AGENT_LOG(ERR,
                  "call SrvFrameworkSend fail. plugin_id[%u], ulRet[%d], ulSocketFd[%u], "
                  "bSyncDirectSend[%u], status_iSocket[%u], srv_iSocket[%u]",
                  ulPluginId, iRet, stLink.ulSocketFd, bSync, stLink.ulSocketFd, pstCtx->iSocket);
        return AG_RT_FRAMEWORK_ERR;
    }
    AGENT_LOG(TRACE,
              "call SrvFrameworkSend succ. plugin_id[%u], ulRet[%d], ulSocketFd[%u], "
              "bSyncDirectSend[%u], sendLen[%u], status_iSocket[%u], srv_iSocket[%u]",
              ulPluginId, iRet, stLink.ulSocketFd, bSync, ulLen, stLink.ulSocketFd,
              pstCtx->iSocket);
    return AG_RT_OK;
}

uint32_t CNetMgr::DroppedForClosedConn() {
    return s_ulDroppedForClosedConn;
}

// The plugin table is not consulted. The caller supplies the descriptor and its serial, and
// bTulipV5 replaces the plugin's registered protocol.
uint32_t CNetMgr::SendMsg2PlugInByFd(int iFd, uint32_t ulConnSerial, const tTulipHead* pstPkg,
                                     bool bTulipV5) {
    if (pstPkg == nullptr)
        return AG_RT_PACK_ERR;
    AGENT_LOG(DBG, "send msg 2 plugin. cmd[%u], req[%s]", pstPkg->stTulipHead_V0.ulCmd,
              TrueFalse(pstPkg->stTulipHead_V0.ucReq == PROTO_REQ));
    uint8_t* pucData = nullptr;
    uint32_t ulLen = 0;
    const uint32_t ulRet = bTulipV5 ? PackTulipProtocol(pstPkg, &pucData, &ulLen)
                                    : TulipV52OldPlugProto(pstPkg, &pucData, &ulLen);
    if (ulRet != AG_RT_OK) {
        AGENT_LOG(ERR, "call PackTulipProtocol fail. bTulipV5[%s], ulRet[%u]", TrueFalse(bTulipV5),
                  ulRet);
        // Any packing failure, including 15005, is reported as the packing error code, so the
        // caller loses the original code.
        return AG_RT_PACK_ERR;
    }
    return SendOnFd(iFd, ulConnSerial, pucData, ulLen, Env().IsSyncDirectSend());
}

uint32_t CNetMgr::SendMsg2Conn(int iFd, const tTulipHead* pstPkg) {
    if (pstPkg == nullptr)
        return AG_RT_PACK_ERR;
    AGENT_LOG(DBG, "send msg to conn. cmd[%u], req[%s]", pstPkg->stTulipHead_V0.ulCmd,
              TrueFalse(pstPkg->stTulipHead_V0.ucReq == PROTO_REQ));
    uint8_t* pucData = nullptr;
    uint32_t ulLen = 0;
    const uint32_t ulRet = PackTulipProtocol(pstPkg, &pucData, &ulLen);
    if (ulRet != AG_RT_OK) {
        AGENT_LOG(ERR, "call PackTulipProtocol fail. ulRet[%u]", ulRet);
        return AG_RT_PACK_ERR;
    }
    // Serial 0 skips the closed-connection check. Sends to the connection server are always
    // buffered, never synchronous.
    return SendOnFd(iFd, 0, pucData, ulLen, false);
}

bool CNetMgr::CloseTcpConnection(int iTcpName) {
    // Logged at error level on every call, even when no connection of that name exists.
    AGENT_LOG(ERR, "now begin to close tcp connection, iTcpName=%d", iTcpName);
    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    // No client context, or a null one, returns false without attempting the close.
    if (SEC::GetApiTransport().pfnGetTcpClientContext(iTcpName, &pstCtx, &pUserInfo) != 0 ||
        pstCtx == nullptr)
        return false;
    return SrvFrameworkCloseTcpConnection(pstCtx) == 0;
}
