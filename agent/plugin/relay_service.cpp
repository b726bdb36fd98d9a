// CPlugIn2ConnService: a plugin's package to the connection server. Data and
// operation logs that cannot be delivered go to the data cache (the command
// table's cached commands); direct sends go without waiting; the answer to a
// V5 plugin's user data goes back to the plugin with the server's result.
#include <cstddef>
#include <cstring>

#include "agent/conn/conn_api.h"
#include "agent/conn/conn_deps.h"
#include "plugin_hooks.h"
#include "plugin_services.h"
#include "sched_task_mgr.h"
#include "agent_framework/util/service_factory.h"
#include "agent_framework/appframe/service_manager.h"

using namespace SEC;

namespace {

// Dyeing types below this are candidates for sampling in MarkSample; this type and above are left
// as they are.
constexpr uint32_t kDyeingSample = 240;

// Kinds passed to the pfnCountPkg hook by OnFinish.
enum : uint32_t { STAT_SENT = 2, STAT_SENT_CACHED = 3, STAT_DISCARDED = 4 };

// Data commands are the ones the cache keeps. Only they report a send result, are cached on
// failure and finish at once on time-out without a resend.
bool IsDataCmd(uint32_t ulCmd) {
    return TulipCmdIs(ulCmd, TULIP_CMD_CACHED);
}

// The answer to a plugin is built here (no allocation per package).
uint8_t s_aucRspBuf[MAX_PKG_LEN];

void CountPkg(uint32_t ulKind, const uint8_t* pucHostPkg, uint32_t ulLen) {
    RelayHooks().pfnCountPkg(ulKind, reinterpret_cast<const char*>(pucHostPkg), ulLen);
}

// Reads the body in place, right after the fixed Tulip head; the caller picks the body type by
// command.
template <class T>
T* BodyOf(uint8_t* pucPkg) {
    return reinterpret_cast<T*>(pucPkg + sizeof(tTulipHead));
}

}  // namespace

SA_REGISTER_SERVICE(CPlugIn2ConnService, SVC_PLUGIN_2_CONN);

// Read afresh from the V0 head at each call.
uint32_t CPlugIn2ConnService::Cmd() const {
    return PkgHead()->stTulipHead_V0.ulCmd;
}

// Resets the per-package state. Only packages that came in on a socket are counted, so a package
// of another type, such as one from the data cache, is not counted twice. User data also records a
// report against the scheduled-task table.
bool CPlugIn2ConnService::OnSubInit(ServiceContext*) {
    AGENT_LOG(TRACE, "OnSubInit");
    m_ulSentLen = 0;
    m_ucTimeouts = 0;
    if (m_stSvcContext.iType != SERVICE_TYPE_SOCKET)
        return true;
    const uint32_t ulCmd = Cmd();
    const tRelayHooks& stHooks = RelayHooks();
    if (ulCmd == CMD_DP_DPT_USER_DATA) {
        const auto* pstReq = BodyOf<tDPRpUserDataReq>(m_pPkg.get());
        stHooks.pfnCountRecv(ulCmd, pstReq->ulPluginId, pstReq->ulFuncId,
                             pstReq->stData.usContentLen);
        CSchedTaskMgr::RecDataRpt(pstReq->ulPluginId, pstReq->ulFuncId);
        ++g_StatusMgr.stMonitor.ulUserDataReq;
    } else if (ulCmd == CMD_DP_DPT_OP_LOG) {
        const auto* pstReq = BodyOf<tDPRpOpLogReq>(m_pPkg.get());
        stHooks.pfnCountRecv(ulCmd, pstReq->ulPluginId, pstReq->ulTblId,
                             pstReq->stData.usContentLen);
    }
    return true;
}

// A package below kDyeingSample is marked only when the configuration samples its (plugin,
// function) pair, and is edited in place. Unsampled packages return without a log. Packages
// already at or above the sample type keep their marks and are only logged.
void CPlugIn2ConnService::MarkSample() {
    auto* pstReq = BodyOf<tDPRpUserDataReq>(m_pPkg.get());
    if (pstReq->ulDyeingType <= kDyeingSample - 1) {
        if (!g_ConfMgr.IsSampled(pstReq->ulPluginId, pstReq->ulFuncId))
            return;
        pstReq->ulDyeingType = kDyeingSample;
        pstReq->ullDyeing = uint64_t{g_ulSysTime} << 32;  // rule 0 low, test time high
        // The dirty range runs from the package start to the last byte of the 8-byte ullDyeing
        // field.
        m_pPkg.MarkDirty(sizeof(tTulipHead) + offsetof(tDPRpUserDataReq, ullDyeing) + 8);
    }
    AGENT_LOG(INFO, "DyeingType:%u, ulExpectRuleId: %u, ulTestTime: %u, protoVer: %u",
              pstReq->ulDyeingType, static_cast<uint32_t>(pstReq->ullDyeing),
              static_cast<uint32_t>(pstReq->ullDyeing >> 32), pstReq->ulProtoVer);
}

// Echo bytes 0-1 and 2-3 are taken as two 16-bit values and passed through to the connection API.
// Commands outside the common-send set go through DirectSendReq without m_stApiCtx. Common sends
// register in m_stApiCtx, which QueryResult later reads. Both paths fill m_ulSentLen.
bool CPlugIn2ConnService::Send() {
    const tTulipHead& stHead = *PkgHead();
    const tTulipHead_V0& v0 = stHead.stTulipHead_V0;
    uint16_t usNum = 0, usSysId = 0;
    memcpy(&usNum, v0.acEcho, 2);
    memcpy(&usSysId, v0.acEcho + 2, 2);
    const void* pBody = m_pPkg.get() + sizeof(tTulipHead);
    CConnApi* pApi = CConnApi::Instance();
    if (!IsCommonSendCmd(v0.ulCmd))
        return pApi->DirectSendReq(v0.ulPluginId, v0.ulCmd, static_cast<uint32_t>(GetSessId()),
                                   pBody, stHead.ulLength, TulipGetFuncId(stHead), &m_ulSentLen,
                                   usNum, usSysId);
    return pApi->CommonSendReq(&m_stApiCtx, v0.ulPluginId, v0.ulCmd,
                               static_cast<uint32_t>(GetSessId()), pBody, stHead.ulLength,
                               TulipGetFuncId(stHead), &m_ulSentLen, usNum, usSysId);
}

// The steps run in order: disaster discard, then in-place edits, then admission by free sessions,
// then the send. The edits come before Send so the bytes sent carry them.
int CPlugIn2ConnService::OnStart() {
    AGENT_LOG(TRACE, "OnStart, sess_id[%d], iType[%d]", GetSessId(), m_stSvcContext.iType);
    const uint32_t ulCmd = Cmd();
    const int iType = m_stSvcContext.iType;
    const tRelayHooks& stHooks = RelayHooks();
    if (stHooks.pfnIsDirectDiscard(reinterpret_cast<const char*>(m_pPkg.get()), PkgHead()->ulLength,
                                   iType)) {
        AGENT_LOG(DBG, "disaster direct discard msg. ulCmd[%u], iType[%d]", ulCmd, iType);
        return static_cast<int>(AG_RT_DIRECT_DISCARD_DATA);
    }
    if (ulCmd == CMD_DP_DPT_USER_DATA)
        MarkSample();
    else if (ulCmd == CMD_TASK_PLUGIN_RPT_STATE) {
        // A state report gets the head's agent id copied over its first four body bytes.
        memcpy(m_pPkg.get() + sizeof(tTulipHead), &PkgHead()->stTulipHead_V0.ulAgentId, 4);
        m_pPkg.MarkDirty(sizeof(tTulipHead) + 4);
    }

    const int iFree = CServiceManager::Instance()->GetFreeServiceCount();
    // Below MIN_FREE_SESSIONS only plugin-data commands are refused; for example, with 8 free
    // sessions a data package returns AG_RT_DISCARD_DATA, while other commands are still sent.
    if (iFree < MIN_FREE_SESSIONS) {
        AGENT_LOG(INFO, "too many services[%u]. refuse some.",
                  static_cast<uint32_t>(CServiceManager::Instance()->GetServiceCount()));
        if (TulipCmdIs(ulCmd, TULIP_CMD_PLUGIN_DATA)) {
            stHooks.pfnCountRefused();
            AGENT_LOG(DBG, "discard msg. ulCmd[%u], iType[%d]", ulCmd, iType);
            return static_cast<int>(AG_RT_DISCARD_DATA);
        }
    }
    if (!Send()) {
        if (IsCommonSendCmd(ulCmd))
            AGENT_LOG(DBG, "CConnApi::CommonSendReq call failed. ulCmd:[%u] iType:[%d]", ulCmd,
                      iType);
        else
            AGENT_LOG(DBG, "CConnApi::DirectSendReq call failed. ulCmd:[%u] iType:[%d]", ulCmd,
                      iType);
        return static_cast<int>(AG_RT_DISCARD_DATA);
    }
    // Direct sends, and operation logs from the agent base plugin, finish at once with success.
    // Every other common send waits in APP_STAT_CONN for ProcAction or OnTimeout.
    if (!IsCommonSendCmd(ulCmd) ||
        (ulCmd == CMD_DP_DPT_OP_LOG &&
         PkgHead()->stTulipHead_V0.ulPluginId == PLUGIN_ID_1000_AGENT_BASE)) {
        Finish(AG_RT_OK);
        return 0;
    }
    Go2Stat(APP_STAT_CONN, "APP_STAT_CONN");
    return 0;
}

// Builds the answer in the static buffer from three parts. The request head becomes an unencrypted
// response, the server's common response head is copied in, and the server's payload is added only
// on success with a length above both heads and within MAX_PKG_LEN. A result of 15010 yields just
// the two heads. An answer whose command differs from the request is not sent.
uint32_t CPlugIn2ConnService::RelayAnswer(const char* pRsp) {
    const auto* pstRspHead = reinterpret_cast<const tTulipHead*>(pRsp);
    const tTulipHead& stReq = *PkgHead();
    if (!AGENT_ASSERT(pstRspHead->stTulipHead_V0.ulCmd == stReq.stTulipHead_V0.ulCmd))
        return AG_RT_INTERNAL_ERR;
    auto* pstOut = reinterpret_cast<tTulipHead*>(s_aucRspBuf);
    memcpy(pstOut, &stReq, sizeof(tTulipHead));
    pstOut->stTulipHead_V0.ucReq = PROTO_RSP;
    pstOut->stTulipHead_V0.ucEncrypt = 0;
    const uint32_t ulHeads = sizeof(tTulipHead) + sizeof(tTulipCommRspHead);
    memcpy(s_aucRspBuf + sizeof(tTulipHead), pRsp + sizeof(tTulipHead), sizeof(tTulipCommRspHead));
    uint32_t ulLen = ulHeads;
    const auto* pstComm = reinterpret_cast<const tTulipCommRspHead*>(pRsp + sizeof(tTulipHead));
    if (pstComm->ulRet == AG_RT_OK && pstRspHead->ulLength > ulHeads &&
        pstRspHead->ulLength <= MAX_PKG_LEN) {
        memcpy(s_aucRspBuf + ulHeads, pRsp + ulHeads, pstRspHead->ulLength - ulHeads);
        ulLen = pstRspHead->ulLength;
    }
    pstOut->ulLength = ulLen;
    const uint32_t ulRet = CNetMgr::SendMsg2PlugInByFd(m_stSvcContext.iSocket,
                                                       m_stSvcContext.ulConnSerial, pstOut, true);
    AGENT_ASSERT(0 == ulRet);
    return ulRet;
}

// This runs only in APP_STAT_CONN; a missing result leaves the service waiting. The answer goes
// back to the plugin only when the listener is not S_UNIX_LSN_OLD_TULIP, the package is not from
// the data cache and the command is neither a state report nor an operation log. The service then
// finishes with the server's result.
int CPlugIn2ConnService::ProcAction() {
    if (GetStat() != APP_STAT_CONN)
        return -1;
    int iResult = 0;
    char* pRsp = nullptr;
    if (!QueryResult(static_cast<int>(Cmd()), &iResult, &pRsp) || pRsp == nullptr) {
        AGENT_LOG(DBG, "QueryCommonResult failed");
        return 0;
    }
    const uint32_t ulCmd = Cmd();
    if (m_stSvcContext.iAddrName != S_UNIX_LSN_OLD_TULIP &&
        m_stSvcContext.iType != SERVICE_TYPE_DATA_CACHE && ulCmd != CMD_TASK_PLUGIN_RPT_STATE &&
        ulCmd != CMD_DP_DPT_OP_LOG) {
        if (RelayAnswer(pRsp) == AG_RT_INTERNAL_ERR) {
            Finish(AG_RT_INTERNAL_ERR);
            return 0;
        }
    }
    Finish(iResult);
    return 0;
}

// Every time-out is counted and recorded as a fail event. A non-data command still waiting in
// APP_STAT_CONN is resent once, and m_ucTimeouts makes the second time-out finish. Data commands
// finish with AG_RT_TIMEOUT at once.
void CPlugIn2ConnService::OnTimeout() {
    ++g_StatusMgr.stMonitor.ulNetTimeOut;
    AGENT_LOG(DBG, "OnTimeout, stat: %u, sess_id[%d], seq[%u]", static_cast<unsigned>(GetStat()),
              GetSessId(), static_cast<uint32_t>(m_stApiCtx.iSeq));
    RecFailEvent();
    const uint32_t ulCmd = Cmd();
    if (!IsDataCmd(ulCmd)) {
        AGENT_LOG(WARN, "Unexpected data timeout. ulCmd:[%u] ulPluginId:[%u]", ulCmd,
                  PkgHead()->stTulipHead_V0.ulPluginId);
        if (m_ucTimeouts++ == 0 && GetStat() == APP_STAT_CONN && Send()) {
            Go2Stat(APP_STAT_CONN, "APP_STAT_CONN");
            return;
        }
    }
    Finish(AG_RT_TIMEOUT);
}

// Data commands report their send result to the hook first. A direct discard counts as discarded,
// and success counts as sent or sent-from-cache. A failed data command goes to the data cache and
// counts as discarded only if caching fails; any other failure counts as discarded.
void CPlugIn2ConnService::OnFinish(int iErrCode) {
    const uint32_t ulCmd = Cmd();
    const uint32_t ulPluginId = PkgHead()->stTulipHead_V0.ulPluginId;
    const int iType = m_stSvcContext.iType;
    AGENT_LOG(TRACE, "OnFinish: %d, sess_id[%d], iType[%d], ulCmd[%u]", iErrCode, GetSessId(),
              iType, ulCmd);
    const tRelayHooks& stHooks = RelayHooks();
    if (IsDataCmd(ulCmd))
        stHooks.pfnOnSendResult(ulPluginId, ulCmd, iErrCode == 0);
    const uint32_t ulPkgLen = static_cast<uint32_t>(m_stSvcContext.iPkgLen);
    const uint32_t ulRet = static_cast<uint32_t>(iErrCode);
    if (ulRet == AG_RT_DIRECT_DISCARD_DATA) {
        CountPkg(STAT_DISCARDED, m_pPkg.get(), ulPkgLen);
        ++g_StatusMgr.stMonitor.ulDiscardUserData;
        AGENT_LOG(DBG, "direct discard");
    } else if (ulRet == AG_RT_OK) {
        // Success counts m_ulSentLen, the length the API reported, while the discard paths count
        // the received package length.
        CountPkg(iType == SERVICE_TYPE_DATA_CACHE ? STAT_SENT_CACHED : STAT_SENT, m_pPkg.get(),
                 m_ulSentLen);
    } else if (IsDataCmd(ulCmd)) {
        const uint32_t ulCache =
            stHooks.pfnAddDataPkg(reinterpret_cast<const char*>(m_pPkg.get()), PkgHead()->ulLength);
        if (ulCache != AG_RT_OK) {
            CountPkg(STAT_DISCARDED, m_pPkg.get(), ulPkgLen);
            ++g_StatusMgr.stMonitor.ulDiscardUserData;
            ++g_StatusMgr.stMonitor.ulCacheAddFailCnt;
            if (ulRet == AG_RT_TIMEOUT)
                ++g_StatusMgr.stMonitor.ulTimeoutCacheAddFailCnt;
            AGENT_LOG(DBG, "CDataCacheMgr::AddDataPkg call fail. ulRet[%u]", ulCache);
        }
    } else {
        CountPkg(STAT_DISCARDED, m_pPkg.get(), ulPkgLen);
    }
}
