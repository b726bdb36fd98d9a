/*
 * Builds and sends the agent's operation-log reports about itself through SendReport with
 * CMD_DP_DPT_OP_LOG_REQ, and developer lines with CMD_DP_DPT_OLD_DATA_REQ. The single-record
 * reports and the status report fill one static request from ScratchReq and byte-swap it there.
 * User-data statistics come from aUserDataOpRecorder and queue in host order in m_vPendingReq;
 * each is swapped into the scratch request only when it is sent. PrepareSend drives that queue: it
 * serialises the hour's statistics, picks a random send time and retries refused requests.
 * SendAgentStatusOpLog sends the status record once 300 s have passed and then clears the shared
 * monitor counters in g_StatusMgr.
 */
#include "op_log.h"

#include <cstdarg>
#include <cstddef>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "userdata_stat/TulipUserdataStatRecorder.h"
#include "agent/agent_clock.h"
#include "agent_framework/appframe/agent_log.h"
#include "agent/common_helpers.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/conn_hooks.h"
#include "agent/conn/conn_state.h"
#include "report_send.h"
#include "agent/status_mgr.h"
#include "agent/sys_paths.h"

namespace {

// The status report goes out once more than 299 s have passed, that is at 300 s or later.
// STATUS_SPREAD staggers the first report by 0..299 s.
constexpr uint32_t STATUS_INTERVAL = 299;  // seconds; a larger step reports
constexpr uint32_t STATUS_SPREAD = 300;
constexpr uint32_t USER_DATA_SEND_SPREAD = 1800;
constexpr uint32_t REPORTER_KIND = 2;
// UNIT_WORDS is the number of 4-byte words in one statistic unit. UNIT_SEND_TIME_WORD is the word
// index within each unit that is overwritten with the send time.
constexpr uint32_t UNIT_WORDS = USER_DATA_STAT_UNIT_LEN / 4;
constexpr uint32_t UNIT_SEND_TIME_WORD = 7;

// Slot of counter 26, which carries counter 25 minus counter 28.
constexpr size_t COUNTER_26_SLOT = 25;

// One request buffer for the single-shot reports (10 KiB, kept off the stack).
tDPRpOpLogReq& ScratchReq() {
    // One static buffer is shared by SendOneRecord, SendPendingReqs and SendAgentStatusOpLog. Each
    // caller fills it completely before its own send.
    static tDPRpOpLogReq s_stReq;
    return s_stReq;
}

// One packed record filled in host order; the 32- and 64-bit fields at the
// given offsets go out big-endian, single bytes and texts as they are. Lost
// when refused (false).
bool SendOneRecord(uint32_t ulTblId, const void* pRec, uint32_t ulLen,
                   std::initializer_list<size_t> lstU32Offsets,
                   std::initializer_list<size_t> lstU64Offsets = {}) {
    tDPRpOpLogReq& stReq = ScratchReq();
    InitOwnOpLogReq(&stReq, ulTblId, 1, ulLen);
    auto* pucDst = reinterpret_cast<uint8_t*>(stReq.stData.acContent);
    memcpy(pucDst, pRec, ulLen);
    // Offsets count from the start of the record. Each listed 4- or 8-byte field is read unaligned
    // and rewritten big-endian in place; unlisted bytes go exactly as copied.
    for (size_t ulOff : lstU32Offsets) {
        uint32_t ulHost;
        memcpy(&ulHost, pucDst + ulOff, sizeof(ulHost));
        PutBe32(pucDst + ulOff, ulHost);
    }
    for (size_t ulOff : lstU64Offsets) {
        uint64_t ullHost;
        memcpy(&ullHost, pucDst + ulOff, sizeof(ullHost));
        PutBe64(pucDst + ulOff, ullHost);
    }
    if (SendReport(CMD_DP_DPT_OP_LOG_REQ, &stReq, 0))
        return true;
    AGENT_LOG(ERR, "direct send fail.");
    return false;
}

}  // namespace

COpLogMgr& COpLogMgr::Instance() {
    static COpLogMgr s_oMgr;
    return s_oMgr;
}

void COpLogMgr::ResetTimes() {
    m_vPendingReq.clear();
    m_ulPlannedSend = 0;
    m_ulLostReqs = 0;
    m_ulLastStatus = 0;
    m_bStatusStarted = false;
}

void COpLogMgr::InitUserDataStat() {
    aUserDataOpRecorder.SetReporter(ReportLocalIp(), REPORTER_KIND);
}

void COpLogMgr::AddUserDataStat(uint32_t ulPluginId, uint16_t usFuncId, uint32_t ulCnt,
                                uint32_t ulBytes) {
    aUserDataOpRecorder.AddStat(ReportAgentId(), ulPluginId, usFuncId, ulCnt, ulBytes);
}

bool COpLogMgr::SendPendingReqs() {
    // One timestamp is used as the send time for every unit in this pass.
    const uint32_t ulNow = g_ulSysTime;
    auto it = m_vPendingReq.begin();
    for (; it != m_vPendingReq.end(); ++it) {
        const uint32_t ulUnits = it->stData.ulDataSeq;
        // A request whose unit count and content length disagree (3 units need 3 *
        // USER_DATA_STAT_UNIT_LEN bytes) is skipped. It is still erased below, because the erase
        // covers everything before the stopping point.
        if (ulUnits > MAX_STAT_UNIT_PER_OPLOGPKG ||
            it->stData.usContentLen != USER_DATA_STAT_UNIT_LEN * ulUnits) {
            AGENT_LOG(ERR, "unvalid tDPRpOpLogReq. usContentLen[%u], rec_num[%u]",
                      it->stData.usContentLen, ulUnits);
            continue;
        }
        // The wire form goes to the scratch request: the pending one stays
        // in host order for a later attempt.
        tDPRpOpLogReq& stReq = ScratchReq();
        memcpy(&stReq, &*it, sizeof(stReq));
        auto* pucContent = reinterpret_cast<uint8_t*>(stReq.stData.acContent);
        // Every word is swapped to big-endian, and the send-time word of each unit gets ulNow
        // instead. With the 10-word units of the user-data layout, 3 units rewrite i = 7, 17 and
        // 27.
        for (uint32_t i = 0; i < ulUnits * UNIT_WORDS; ++i) {
            uint32_t ulWord;
            memcpy(&ulWord, pucContent + 4 * i, sizeof(ulWord));
            PutBe32(pucContent + 4 * i, i % UNIT_WORDS == UNIT_SEND_TIME_WORD ? ulNow : ulWord);
        }
        stReq.ulAgentId = ReportAgentId();
        stReq.ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
        if (!SendReport(CMD_DP_DPT_OP_LOG_REQ, &stReq, 0)) {
            AGENT_LOG(ERR, "DirectSendReq fail.");
            // The break leaves it at the refused request, so that request and all later ones stay
            // queued.
            break;
        }
        AGENT_LOG(INFO, "send user data op log req suc. rec_cnt[%u]", ulUnits);
    }
    m_vPendingReq.erase(m_vPendingReq.begin(), it);
    return m_vPendingReq.empty();
}

void COpLogMgr::KeepPending(const std::vector<tDPRpOpLogReq>& vReq) {
    m_vPendingReq.insert(m_vPendingReq.end(), vReq.begin(), vReq.end());
    // The oldest requests go first. m_ulLostReqs only grows until ResetTimes.
    while (m_vPendingReq.size() > MAX_PENDING_USER_DATA_REQS) {
        AGENT_LOG(ERR, "drop oldest user data op log req. rec_cnt[%u], lost[%u]",
                  m_vPendingReq.front().stData.ulDataSeq, m_ulLostReqs + 1);
        m_vPendingReq.erase(m_vPendingReq.begin());
        ++m_ulLostReqs;
    }
}

// Sends what is pending and logs the outcome; a refusal keeps the rest.
void COpLogMgr::SendAndLog(const char* pszWhich, bool bDirect) {
    // The count is taken before sending, so both log lines report how many requests were queued.
    const auto ulCnt = static_cast<uint32_t>(m_vPendingReq.size());
    const char* pszDirect = bDirect ? "y" : "n";
    if (SendPendingReqs()) {
        AGENT_LOG(INFO, "total send %s user data op log req suc. req[%u]. bDirect[%s]", pszWhich,
                  ulCnt, pszDirect);
        return;
    }
    AGENT_LOG(ERR, "total send %s user data op log req fail. req[%u], kept[%u]. bDirect[%s]",
              pszWhich, ulCnt, static_cast<uint32_t>(m_vPendingReq.size()), pszDirect);
    // A refusal replaces the random send time: the next attempt is USER_DATA_RETRY_SECS from now.
    m_ulPlannedSend = g_ulSysTime + USER_DATA_RETRY_SECS;
}

void COpLogMgr::PrepareSend(bool bDirect) {
    const uint32_t ulNow = g_ulSysTime;
    // Older pending requests go first: at exit always, otherwise only once the planned time is
    // reached. After ResetTimes the planned time is 0, so they are due at once.
    if (!m_vPendingReq.empty() && (bDirect || ulNow >= m_ulPlannedSend))
        SendAndLog("pre", bDirect);
    const time_t tNow = ulNow;
    std::vector<tDPRpOpLogReq> vNew;
    // At exit the hour so far is serialised without Reset, queued behind older requests and sent
    // in the same pass.
    if (bDirect) {
        if (!aUserDataOpRecorder.SerializeToOpLogReqList(vNew, &tNow)) {
            AGENT_LOG(ERR, "call aUserDataOpRecorder::SerializeToOpLogReqList fail.");
        } else if (!vNew.empty()) {
            KeepPending(vNew);
            SendAndLog("cur", bDirect);
        }
        // Only the exit sends at once: what is still refused goes with it.
        if (!m_vPendingReq.empty())
            AGENT_LOG(ERR, "user data op log req lost at exit. req[%u]",
                      static_cast<uint32_t>(m_vPendingReq.size()));
        return;
    }
    if (!aUserDataOpRecorder.IsTimeToSerialize(ulNow))
        return;
    if (!aUserDataOpRecorder.SerializeToOpLogReqList(vNew, &tNow)) {
        AGENT_LOG(ERR, "call aUserDataOpRecorder::SerializeToOpLogReqList fail.");
        return;
    }
    // Reset follows only a successful serialisation, so a failed one leaves the counts for a later
    // pass.
    aUserDataOpRecorder.Reset(&tNow);
    KeepPending(vNew);
    // Example: at now = 3600 with ReportRand() % 1800 = 725, the queue is due at 4325.
    m_ulPlannedSend = ulNow + ReportRand() % USER_DATA_SEND_SPREAD;
    AGENT_LOG(INFO, "user data op log req[%u]. real send time[%s]",
              static_cast<uint32_t>(vNew.size()), TimeToStr(m_ulPlannedSend));
}

// The first number in the uptime file under m_sProcDir, or SA_PROC_DIR when that is empty, is
// taken as whole seconds since boot. A missing file, an unreadable value or a value that is not
// positive gives 0.
uint32_t COpLogMgr::ReadUptime() const {
    const std::string sPath =
        (m_sProcDir.empty() ? std::string(SA_PROC_DIR) : m_sProcDir) + "/uptime";
    FILE* pFile = fopen(sPath.c_str(), "r");
    if (pFile == nullptr)
        return 0;
    double dUp = 0;
    const int iRead = fscanf(pFile, "%lf", &dUp);
    fclose(pFile);
    return iRead == 1 && dUp > 0 ? static_cast<uint32_t>(dUp) : 0;
}

void COpLogMgr::BuildAgentStatusInfo(uint8_t* pucRec, uint32_t ulNow) const {
    // Zeroing first leaves the gaps and the padding after the MAC text as NUL bytes.
    memset(pucRec, 0, AGENT_STATUS_INFO_LEN);
    const CStatusMgr& st = g_StatusMgr;
    PutBe32(pucRec + ST_AGENT_ID, ReportAgentId());
    PutBe32(pucRec + ST_NOW, ulNow);
    PutBe32(pucRec + ST_START, st.ulStartTime);
    PutBe32(pucRec + ST_PROC, st.ulProcStatus);
    PutBe32(pucRec + ST_CONN_IP, g_ConfMgr.m_stTmpCnf.stCurConn.ulIp);
    PutBe32(pucRec + ST_LOCAL_IP, ReportLocalIp());

    // Bit i of the remote configuration's ulValue2 marks plugin slot i as configured. Slot 0 and
    // bits at or above MAX_PLUGIN_NUM are never looked at. The running bit is set only for
    // PLUGIN_STU_NORMAL, so a mask of 0b110 gives configured bits 1 and 2.
    const uint32_t ulMask = RemoteCnf().stCommon.ulValue2;
    uint32_t ulCnfBits = 0;
    uint32_t ulRunBits = 0;
    for (uint32_t i = 1; i < MAX_PLUGIN_NUM; ++i) {
        if ((ulMask & (1u << i)) == 0)
            continue;
        ulCnfBits |= 1u << i;
        const uint32_t ulStatus = st.astPlugInStatus[i].ulStatus;
        if (ulStatus == PLUGIN_STU_NORMAL)
            ulRunBits |= 1u << i;
        else
            AGENT_LOG(DBG, "plugin[%u] status[%u] abnormal", PLUGIN_ID_1000_AGENT_BASE + i,
                      ulStatus);
    }
    PutBe32(pucRec + ST_CNF_BITS, ulCnfBits);
    PutBe32(pucRec + ST_RUN_BITS, ulRunBits);
    PutBe64(pucRec + ST_SCHED_TRIG, st.ullSchedTriggered);
    PutBe64(pucRec + ST_SCHED_RECV, st.ullSchedReceived);

    // The counters are copied as words in structure order. Slot 25 is then replaced by the
    // difference computed in 32-bit unsigned arithmetic.
    uint32_t aulCounters[sizeof(tMonitorCounters) / 4];
    memcpy(aulCounters, &st.stMonitor, sizeof(aulCounters));
    aulCounters[COUNTER_26_SLOT] =
        st.stMonitor.ulDropUserDataCnt - st.stMonitor.ulTimeoutCacheAddFailCnt;
    for (size_t i = 0; i < sizeof(aulCounters) / 4; ++i)
        PutBe32(pucRec + ST_COUNTERS + 4 * i, aulCounters[i]);

    uint8_t aucMac[6] = {};
    // The six MAC bytes become lowercase hex text of at most MAC_TEXT_LEN - 1 characters plus NUL;
    // the rest of the field stays zero.
    ConnHooks().pfnLocalMac(aucMac);
    snprintf(reinterpret_cast<char*>(pucRec + ST_MAC), MAC_TEXT_LEN,
             "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", aucMac[0], aucMac[1], aucMac[2], aucMac[3], aucMac[4],
             aucMac[5]);
    const uint32_t ulUp = ReadUptime();
    // The boot time is the current time minus uptime, for example 1000000 - 3600 = 996400. It is 0
    // when uptime is unknown.
    PutBe32(pucRec + ST_BOOT, ulUp != 0 ? ulNow - ulUp : 0);
}

void COpLogMgr::SendAgentStatusOpLog(bool bForce) {
    const uint32_t ulNow = g_ulSysTime;
    // On the first call the last report time is set back by r = ReportRand() % 300. The elapsed
    // time then starts at r, so without bForce the first report comes 300 - r seconds later,
    // between 1 and 300 s.
    if (!m_bStatusStarted) {
        m_bStatusStarted = true;
        m_ulLastStatus = ulNow - ReportRand() % STATUS_SPREAD;
    }
    // An absolute difference, so a clock that moved back by more than 299 s also triggers a
    // report.
    const uint32_t ulSince =
        ulNow >= m_ulLastStatus ? ulNow - m_ulLastStatus : m_ulLastStatus - ulNow;
    if (!bForce && ulSince <= STATUS_INTERVAL)
        return;
    // The time is stored before the send, so a refused report also waits a full interval before
    // the next one.
    m_ulLastStatus = ulNow;

    tDPRpOpLogReq& stReq = ScratchReq();
    InitOwnOpLogReq(&stReq, OPLOG_TBL_AGENT_STATUS, 1, AGENT_STATUS_INFO_LEN);
    BuildAgentStatusInfo(reinterpret_cast<uint8_t*>(stReq.stData.acContent), ulNow);
    if (!SendReport(CMD_DP_DPT_OP_LOG_REQ, &stReq, 0)) {
        AGENT_LOG(ERR, "direct send fail.");
        return;
    }
    g_StatusMgr.stMonitor = {};
    g_StatusMgr.ullSchedTriggered = 0;
    g_StatusMgr.ullSchedReceived = 0;
    AGENT_LOG(INFO, "send agent status op log suc.");
}

void COpLogMgr::SendOpLogStartInfo(const tAgentStartInfo& stInfo) {
    // The result of SendOneRecord is not used, so a refusal here only leaves its ERR line. ucType
    // is one byte and is not swapped.
    SendOneRecord(OPLOG_TBL_AGENT_START, &stInfo, sizeof(stInfo),
                  {offsetof(tAgentStartInfo, ulAgentId), offsetof(tAgentStartInfo, ulTime),
                   offsetof(tAgentStartInfo, ulPluginId), offsetof(tAgentStartInfo, ulVersion),
                   offsetof(tAgentStartInfo, ulAgentLastQuitRsn)});
}

void COpLogMgr::SendOpLogPluginResOverInfo(const tPlugInResOverInfo& stInfo) {
    SendOneRecord(
        OPLOG_TBL_PLUGIN_RES_OVER, &stInfo, sizeof(stInfo),
        {offsetof(tPlugInResOverInfo, ulAgentId), offsetof(tPlugInResOverInfo, ulTime),
         offsetof(tPlugInResOverInfo, ulPluginId), offsetof(tPlugInResOverInfo, ulCpuTicksPerSec),
         offsetof(tPlugInResOverInfo, ulRssKb)});
}

// ullTaskId is the only 64-bit field; the three texts go out as copied.
bool COpLogMgr::SendOpLogTaskResult(const tTaskResultInfo& stInfo) {
    return SendOneRecord(
        OPLOG_TBL_TASK_RESULT, &stInfo, sizeof(stInfo),
        {offsetof(tTaskResultInfo, ulAgentId), offsetof(tTaskResultInfo, ulPluginId),
         offsetof(tTaskResultInfo, ulRet), offsetof(tTaskResultInfo, ulStartTime),
         offsetof(tTaskResultInfo, ulEndTime)},
        {offsetof(tTaskResultInfo, ullTaskId)});
}

void COpLogMgr::SendDevLog(const char* pszFmt, ...) {
    if (!g_StatusMgr.bSKeyOk || !g_StatusMgr.bConnConnected)
        return;
    // This static request is separate from ScratchReq and is zeroed on every call.
    static tDPRpOldDataReq s_stReq;
    memset(&s_stReq, 0, sizeof(s_stReq));
    s_stReq.ulAgentId = ReportAgentId();
    s_stReq.ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
    // vsnprintf cuts the text to MAX_DEV_LOG_LEN characters. The length comes from strlen, so the
    // content holds no terminating NUL.
    char szText[MAX_DEV_LOG_LEN + 1];
    va_list ap;
    va_start(ap, pszFmt);
    vsnprintf(szText, sizeof(szText), pszFmt, ap);
    va_end(ap);
    const size_t ulLen = strlen(szText);
    memcpy(s_stReq.stData.acContent, szText, ulLen);
    s_stReq.stData.usContentLen = static_cast<uint16_t>(ulLen);
    if (!SendReport(CMD_DP_DPT_OLD_DATA_REQ, &s_stReq, 0))
        AGENT_LOG(ERR, "DirectSendReq fail.");
}
