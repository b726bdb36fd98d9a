// Package framing and dispatch of the agent main object. V5 heads are 74
// bytes (start 0x08, big-endian length at 1, command at 9, request flag at
// 24, encryption flag at 48, end byte 0x09); old plugin heads are 32 bytes
// (plugin id at 0, type at 8, body length at 12, function id at 18).
#include <climits>
#include <cstring>

#include "agent_base.h"
#include "agent_hooks.h"
#include "agent_framework/appframe/agent_log.h"
#include "agent/conn/conn_deps.h"  // status record and packet head together
#include "agent_framework/appframe/api_transport.h"
#include "agent_framework/appframe/request_api.h"
#include "agent_framework/util/service_factory.h"
#include "agent_framework/appframe/service_manager.h"

namespace {

constexpr int kV5LenOffset = 1;
constexpr int kV5CmdOffset = 9;
constexpr int kV5ReqOffset = 24;
constexpr int kV5EncryptOffset = 48;
constexpr int kOldPluginIdOffset = 0;
constexpr int kOldTypeOffset = 8;
constexpr int kOldContentLenOffset = 12;
constexpr int kOldFuncIdOffset = 18;

uint32_t Be32(const char* p) {
    const auto* pu = reinterpret_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(pu[0]) << 24 | static_cast<uint32_t>(pu[1]) << 16 |
           static_cast<uint32_t>(pu[2]) << 8 | pu[3];
}

uint16_t Be16(const char* p) {
    const auto* pu = reinterpret_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(pu[0] << 8 | pu[1]);
}

bool IsV5Name(int iAddrName) {
    return iAddrName == S_TCP_CLT_CONN || iAddrName == S_UNIX_LSN_PLUGIN ||
           iAddrName == S_UNIX_LSN_NOT_PLUGIN;
}

// Old plugin head: total length 32 + body, as an int the framework can
// compare (anything beyond INT_MAX is cut to INT_MAX and refused as too long).
int OldPkgLen(const char* pBuf) {
    const uint64_t ullLen = CAgentBase::OLD_HEAD_LEN + uint64_t{Be32(pBuf + kOldContentLenOffset)};
    return ullLen > INT_MAX ? INT_MAX : static_cast<int>(ullLen);
}

// The dispatch: which service slot serves a package. V5 requests take the
// slot the command table names for the socket they came in on; old plugin
// messages take it from their type. A service class registers for its slot
// beside the class (SA_REGISTER_SERVICE); a slot no class serves refuses the
// package.
// Old plugin messages by type; 0, 7 and above 12 have no service.
constexpr EServiceSlot kOldTypes[] = {
    SVC_NONE,          SVC_PLUGIN_HB,     SVC_PLUGIN_EXIT,   SVC_PLUGIN_EXIT,   SVC_PLUGIN_2_CONN,
    SVC_PLUGIN_2_CONN, SVC_PLUGIN_2_CONN, SVC_NONE,          SVC_PLUGIN_2_CONN, SVC_PLUGIN_2_CONN,
    SVC_PLUGIN_HB,     SVC_PLUGIN_2_CONN, SVC_PLUGIN_2_CONN,
};

void RecordStat(int iAddrName, const char* pPkg, int iPkgLen, uint32_t ulEvent) {
    AgentHooks().pfnRecordPkgStat(iAddrName, pPkg, iPkgLen, ulEvent);
}

}  // namespace

int CAgentBase::HandlePkgHead(tSocketContext* pstCtx, char* /*pUserInfo*/, int iAddrName,
                              char* pBuf, int iBytesRecved, int* piPkgLen) {
    if (IsV5Name(iAddrName) && iBytesRecved >= V5_HEAD_LEN) {
        const uint32_t ulLen = Be32(pBuf + kV5LenOffset);
        *piPkgLen = ulLen > INT_MAX ? INT_MAX : static_cast<int>(ulLen);
        return 0;
    }
    if (iAddrName == S_UNIX_LSN_OLD_TULIP && iBytesRecved >= OLD_HEAD_LEN) {
        *piPkgLen = OldPkgLen(pBuf);
        if (*piPkgLen > static_cast<int>(MAX_PKG_LEN)) {
            const tAgentHooks& stHooks = AgentHooks();
            AGENT_LOG(ERR,
                      "plugin_id[%u], iSocket[%d], fd_plugin_id[%u], usType[%u], usFuncId[%u], "
                      "pkg len[%d] over flow",
                      Be32(pBuf + kOldPluginIdOffset), pstCtx->iSocket,
                      stHooks.pfnGetFdPluginId(pstCtx->iSocket), Be16(pBuf + kOldTypeOffset),
                      Be16(pBuf + kOldFuncIdOffset), *piPkgLen);
            g_StatusMgr.stMonitor.ulPkgTooBig++;
        }
        return 0;
    }
    AGENT_LOG(ERR, "unexpect iAddrName[%d] or iBytesRecved[%d]", iAddrName, iBytesRecved);
    return -1;
}

int CAgentBase::HandlePkg(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                          int iPkgLen) {
    AGENT_LOG(DBG, "orig recv pkg. iAddrName[%d], iPkgLen[%d]", iAddrName, iPkgLen);
    if (IsV5Name(iAddrName))
        return HandleV5Pkg(pstCtx, pUserInfo, iAddrName, pPkg, iPkgLen);
    if (iAddrName == S_UNIX_LSN_OLD_TULIP) {
        if (iPkgLen >= OLD_HEAD_LEN && iPkgLen == OldPkgLen(pPkg)) {
            HandleTcpReqPkg(pstCtx, pUserInfo, iAddrName, pPkg, iPkgLen);
            return 0;
        }
        AGENT_LOG(ERR, "unvalid S_UNIX_LSN_OLD_TULIP pkg, iPkgLen[%d]", iPkgLen);
        g_StatusMgr.stMonitor.ulUnvalidPlugInPkg++;
        return -1;
    }
    AGENT_LOG(WARN, "unexpected iAddrName[%d]", iAddrName);
    return -1;
}

int CAgentBase::HandleV5Pkg(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                            int iPkgLen) {
    if (iPkgLen <= V5_HEAD_LEN - 1 || static_cast<uint8_t>(pPkg[0]) != TULIP_STX ||
        static_cast<uint8_t>(pPkg[iPkgLen - 1]) != TULIP_ETX ||
        Be32(pPkg + kV5LenOffset) != static_cast<uint32_t>(iPkgLen)) {
        AGENT_LOG(ERR, "unvalid S_TCP_CLT_CONN pkg, iPkgLen[%d]", iPkgLen);
        g_StatusMgr.stMonitor.ulUnvalidPkg++;
        return -1;
    }
    if (iAddrName == S_TCP_CLT_CONN && !IsAcceptedFromServer(pPkg, iPkgLen)) {
        // Dropped, not closed: the link itself is sound.
        AGENT_LOG(ERR, "refuse unencrypted pkg from server. cmd[%u], req[%u], iPkgLen[%d]",
                  Be32(pPkg + kV5CmdOffset), static_cast<uint8_t>(pPkg[kV5ReqOffset]), iPkgLen);
        g_StatusMgr.stMonitor.ulUnvalidPkg++;
        return 0;
    }
    if (static_cast<uint8_t>(pPkg[kV5ReqOffset]) == PROTO_REQ) {
        HandleTcpReqPkg(pstCtx, pUserInfo, iAddrName, pPkg, iPkgLen);
    } else if (iAddrName != S_TCP_CLT_CONN) {
        ForwardToServer(pPkg, iPkgLen);  // a local program answers the server
    } else {
        HandleTcpOuterPkg(pstCtx, pUserInfo, iAddrName, pPkg, iPkgLen);
    }
    return 0;
}

// Only the session key exchange travels in clear (the command table's one
// command in clear). Until the key is agreed the server link takes nothing
// but its answer; afterwards every request, and every response with a body,
// must be encrypted. An error response (head and common response head only,
// 111 bytes) carries nothing to protect.
bool CAgentBase::IsAcceptedFromServer(const char* pPkg, int iPkgLen) const {
    const bool bReq = static_cast<uint8_t>(pPkg[kV5ReqOffset]) == PROTO_REQ;
    const bool bBodyless = !bReq && iPkgLen <= static_cast<int>(TULIP_MIN_RSP_LEN);
    if (!g_StatusMgr.bSKeyOk)
        return !bReq && (bBodyless || TulipCmdIs(Be32(pPkg + kV5CmdOffset), TULIP_CMD_IN_CLEAR));
    return bBodyless || pPkg[kV5EncryptOffset] == 1;
}

void CAgentBase::ForwardToServer(const char* pPkg, int iPkgLen) {
    tSocketContext* pstSvr = nullptr;
    char* pSvrUserInfo = nullptr;
    const SEC::tApiTransport& stTransport = SEC::GetApiTransport();
    int iRet = stTransport.pfnGetTcpClientContext(S_TCP_CLT_CONN, &pstSvr, &pSvrUserInfo);
    if (!AGENT_ASSERT(iRet == 0))
        return;
    iRet = stTransport.pfnSend(pstSvr, pSvrUserInfo, pPkg, iPkgLen);
    AGENT_ASSERT(0 == iRet);
}

SEC::CServiceFactory* CAgentBase::ParseServiceType(int iAddrName, const char* pPkg, int iPkgLen,
                                                   bool* pbPluginData) {
    EServiceSlot eSlot = SVC_NONE;
    if (iAddrName == S_TCP_CLT_CONN) {
        const uint32_t ulCmd = Be32(pPkg + kV5CmdOffset);
        eSlot = TulipCmdService(ulCmd, true);
        if (eSlot == SVC_NONE)
            AGENT_LOG(ERR, "unexpect cmd[%u]", ulCmd);
    } else if (iAddrName == S_UNIX_LSN_PLUGIN || iAddrName == S_UNIX_LSN_NOT_PLUGIN) {
        const uint32_t ulCmd = Be32(pPkg + kV5CmdOffset);
        AGENT_LOG(DBG, "ParseServiceType, iAddrName[%d], usType[%u]", iAddrName, ulCmd);
        eSlot = TulipCmdService(ulCmd, false);
    } else if (iAddrName == S_UNIX_LSN_OLD_TULIP) {
        const uint16_t usType = Be16(pPkg + kOldTypeOffset);
        AGENT_LOG(DBG, "ParseServiceType, iAddrName[%d], usType[%u]", iAddrName, usType);
        eSlot = usType < sizeof(kOldTypes) / sizeof(kOldTypes[0]) ? kOldTypes[usType] : SVC_NONE;
        if (eSlot == SVC_NONE) {
            AGENT_LOG(ERR, "unexpect old plugin msg [%u], ulPluginId[%u],pkgLen[%d],functionId[%u]",
                      usType, Be32(pPkg + kOldPluginIdOffset), iPkgLen,
                      Be16(pPkg + kOldFuncIdOffset));
        }
    }
    *pbPluginData = eSlot == SVC_PLUGIN_2_CONN;
    SEC::CServiceFactory* pFactory = SEC::FindServiceFactory(eSlot);
    if (pFactory == nullptr && eSlot != SVC_NONE)
        AGENT_LOG(DBG, "no service class for slot %u built yet", static_cast<unsigned>(eSlot));
    return pFactory;
}

int CAgentBase::HandleTcpReqPkg(tSocketContext* pstCtx, char* /*pUserInfo*/, int iAddrName,
                                char* pPkg, int iPkgLen) {
    return StartService(pstCtx->iSocket, iAddrName, nullptr, pPkg, iPkgLen);
}

int CAgentBase::HandleReqPkg(tSocketContext* /*pstCtx*/, char* /*pUserInfo*/, int iAddrName,
                             char* pPkg, int iPkgLen) {
    return StartService(0, iAddrName, nullptr, pPkg, iPkgLen);
}

int CAgentBase::StartService(int iSocket, int iAddrName, const struct sockaddr_in* pstPeer,
                             char* pPkg, int iPkgLen) {
    RecordStat(iAddrName, pPkg, iPkgLen, PKG_STAT_RECV);
    RecordStat(iAddrName, pPkg, iPkgLen, PKG_STAT_REQ);
    if (IsExiting()) {
        RecordStat(iAddrName, pPkg, iPkgLen, PKG_STAT_REFUSED);
        AGENT_LOG(ERR, "server is exiting, refuse all request");
        return -1;
    }
    bool bPluginData = false;
    SEC::CServiceFactory* pFactory = ParseServiceType(iAddrName, pPkg, iPkgLen, &bPluginData);
    if (pFactory == nullptr) {
        RecordStat(iAddrName, pPkg, iPkgLen, PKG_STAT_REFUSED);
        AGENT_LOG(ERR, "parse req pkg inval");
        return -1;
    }
    SEC::ServiceContext stCtx = {};
    stCtx.iType = SEC::SERVICE_TYPE_SOCKET;
    stCtx.iSocket = iSocket;
    stCtx.ulConnSerial = SrvFrameworkConnSerial(iSocket);
    stCtx.iAddrName = iAddrName;
    if (pstPeer != nullptr)
        stCtx.stPeerAddr = *pstPeer;
    stCtx.pPkg = pPkg;
    stCtx.iPkgLen = iPkgLen;
    const bool bStarted = SEC::CServiceManager::Instance()->StartService(pFactory, &stCtx);
    if (!AGENT_ASSERT(bStarted)) {
        RecordStat(iAddrName, pPkg, iPkgLen, PKG_STAT_REFUSED);
        if (bPluginData)
            AgentHooks().pfnCountDroppedData(iAddrName, pPkg, iPkgLen);
        return -1;
    }
    return 0;
}

// The response wakes the service waiting for it, named by the API that
// parsed it.
int CAgentBase::WakeWaitingService(SEC::CApi* pApi, const char* pPkg, int iPkgLen, bool bLogParse) {
    if (!AGENT_ASSERT(pApi != NULL))
        return 0;
    // The answer is the waiting service's for its run alone.
    const SEC::CParsedRsp oRsp(pApi, pPkg, iPkgLen);
    if (!oRsp) {
        if (bLogParse)
            AGENT_LOG(ERR, "pApi->ParsePkg failed");
        g_StatusMgr.stMonitor.ulUnvalidPkg++;
        return -1;
    }
    if (!AGENT_ASSERT(pApi->IsReady()) || !AGENT_ASSERT(oRsp.SessId() >= 0))
        return 0;
    SEC::CServiceManager::Instance()->RunService(oRsp.SessId());
    return 0;
}

int CAgentBase::HandleTcpOuterPkg(tSocketContext* /*pstCtx*/, char* /*pUserInfo*/, int iAddrName,
                                  char* pPkg, int iPkgLen) {
    return WakeWaitingService(SEC::CApi::GetApiByTcpName(iAddrName), pPkg, iPkgLen, false);
}

int CAgentBase::HandleOuterPkg(tSocketContext* /*pstCtx*/, char* /*pUserInfo*/, int iAddrName,
                               char* pPkg, int iPkgLen) {
    return WakeWaitingService(SEC::CApi::GetApiByUdpName(iAddrName), pPkg, iPkgLen, true);
}

int CAgentBase::HandleUdpPkg(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                             int iLen) {
    if (iAddrName != 0)
        return HandleOuterPkg(pstCtx, pUserInfo, iAddrName, pPkg, iLen);
    return HandleReqPkg(pstCtx, pUserInfo, iAddrName, pPkg, iLen);
}
