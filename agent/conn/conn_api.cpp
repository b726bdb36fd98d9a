/*
 * Builds and sends the agent's requests and receives their answers. ConnSendReq clears the head of
 * CNetMgr's shared request buffer and fills it with a new sequence number and the agent's
 * identity. It then copies the body in, compressing data records through a static scratch buffer
 * when configured, copies the session key state, and packs the package while leaving encryption to
 * the send. The package goes to a random server for a common send, or to the client TCP transport
 * for a direct one. OnParsePkg unpacks an answer and keeps its return code and package until
 * QueryCommonResult hands them to the waiting service. The sequence number, compression
 * statistics, session key state and send limiter are shared by every send.
 */
#include "conn_api.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include "agent_framework/appframe/api_transport.h"
#include "agent/common_helpers.h"
#include "conn_deps.h"
#include "conn_hooks.h"
#include "agent/cpu_limit.h"
#include "net_data_compressor.h"
#include "util/tulip_data_record.h"

using namespace SEC;

namespace {

constexpr uint32_t MAX_CONTENT_LEN = sizeof(tDPRpData::acContent);  // 10240
// After this many compressed packages, the totals are logged and reset.
constexpr uint32_t COMPRESS_LOG_EVERY = 5000;
// Timeout in seconds passed to the transport's synchronous send.
constexpr int SYNC_SEND_TIMEOUT_SECS = 20;
// The CPU share handed to the CPU limit hook after each compression, when that limit is
// configured.
constexpr float COMPRESS_CPU_SHARE = 0.05f;

// Read and incremented by every FillHead, so each request gets the next value. Being unsigned, it
// wraps to 0 after 0xFFFFFFFF.
uint32_t g_ulReqSeq = 0;
tCompressStat g_stCompress = {};
tSessionKeyState g_stSKey = {};

bool IsSendCmd(uint32_t ulCmd) {
    return TulipCmdIs(ulCmd, TULIP_CMD_TO_SERVER);
}

bool IsDataPkg(uint32_t ulCmd) {
    return TulipCmdIs(ulCmd, TULIP_CMD_CACHED);
}

uint64_t NowUs() {
    uint64_t ullNow = 0;
    // A failing clock hook yields 0.
    return ConnHooks().pfnNowUs(&ullNow) ? ullNow : 0;
}

// Packing reads the session key through its own state record; it follows the
// status record's key and flag before every send.
void SyncSessionKey() {
    // Called right before packing, so a key renewed since the last send is used.
    memcpy(g_stSKey.aucSKey, g_StatusMgr.aucSKey, sizeof(g_stSKey.aucSKey));
    g_stSKey.bSKeyOk = g_StatusMgr.bSKeyOk;
    CNetMgr::SetSessionKeyState(&g_stSKey);
}

// The caller has already zeroed the head, so fields not set here stay 0. usNum goes into echo
// bytes 0-1 and usSysId into bytes 2-3, each copied in host byte order and only when non-zero. For
// example, usNum 1 and usSysId 2 on a little-endian host give the traced value 0x20001.
void FillHead(tTulipHead* pstHead, uint32_t ulPluginId, uint32_t ulCmd, uint32_t ulSessId,
              uint8_t ucFuncId, uint16_t usNum, uint16_t usSysId) {
    tTulipHead_V0& st = pstHead->stTulipHead_V0;
    pstHead->ucStx = TULIP_STX;
    st.ulCmd = ulCmd;
    st.ulSeq = g_ulReqSeq++;
    st.ulAgentId = g_ConfMgr.m_stCnf.ulAgentId;
    st.ulPluginId = ulPluginId;
    st.ucManaZoneId = static_cast<uint8_t>(g_ConfMgr.m_stCnf.ulManaZoneId);
    st.usSysID = SYS_ID::AGENT;
    st.ucReq = PROTO_REQ;
    st.ulAgentIp = ConnHooks().pfnLocalIp();
    st.ulSendTime = g_ulSysTime;
    st.ulSessId = ulSessId;
    TulipSetFuncId(pstHead, ucFuncId);
    if (usNum != 0)
        memcpy(st.acEcho, &usNum, sizeof(usNum));
    if (usSysId != 0)
        memcpy(st.acEcho + 2, &usSysId, sizeof(usSysId));
    if (usNum != 0 || usSysId != 0) {
        uint32_t ulValue;
        memcpy(&ulValue, st.acEcho, sizeof(ulValue));
        AGENT_LOG(TRACE, "convert head num: %d, sysid: %d, value: %x", usNum, usSysId, ulValue);
    }
}

}  // namespace

// The number the next request will get.
uint32_t ConnReqSeq() {
    return g_ulReqSeq;
}

const tCompressStat& ConnCompressStat() {
    return g_stCompress;
}

// The window is one second. A time more than 1,000,000 us from the window start, forward or
// backward, restarts the window at the current time. Within a window a package passes while fewer
// than ulLimit have been counted; for example, with limit 100 and 100 already sent in this window,
// the next one is refused. Counting happens in ConnSendReq, only after a successful send.
bool CSendLimiter::Check(uint64_t ullNowUs, uint32_t ulLimit) {
    const uint64_t ullDiff =
        ullNowUs > m_ullLastTime ? ullNowUs - m_ullLastTime : m_ullLastTime - ullNowUs;
    if (ullDiff > 1000000u)
        Reset(ullNowUs);
    if (m_iSendCnt < ulLimit)
        return true;
    AGENT_LOG(DBG,
              "Check package send limit failed. pkg_send_limit:[%u] count:[%u] last_time:[%llu] "
              "now:[%llu]",
              ulLimit, m_iSendCnt, static_cast<unsigned long long>(m_ullLastTime),
              static_cast<unsigned long long>(ullNowUs));
    return false;
}

CConnApi::CConnApi() {
    // The first window starts at construction.
    m_stLimiter.Reset(NowUs());
}

bool CConnApi::CheckSendLimit() {
    return m_stLimiter.Check(NowUs(), g_ConfMgr.m_stCnf.ulPkgSendLimit);
}

bool CConnApi::CommonSendReq(ApiContext* pCtx, uint32_t ulPluginId, uint32_t ulCmd,
                             uint32_t ulSessId, const void* pBody, uint32_t ulLen, uint8_t ucFuncId,
                             uint32_t* pulOutLen, uint16_t usNum, uint16_t usSysId) {
    // Common sends pass the service's context, which records this send's server index, session and
    // sequence.
    return ConnSendReq(pCtx, ulPluginId, ulCmd, ulSessId, pBody, false, ulLen, ucFuncId, pulOutLen,
                       usNum, usSysId);
}

bool CConnApi::DirectSendReq(uint32_t ulPluginId, uint32_t ulCmd, uint32_t ulSessId,
                             const void* pBody, uint32_t ulLen, uint8_t ucFuncId,
                             uint32_t* pulOutLen, uint16_t usNum, uint16_t usSysId) {
    // Direct sends have no context and no waiting service.
    return ConnSendReq(nullptr, ulPluginId, ulCmd, ulSessId, pBody, true, ulLen, ucFuncId,
                       pulOutLen, usNum, usSysId);
}

// Replaces the record's content with its compressed form and sets the compressed flag. On any
// failure the record is left as it was, uncompressed.
void CConnApi::DoCompress(tDPRpData* pstData) {
    // Payloads are at most 10240 bytes, so the bound always fits the static
    // scratch; nothing is allocated per package.
    static char s_acScratch[MAX_PKG_LEN];
    const int iSrcLen = pstData->usContentLen;
    if (pstData->usContentLen > MAX_CONTENT_LEN)
        return;  // not a valid block; the encoder refuses it
    const int iBound = NetDataCompressor::CompressBound(iSrcLen);
    if (iBound < 1) {
        AGENT_LOG(ERR, "NetDataCompressor::CompressBound call failed. nDestSize:[%d] nSrcSize:[%d]",
                  iBound, iSrcLen);
        return;
    }
    static_assert(MAX_CONTENT_LEN + MAX_CONTENT_LEN / 255 + 30 <= MAX_PKG_LEN,
                  "the bound of a payload fits the scratch");
    // The bound is the capacity given to the compressor, so its output never goes past it in the
    // scratch buffer.
    const int iLen = NetDataCompressor::Compress(pstData->acContent, iSrcLen, s_acScratch, iBound);
    // The CPU limit hook runs after every compression attempt, including failed ones.
    if (g_ConfMgr.m_stCnf.bDoCpuLimitForCompress) {
        ConnHooks().pfnCpuLimit(COMPRESS_CPU_SHARE);
    }
    if (iLen < 1) {
        AGENT_LOG(ERR, "NetDataCompressor::Compress call failed. nCompressedLen:[%d]", iLen);
        return;
    }
    // The compressed output must still fit the record's content array. Any size up to 10240 is
    // accepted, even one larger than the input.
    if (static_cast<uint32_t>(iLen) > MAX_CONTENT_LEN) {
        AGENT_LOG(ERR, "Size too long after compressed. nCompressedLen:[%d] sizeof_content:[%u]",
                  iLen, MAX_CONTENT_LEN);
        return;
    }
    ++g_stCompress.ulCnt;
    g_stCompress.ulOrigBytes += static_cast<uint32_t>(iSrcLen);
    g_stCompress.ulCompBytes += static_cast<uint32_t>(iLen);
    if (g_stCompress.ulCnt >= COMPRESS_LOG_EVERY) {
        const double dOrig = g_stCompress.ulOrigBytes;
        // For example, 1,000,000 original bytes compressed to 250,000 give 0.75.
        const double dRatio = dOrig > 0 ? (dOrig - g_stCompress.ulCompBytes) / dOrig : 0;
        AGENT_LOG(INFO,
                  "Package compressed reach %u. total_original_len:[%u] total_compressed_len:[%u] "
                  "compress_ratio:[%0.2f]",
                  g_stCompress.ulCnt, g_stCompress.ulOrigBytes, g_stCompress.ulCompBytes, dRatio);
        // Reset after logging, so each log line covers the last 5000 packages.
        g_stCompress = tCompressStat{};
    }
    pstData->ucFlags |= DATA_FLAG_COMPRESSED;
    memcpy(pstData->acContent, s_acScratch, static_cast<size_t>(iLen));
    pstData->usContentLen = static_cast<uint16_t>(iLen);
}

namespace {

// A data record (301, 302) is about 10 KiB whatever its content: only its
// used part is copied, which is all that packing reads.
tDPRpData* PutDataRecord(uint8_t* pucBody, uint32_t ulCmd, const void* pBody, uint32_t ulRecSize) {
    // The offset of the data part depends on the command.
    const size_t uDataOff = TulipDataOffset(ulCmd);
    memcpy(pucBody, pBody, TulipDataUsedLen(pBody, uDataOff, ulRecSize));
    return reinterpret_cast<tDPRpData*>(pucBody + uDataOff);
}

}  // namespace

// Copies the request body after the head and adds what the command needs. Returns false, with a
// log, for an unknown command, a missing body or a bad proxy length. Only the proxy case sets
// ulLength here.
bool CConnApi::PutBody(tTulipHead* pstHead, uint32_t ulCmd, const void* pBody, uint32_t ulLen) {
    auto* pucBody = reinterpret_cast<uint8_t*>(pstHead) + sizeof(tTulipHead);
    if (ulCmd == CMD_AGENT_PROXY_FROM_PLUGIN) {
        // A plugin's packet forwarded as it came: ulLen covers head and body.
        if (pBody == nullptr || ulLen < sizeof(tTulipHead) || ulLen >= MAX_PKG_LEN) {
            AGENT_LOG(ERR, "unvalid proxy pkg len: %u", ulLen);
            return false;
        }
        pstHead->ulLength = ulLen;
        memcpy(pucBody, pBody, ulLen - sizeof(tTulipHead));
        return true;
    }
    const tTulipCmdRecord* pstRow = TulipFindCmdRecord(ulCmd, PROTO_REQ);
    const uint32_t ulRecSize = pstRow ? TulipCmdRecordSize(*pstRow) : 0;
    // A command missing from the table, or with a record size of 0, is refused. The size must also
    // leave room for the head in the buffer.
    if (pBody == nullptr || ulRecSize == 0 || ulRecSize > MAX_PKG_LEN - sizeof(tTulipHead)) {
        AGENT_LOG(ERR, "unexpect cmd: %u", ulCmd);
        return false;
    }
    if (IsDataPkg(ulCmd)) {
        tDPRpData* pstData = PutDataRecord(pucBody, ulCmd, pBody, ulRecSize);
        // Cleared first, so a stale compressed flag from the caller cannot mark uncompressed
        // content.
        pstData->ucFlags &= static_cast<uint8_t>(~DATA_FLAG_COMPRESSED);
        if (g_ConfMgr.m_stCnf.bNetDataCompress)
            DoCompress(pstData);
        return true;
    }
    memcpy(pucBody, pBody, ulRecSize);
    // The original configuration request carries the SNIC probe result in echo byte 0.
    if (ulCmd == CMD_ACNF_GET_ORIG_CONF) {
        const uint8_t ucSnic = ConnHooks().pfnSnicProbe();
        pstHead->stTulipHead_V0.acEcho[0] = ucSnic;
        AGENT_LOG(WARN, "post snic acEcho[0](%u)", ucSnic);
    }
    return true;
}

// An encrypted body still clear (stSeal) is sealed when the turn's bytes
// leave, paired with another package where there is one; a synchronous send
// seals it at once.
int CConnApi::SendPacked(ApiContext* pCtx, bool bDirectSend, uint8_t* pucPkg, uint32_t ulLen,
                         const CNetMgr::tPackSeal& stSeal, bool* pbSync) {
    char* pPkg = reinterpret_cast<char*>(pucPkg);
    tApiSeal stApiSeal;
    stApiSeal.iOff = static_cast<int>(stSeal.ulOff);
    stApiSeal.iLen = static_cast<int>(stSeal.ulLen);
    stApiSeal.pfnSeal = CNetMgr::SealParts;
    stApiSeal.pucKey = stSeal.pucKey;
    // A seal length of 0 means nothing is to be encrypted, so the plain send is used.
    const bool bClear = stSeal.ulLen == 0;
    if (!bDirectSend) {
        const int iIdx = GetRandServerIdx(0);
        const int iRet = bClear ? SendReq(iIdx, pPkg, static_cast<int>(ulLen))
                                : SendReq(iIdx, pPkg, static_cast<int>(ulLen), stApiSeal);
        // The server index and the API are kept in the context, so QueryCommonResult and
        // RecFailEvent reach the same server.
        pCtx->iServerIdx = iIdx;
        pCtx->pApi = this;
        return iRet;
    }
    const tApiTransport& stTransport = GetApiTransport();
    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    // A direct send fails with -1 when the client TCP context is missing, and *pbSync is then not
    // written.
    if (stTransport.pfnGetTcpClientContext(S_TCP_CLT_CONN, &pstCtx, &pUserInfo) != 0 ||
        pstCtx == nullptr) {
        AGENT_LOG(ERR, "inval iTcpAddrName = %d", S_TCP_CLT_CONN);
        return -1;
    }
    *pbSync = g_StatusMgr.bSyncDirectSend;
    if (*pbSync) {
        // A synchronous send seals the body in place before sending, since no later step seals it.
        if (!bClear)
            CNetMgr::SealParts(pPkg + stApiSeal.iOff, stApiSeal.iLen, stSeal.pucKey, nullptr, 0,
                               nullptr);
        return stTransport.pfnSyncSend(pstCtx, pUserInfo, pPkg, static_cast<int>(ulLen),
                                       SYNC_SEND_TIMEOUT_SECS);
    }
    return bClear ? stTransport.pfnSend(pstCtx, pUserInfo, pPkg, static_cast<int>(ulLen))
                  : stTransport.pfnSendSealed(pstCtx, pUserInfo, pPkg, static_cast<int>(ulLen),
                                              stApiSeal);
}

bool CConnApi::ConnSendReq(ApiContext* pCtx, uint32_t ulPluginId, uint32_t ulCmd, uint32_t ulSessId,
                           const void* pBody, bool bDirectSend, uint32_t ulLen, uint8_t ucFuncId,
                           uint32_t* pulOutLen, uint16_t usNum, uint16_t usSysId) {
    // Only data packages are limited, and only when the limit is enabled.
    const bool bLimited = g_ConfMgr.m_stCnf.bAllowSendLimit && IsDataPkg(ulCmd);
    if (bLimited && !CheckSendLimit())
        return false;
    if (IsAllServerDown()) {
        AGENT_LOG(ERR, "all server down. g_ConfMgr.m_stTmpCnf.stCurConn.ulIp: %s",
                  IpToStr(g_ConfMgr.m_stTmpCnf.stCurConn.ulIp));
        // When every server is down, the client TCP connection is closed as well.
        CNetMgr::CloseTcpConnection(S_TCP_CLT_CONN);
        return false;
    }
    // Common sends must have a context; direct sends may pass null.
    if (!bDirectSend && !AGENT_ASSERT(pCtx))
        return false;
    if (!IsSendCmd(ulCmd)) {
        AGENT_LOG(ERR, "unexpect cmd: %u", ulCmd);
        return false;
    }

    // Only the head needs clearing: the body copy below covers every byte
    // that packing reads.
    auto* pstHead = reinterpret_cast<tTulipHead*>(CNetMgr::GetReqBuf());
    memset(pstHead, 0, sizeof(tTulipHead));
    // The context takes the session before the head is filled and the sequence after, so iSeq
    // matches the number FillHead has just taken.
    if (pCtx != nullptr)
        pCtx->iSessId = static_cast<int32_t>(ulSessId);
    FillHead(pstHead, ulPluginId, ulCmd, ulSessId, ucFuncId, usNum, usSysId);
    if (pCtx != nullptr)
        pCtx->iSeq = static_cast<int32_t>(pstHead->stTulipHead_V0.ulSeq);
    // Encryption is off only for commands flagged as clear in the command table.
    pstHead->stTulipHead_V0.ucEncrypt = TulipCmdIs(ulCmd, TULIP_CMD_IN_CLEAR) ? 0 : 1;
    if (!PutBody(pstHead, ulCmd, pBody, ulLen))
        return false;

    SyncSessionKey();
    uint8_t* pucOut = nullptr;
    uint32_t ulOutLen = 0;
    CNetMgr::tPackSeal stSeal;
    const uint32_t ulRet = CNetMgr::PackTulipProtocolUnsealed(pstHead, &pucOut, &ulOutLen, &stSeal);
    if (ulRet != AG_RT_OK) {
        AGENT_LOG(ERR, "call CNetMgr::PackTulipProtocol fail. ulRet[%u]", ulRet);
        return false;
    }
    AGENT_LOG(TRACE, "pluginId[%u], ulCmd[%u], ulSessId[%u], bDirectSend[%u], ulReqLen[%u]",
              ulPluginId, ulCmd, ulSessId, bDirectSend ? 1u : 0u, ulOutLen);

    bool bSync = false;
    const int iRet = SendPacked(pCtx, bDirectSend, pucOut, ulOutLen, stSeal, &bSync);
    // The send state hook sees every attempt that reached the transport, with success meaning a
    // return of 0.
    ConnHooks().pfnOnSendState(ulPluginId, ulCmd, iRet == 0);
    AGENT_LOG(DBG,
              "send req to conn. iRet[%d], bSyncSnd[%s], plugin_id[%u], cmd[%u], sess_id[%u], "
              "seq[%u]",
              iRet, bSync ? "y" : "n", ulPluginId, ulCmd, ulSessId,
              reinterpret_cast<tTulipHead*>(CNetMgr::GetReqBuf())->stTulipHead_V0.ulSeq);
    if (iRet != 0) {
        AGENT_LOG(ERR, "Send package failed. iRet:[%d]", iRet);
        return false;
    }
    // The output length is written only on success.
    if (pulOutLen != nullptr)
        *pulOutLen = ulOutLen;
    // Counted only after a successful send, so refused or failed packages do not use up the
    // window's limit.
    if (bLimited)
        m_stLimiter.CountSent();
    return true;
}

// Returns false when unpacking fails, when the package is not an answer, or for the agent's own
// operation log answer, which is dropped. A server error still returns true, with its code kept.
bool CConnApi::OnParsePkg(const char* pPkg, int iPkgLen) {
    // Reset first, so a failed parse leaves no answer from an earlier package.
    m_iRspRet = -1;
    m_pRspPkg = nullptr;
    tTulipHead* pstPkg = nullptr;
    const uint32_t ulRet =
        CNetMgr::UnpackTulipProtocol(reinterpret_cast<const uint8_t*>(pPkg), iPkgLen, &pstPkg);
    if (ulRet != AG_RT_OK || pstPkg == nullptr) {
        AGENT_LOG(ERR, "call CNetMgr::UnpackTulipProtocol fail. ulRet[%u]", ulRet);
        ++g_StatusMgr.stMonitor.ulUnvalidPkg;
        return false;
    }
    const tTulipHead_V0& st = pstPkg->stTulipHead_V0;
    if (st.ucReq != PROTO_RSP) {
        AGENT_LOG(ERR, "unvalid pkg, not req.");
        return false;
    }
    if (st.ulPluginId == PLUGIN_ID_1000_AGENT_BASE && st.ulCmd == CMD_DP_DPT_OP_LOG) {
        AGENT_LOG(DBG,
                  "Ignore CMD_DP_DPT_OP_LOG response for agent. cmd:[%u] plugin_id:[%u] "
                  "sessId:[%u] traceId:[%u]",
                  st.ulCmd, st.ulPluginId, st.ulSessId, st.ulSeq);
        return false;
    }
    AGENT_LOG(DBG, "recv rsp. plugin_id[%u], cmd[%u], sess_id[%u], trace_id[%u]", st.ulPluginId,
              st.ulCmd, st.ulSessId, st.ulSeq);
    SetRspInfo(static_cast<int>(st.ulCmd), static_cast<int>(st.ulSessId),
               static_cast<int>(st.ulSeq));
    m_pRspPkg = reinterpret_cast<char*>(pstPkg);
    tTulipCommRspHead stRsp;
    // The common response head follows the tulip head and is copied out with memcpy, so no
    // alignment is assumed.
    memcpy(&stRsp, m_pRspPkg + sizeof(tTulipHead), sizeof(stRsp));
    if (stRsp.ulRet != AG_RT_OK) {
        ++g_StatusMgr.stMonitor.ulBEReturnErr;
        // The server's code is kept as the result the service queries.
        m_iRspRet = static_cast<int32_t>(stRsp.ulRet);
        // The server's text need not be terminated.
        AGENT_LOG(ERR, "rsp return unsucess, ulCmd[%u], ulRet[%u], errMsg[%.*s]", st.ulCmd,
                  stRsp.ulRet, static_cast<int>(sizeof(stRsp.szErrMsg)), stRsp.szErrMsg);
    } else {
        m_iRspRet = 0;
        ConnHooks().pfnOnServerAnswerOk();
    }
    return true;
}

void CConnApi::OnResetApi() {
    // After a reset, the result reads as success with no package.
    m_iRspRet = 0;
    m_pRspPkg = nullptr;
}

bool CConnApi::QueryCommonResult(const ApiContext* pCtx, int* piResult, int iCmd, char** ppRsp) {
    // When the context check fails, nothing is written and false is returned.
    if (!CheckApiContext(pCtx, iCmd))
        return false;
    // The receipt is booked on the server the request went to.
    RecRcvEvent(pCtx->iServerIdx);
    if (piResult != nullptr)
        *piResult = m_iRspRet;
    if (ppRsp != nullptr)
        *ppRsp = m_pRspPkg;
    return true;
}
