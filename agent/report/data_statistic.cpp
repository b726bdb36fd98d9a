/*
 * Counts data packages per plugin and function and reports the counts as data-flow records. Both
 * StatisticData overloads read a plugin id, function id, sequence number and size out of a
 * package, and Record hands them to DataStatisticManager::AddStatistic, whose CountersFor keeps
 * the number of keys bounded by sending extra keys to one overflow key. On each call,
 * ReportDataStatistic first retries the pending records. Once the interval has passed, it turns
 * every key into a record, clears the counters, sends the records, and keeps those not sent in the
 * pending list, which is capped at MAX_PENDING_DATA_STAT. SendDataStatistic writes the records
 * big-endian into one shared request buffer and removes only the records that went out.
 */
#include "data_statistic.h"

#include <arpa/inet.h>

#include <cstring>

#include "agent/agent_clock.h"
#include "agent_framework/appframe/agent_log.h"
#include "report_send.h"
#include "agent/status_mgr.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_head.h"
#include "util/tulip_records.h"

namespace {

// Socket names of the plugin listeners (the agent main's iAddrName values).
constexpr int ADDR_OLD_PLUGIN = 2;
constexpr int ADDR_V5_PLUGIN = 3;
constexpr int ADDR_V5_NOT_PLUGIN = 4;

// Wire offsets of the V5 head and the old plugin head.
constexpr size_t V5_CMD_OFF = 9;
// The plugin id is read big-endian from byte 17 of the wire head, and the command word from byte
// 9.
constexpr size_t V5_PLUGIN_OFF = 17;
constexpr size_t V5_ECHO_OFF = offsetof(tTulipHead, stTulipHead_V0.acEcho);
constexpr size_t OLD_TYPE_OFF = offsetof(tOldPlugInHead, usType);
constexpr size_t OLD_FUNC_OFF = offsetof(tOldPlugInHead, usFuncId);
constexpr size_t OLD_NUM_OFF = offsetof(tOldPlugInHead, ulParam0);
// A zero sysid gives function id 255 on the wire path; any other sysid gives sysid + 1000, so
// sysid 12 becomes 1012.
constexpr uint32_t FUNC_ID_NO_SYSID = 255;
constexpr uint32_t SYSID_FUNC_BASE = 1000;
// Requests that fit into one 10240-byte content: 111.
constexpr uint32_t MAX_DATA_STAT_PER_REQ = 10240 / sizeof(tOpLogAgentDataStatistic);

// memcpy lets p sit at any offset inside the package without an unaligned load.
uint32_t Be32At(const char* p) {
    uint32_t ul;
    memcpy(&ul, p, sizeof(ul));
    return ntohl(ul);
}
uint16_t Be16At(const char* p) {
    uint16_t us;
    memcpy(&us, p, sizeof(us));
    return ntohs(us);
}
// acEcho bytes are never swapped: the plugin writes them little-endian.
uint16_t Le16At(const char* p) {
    const auto* puc = reinterpret_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(puc[0] | (puc[1] << 8));
}

bool IsV5StatCmd(uint32_t ulCmd) {
    return TulipCmdIs(ulCmd, TULIP_CMD_PLUGIN_DATA);
}
// Only these seven old-head types are counted; a package of any other type is ignored without a
// log line.
bool IsOldStatType(uint16_t usType) {
    return usType == 4 || usType == 5 || usType == 6 || usType == 8 || usType == 9 ||
           usType == 11 || usType == 12;
}

// Each call counts one package of ulSize bytes, and ulNum becomes the record count. ulSysId is
// only logged. A drop is also added to the status monitor's drop counter.
void Record(uint32_t ulKind, uint32_t ulPluginId, uint32_t ulSysId, uint32_t ulFuncId,
            uint32_t ulNum, uint32_t ulSize) {
    if (ulKind >= STAT_KIND_CNT)
        return;
    AGENT_LOG(TRACE, "record data: %d, pluginid: %u, sysid: %u, funcid: %u, ulDataSeq: %u",
              static_cast<int>(ulKind), ulPluginId, ulSysId, ulFuncId, ulNum);
    DataStatisticManager::Instance().AddStatistic(static_cast<Statistic_Type>(ulKind), ulPluginId,
                                                  ulFuncId, 1, ulSize, ulNum);
    if (ulKind == STAT_DROP)
        ++g_StatusMgr.stMonitor.ulDropUserDataCnt;
}

}  // namespace

DataStatisticManager& DataStatisticManager::Instance() {
    static DataStatisticManager s_oMgr;
    return s_oMgr;
}

void DataStatisticManager::AddStatistic(Statistic_Type eKind, uint32_t ulPluginId,
                                        uint32_t ulFuncId, uint32_t ulNum, uint32_t ulSize,
                                        uint32_t ulRecCnt) {
    if (eKind >= STAT_KIND_CNT)
        return;
    tCounters& st = CountersFor(ulPluginId, ulFuncId);
    // These sums are unsigned and wrap at 2^32; nothing here saturates them.
    st.aulNum[eKind] += ulNum;
    st.aulSize[eKind] += ulSize;
    st.aulRec[eKind] += ulRecCnt;
}

// The ids come from the packages themselves, so a plugin (or anything that
// reaches a plugin socket) chooses them: only ids of the plugin range get a
// key, and only while there is room.
DataStatisticManager::tCounters& DataStatisticManager::CountersFor(uint32_t ulPluginId,
                                                                   uint32_t ulFuncId) {
    // An id outside the plugin range goes straight to the overflow key. So does a package that
    // names the overflow function id itself, which keeps it from creating a second key with that
    // function id.
    if (IsPlugInSlotId(ulPluginId) && ulFuncId != DATA_STAT_OVERFLOW_FUNC_ID) {
        auto it = m_mapCounters.find(Key(ulPluginId, ulFuncId));
        if (it != m_mapCounters.end())
            return it->second;
        // The overflow key is left out of the count, so there can be 299 real keys plus the
        // overflow key, which is exactly the 300 records the pending list keeps.
        const size_t ulOwnKeys = m_mapCounters.size() - m_mapCounters.count(OverflowKey());
        if (ulOwnKeys < MAX_DATA_STAT_KEYS)
            return NewCounters(ulPluginId, ulFuncId);
        // Only the first refused key in a period is logged. The flag is reset by a report and by
        // Clear.
        if (!m_bOverflowLogged) {
            m_bOverflowLogged = true;
            AGENT_LOG(WARN,
                      "data statistic keys full[%u]. plugin_id[%u] func_id[%u] and later "
                      "new keys count as %u-%u until the next report",
                      MAX_DATA_STAT_KEYS, ulPluginId, ulFuncId, PLUGIN_ID_1000_AGENT_BASE,
                      DATA_STAT_OVERFLOW_FUNC_ID);
        }
    }
    // The overflow key is created only when something first falls into it.
    auto it = m_mapCounters.find(OverflowKey());
    return it != m_mapCounters.end()
               ? it->second
               : NewCounters(PLUGIN_ID_1000_AGENT_BASE, DATA_STAT_OVERFLOW_FUNC_ID);
}

DataStatisticManager::tCounters& DataStatisticManager::NewCounters(uint32_t ulPluginId,
                                                                   uint32_t ulFuncId) {
    // operator[] inserts the key and the counters are zeroed, so calling this for a key that
    // already exists would reset it; both callers reach it only when the key is absent.
    tCounters& st = m_mapCounters[Key(ulPluginId, ulFuncId)];
    st = {};
    st.ulPluginId = ulPluginId;
    st.ulFuncId = ulFuncId;
    return st;
}

// When this returns false, the outputs are left untouched.
bool DataStatisticManager::Peek(uint32_t ulPluginId, uint32_t ulFuncId, Statistic_Type eKind,
                                uint32_t* pulNum, uint32_t* pulSize, uint32_t* pulRec) const {
    auto it = m_mapCounters.find(Key(ulPluginId, ulFuncId));
    if (it == m_mapCounters.end() || eKind >= STAT_KIND_CNT)
        return false;
    *pulNum = it->second.aulNum[eKind];
    *pulSize = it->second.aulSize[eKind];
    *pulRec = it->second.aulRec[eKind];
    return true;
}

void DataStatisticManager::Clear() {
    m_mapCounters.clear();
    m_bOverflowLogged = false;
    m_lstPending.clear();
    m_ulLastReport = 0;
    m_ulLastReportMono = 0;
    m_bStarted = false;
}

tOpLogAgentDataStatistic DataStatisticManager::BuildRecord(const tCounters& st,
                                                           uint32_t ulNow) const {
    tOpLogAgentDataStatistic stRec = {};
    stRec.ulLocalIp = ReportLocalIp();
    stRec.ulReporterKind = 2;
    stRec.plugin_id = st.ulPluginId;
    stRec.func_id = st.ulFuncId;
    stRec.recvNum = st.aulNum[STAT_RECV];
    // Sizes go out in KiB: 0 bytes gives 0, 1500 gives 1, 3000 gives 2.
    stRec.recvSize = BytesToKiB(st.aulSize[STAT_RECV]);
    stRec.ulBuildTime = ulNow;
    // The record spans from the previous report's agent time to now. The fields are still in host
    // order; SendDataStatistic swaps them.
    stRec.beginTime = m_ulLastReport;
    stRec.endTime = ulNow;
    stRec.ulConst3 = 3;
    stRec.shouldNum = st.aulNum[STAT_SHOULD_SEND];
    stRec.shouldSize = BytesToKiB(st.aulSize[STAT_SHOULD_SEND]);
    stRec.realNum = st.aulNum[STAT_REAL_SEND];
    stRec.realSize = BytesToKiB(st.aulSize[STAT_REAL_SEND]);
    stRec.resendNum = st.aulNum[STAT_RESEND];
    stRec.resendSize = BytesToKiB(st.aulSize[STAT_RESEND]);
    stRec.dropNum = st.aulNum[STAT_DROP];
    stRec.dropSize = BytesToKiB(st.aulSize[STAT_DROP]);
    stRec.ulRecCmdNum = st.aulRec[STAT_RECV];
    stRec.ulShouldSendCmdNum = st.aulRec[STAT_SHOULD_SEND];
    stRec.ulRealSendCmdNum = st.aulRec[STAT_REAL_SEND];
    stRec.ulResendCmdNum = st.aulRec[STAT_RESEND];
    stRec.ulDropCmdNum = st.aulRec[STAT_DROP];
    return stRec;
}

void DataStatisticManager::ReportDataStatistic() {
    // The cadence runs on the monotonic clock, so that no clock step holds
    // the reports back while the counters grow; the records carry the agent
    // clock.
    const uint32_t ulMono = LoopClockMonoSec();
    const uint32_t ulNow = g_ulSysTime;
    // The first call only sets both start times. Its difference is 0, so it never reports.
    if (!m_bStarted) {
        m_bStarted = true;
        m_ulLastReportMono = ulMono;
        m_ulLastReport = ulNow;
    }
    if (!m_lstPending.empty())
        SendDataStatistic(m_lstPending);
    // The unsigned difference stays correct across a wrap of the monotonic counter. Starting at
    // 100, a call at 159 returns and a call at 160 reports.
    if (ulMono - m_ulLastReportMono <= DATA_STAT_INTERVAL)
        return;

    RecordList lstBatch;
    // The counters are cleared even when sending fails. The unsent records then live on only in
    // the pending list.
    for (const auto& [ullKey, st] : m_mapCounters) lstBatch.push_back(BuildRecord(st, ulNow));
    m_mapCounters.clear();
    m_bOverflowLogged = false;
    SendDataStatistic(lstBatch);

    size_t ulCnt = m_lstPending.size() + lstBatch.size();
    // Only the newest records of this batch are trimmed; records already pending are kept. With
    // 250 pending and 80 left unsent, the last 30 are dropped and logged. With 300 pending, the
    // whole batch is dropped.
    while (ulCnt > MAX_PENDING_DATA_STAT && !lstBatch.empty()) {
        const tOpLogAgentDataStatistic& r = lstBatch.back();
        AGENT_LOG(ERR,
                  "Drop a data statistic. plugin_id:[%u] func_id:[%u] beginTime:[%u] "
                  "endTime:[%u] recvNum:[%u] recvSize:[%u] shouldNum:[%u] shouldSize:[%u] "
                  "realNum:[%u] realSize:[%u] resendNum:[%u] resendSize:[%u] dropNum:[%u] "
                  "dropSize:[%u] ulRecCmdNum[%u] ulDropCmdNum[%u] ulResendCmdNum[%u] "
                  "ulRealSendCmdNum[%u] ulShouldSendCmdNum[%u]",
                  r.plugin_id, r.func_id, r.beginTime, r.endTime, r.recvNum, r.recvSize,
                  r.shouldNum, r.shouldSize, r.realNum, r.realSize, r.resendNum, r.resendSize,
                  r.dropNum, r.dropSize, r.ulRecCmdNum, r.ulDropCmdNum, r.ulResendCmdNum,
                  r.ulRealSendCmdNum, r.ulShouldSendCmdNum);
        lstBatch.pop_back();
        --ulCnt;
    }
    m_lstPending.insert(m_lstPending.end(), lstBatch.begin(), lstBatch.end());
    // The period restarts even when records were dropped or not sent, so the next record begins
    // where this one ended.
    m_ulLastReportMono = ulMono;
    m_ulLastReport = ulNow;
}

void DataStatisticManager::SendDataStatistic(RecordList& lst) {
    // One request buffer for the whole process: 10 KiB is too much for the
    // stack of a loop callback that may run deep in a service.
    static tDPRpOpLogReq s_stReq;
    while (!lst.empty()) {
        // Clearing the buffer for each request keeps bytes of a previous, fuller request out of
        // this one.
        memset(&s_stReq, 0, sizeof(s_stReq));
        s_stReq.ulAgentId = ReportAgentId();
        s_stReq.ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
        s_stReq.ulTblId = DATA_STAT_TBL_ID;
        uint32_t ulCnt = 0;
        // 111 records take 10212 bytes, which fits in the 10240-byte content, so usContentLen
        // never overflows its 16 bits.
        for (auto it = lst.begin(); it != lst.end() && ulCnt < MAX_DATA_STAT_PER_REQ; ++it) {
            uint32_t aulWords[sizeof(tOpLogAgentDataStatistic) / 4];
            // The record is copied into words and each word is written big-endian at its slot.
            memcpy(aulWords, &*it, sizeof(aulWords));
            auto* pucDst = reinterpret_cast<uint8_t*>(s_stReq.stData.acContent) +
                           ulCnt * sizeof(tOpLogAgentDataStatistic);
            for (size_t i = 0; i < sizeof(aulWords) / 4; ++i) PutBe32(pucDst + 4 * i, aulWords[i]);
            ++ulCnt;
        }
        // ulDataSeq carries the number of records in this request.
        s_stReq.stData.ulDataSeq = ulCnt;
        s_stReq.stData.usContentLen =
            static_cast<uint16_t>(ulCnt * sizeof(tOpLogAgentDataStatistic));
        // When a request is refused, its records stay at the front of the list for the next call.
        // Requests that went out earlier in this loop have already been removed.
        if (!SendReport(CMD_DP_DPT_OP_LOG_REQ, &s_stReq, DATA_STAT_FUNC_ID)) {
            AGENT_LOG(DBG, "DirectSendReq call failed");
            return;
        }
        AGENT_LOG(DBG, "Send data statistic success. count:[%u]", ulCnt);
        for (uint32_t i = 0; i < ulCnt; ++i) {
            const tOpLogAgentDataStatistic& r = lst.front();
            AGENT_LOG(INFO,
                      "Send a data statistic. plugin_id:[%u] func_id:[%u] beginTime:[%u] "
                      "endTime:[%u] recvNum:[%u] recvSize:[%u] shouldNum:[%u] shouldSize:[%u] "
                      "realNum:[%u] realSize:[%u] resendNum:[%u] resendSize:[%u] dropNum:[%u] "
                      "dropSize:[%u]",
                      r.plugin_id, r.func_id, r.beginTime, r.endTime, r.recvNum, r.recvSize,
                      r.shouldNum, r.shouldSize, r.realNum, r.realSize, r.resendNum, r.resendSize,
                      r.dropNum, r.dropSize);
            lst.pop_front();
        }
    }
}

void StatisticData(uint32_t ulKind, int iAddrName, const char* pPkg, int iPkgLen) {
    // A null package or a negative length is not counted.
    if (pPkg == nullptr || iPkgLen < 0)
        return;
    const size_t ulLen = static_cast<size_t>(iPkgLen);
    if (iAddrName == ADDR_V5_PLUGIN || iAddrName == ADDR_V5_NOT_PLUGIN) {
        // Packages shorter than a V5 head, or whose command is not plugin data, are not counted.
        if (ulLen < sizeof(tTulipHead) || !IsV5StatCmd(Be32At(pPkg + V5_CMD_OFF)))
            return;
        // In the echo bytes, bytes 0–1 hold the sequence number and bytes 2–3 the sysid, both
        // little-endian.
        const uint32_t ulSysId = Le16At(pPkg + V5_ECHO_OFF + 2);
        const uint32_t ulNum = Le16At(pPkg + V5_ECHO_OFF);
        const uint32_t ulFuncId = ulSysId == 0 ? FUNC_ID_NO_SYSID : ulSysId + SYSID_FUNC_BASE;
        Record(ulKind, Be32At(pPkg + V5_PLUGIN_OFF), ulSysId, ulFuncId, ulNum, ulLen);
    } else if (iAddrName == ADDR_OLD_PLUGIN) {
        // The old head's type is big-endian; the package must hold a whole old head before any
        // field is read.
        if (ulLen < sizeof(tOldPlugInHead) || !IsOldStatType(Be16At(pPkg + OLD_TYPE_OFF)))
            return;
        uint32_t ulNum;  // as it lies in memory, never converted
        memcpy(&ulNum, pPkg + OLD_NUM_OFF, sizeof(ulNum));
        // The plugin id is the first four bytes, big-endian, and the sysid is 0 for old heads.
        Record(ulKind, Be32At(pPkg), 0, Be16At(pPkg + OLD_FUNC_OFF), ulNum, ulLen);
    }
}

void StatisticData(uint32_t ulKind, const char* pHostPkg, const uint32_t* pulSize) {
    if (pHostPkg == nullptr)
        return;
    tTulipHead stHead;
    // The head is copied into a local so that its fields can be read at any alignment of pHostPkg.
    memcpy(&stHead, pHostPkg, sizeof(stHead));
    const uint8_t ucFuncId = TulipGetFuncId(stHead);
    AGENT_LOG(TRACE, "record data old uiFuncID: %u", ucFuncId);
    const char* pEcho = pHostPkg + V5_ECHO_OFF;
    const uint32_t ulSysId = Le16At(pEcho + 2);
    // Unlike the wire path, a zero sysid here takes the head's own function id instead of the
    // fixed 255.
    const uint32_t ulFuncId = ulSysId == 0 ? ucFuncId : ulSysId + SYSID_FUNC_BASE;
    const uint32_t ulPkgLen = stHead.ulLength;  // packed: read by value
    const uint32_t ulPluginId = stHead.stTulipHead_V0.ulPluginId;
    // The size is *pulSize when it is given, and otherwise the length stored in the head.
    Record(ulKind, ulPluginId, ulSysId, ulFuncId, Le16At(pEcho),
           pulSize != nullptr ? *pulSize : ulPkgLen);
}
