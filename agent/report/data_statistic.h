// Data-flow statistics: per plugin and function, how many data packages (and
// KiB, and records) arrived from plugins, were due to be sent, were sent,
// were resent from the data cache and were dropped. Reported once a minute as
// operation-log records of data type 1504 (function-id byte 211).
//
// Costs: AddStatistic is one hash lookup on an integer key and no allocation
// once the key exists. A report builds one record per key; at most 300
// records wait for the link, the newest beyond that are dropped and logged.
//
// Bound: the counters hold at most MAX_DATA_STAT_KEYS keys between two
// reports, whatever plugins send and however long the link stays down. An
// event that finds no room, or names an id outside the plugin range
// (1000..1031), is counted under the one overflow key {1000,
// DATA_STAT_OVERFLOW_FUNC_ID} instead, so the totals still add up and the
// overflow shows in the data-flow record; a whole batch (keys plus the
// overflow key) is at most the 300 records the pending list keeps.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <unordered_map>

#include "base/hook.h"
#include "base/tulip_ids.h"

enum Statistic_Type : uint32_t {
    STAT_RECV = 0,
    STAT_SHOULD_SEND = 1,
    STAT_REAL_SEND = 2,
    STAT_RESEND = 3,
    STAT_DROP = 4,
    STAT_KIND_CNT = 5,
};

constexpr uint32_t DATA_STAT_TBL_ID = 1504;
constexpr uint8_t DATA_STAT_FUNC_ID = 211;
constexpr uint32_t MAX_PENDING_DATA_STAT = 300;
constexpr uint32_t DATA_STAT_INTERVAL = 59;  // seconds; a larger step reports
// Function ids of real keys are at most 65535 + 1000; this one is never one.
constexpr uint32_t DATA_STAT_OVERFLOW_FUNC_ID = 0xFFFFFFFFu;
constexpr uint32_t MAX_DATA_STAT_KEYS = MAX_PENDING_DATA_STAT - 1;  // room for the overflow key

// 23 words, host order in memory, big-endian on the wire (92 bytes).
struct tOpLogAgentDataStatistic {
    uint32_t ulLocalIp;
    uint32_t ulReporterKind;  // 2
    uint32_t plugin_id;
    uint32_t func_id;
    uint32_t recvNum;
    uint32_t recvSize;
    uint32_t ulBuildTime;
    uint32_t beginTime;
    uint32_t endTime;
    uint32_t ulConst3;  // 3
    uint32_t shouldNum;
    uint32_t shouldSize;
    uint32_t realNum;
    uint32_t realSize;
    uint32_t resendNum;
    uint32_t resendSize;
    uint32_t dropNum;
    uint32_t dropSize;
    uint32_t ulRecCmdNum;
    uint32_t ulShouldSendCmdNum;
    uint32_t ulRealSendCmdNum;
    uint32_t ulResendCmdNum;
    uint32_t ulDropCmdNum;
};
static_assert(sizeof(tOpLogAgentDataStatistic) == 92, "data-flow record is 92 bytes");

// Bytes to KiB: rounded down, but 1 for any non-zero count below 1024.
inline uint32_t BytesToKiB(uint32_t ulBytes) {
    return ulBytes != 0 && ulBytes < 1024 ? 1 : ulBytes / 1024;
}

class DataStatisticManager {
public:
    using RecordList = std::deque<tOpLogAgentDataStatistic>;

    static DataStatisticManager& Instance();

    void AddStatistic(Statistic_Type eKind, uint32_t ulPluginId, uint32_t ulFuncId, uint32_t ulNum,
                      uint32_t ulSize, uint32_t ulRecCnt);
    void ReportDataStatistic();
    // Sends records from the front of the list in requests of at most 111,
    // removing those sent; stops at the first refused request.
    static void SendDataStatistic(RecordList& lst);

    const RecordList& Pending() const { return m_lstPending; }
    size_t KeyCount() const { return m_mapCounters.size(); }
    // Counters of one key, for the tests: {num, bytes, records} of a kind.
    bool Peek(uint32_t ulPluginId, uint32_t ulFuncId, Statistic_Type eKind, uint32_t* pulNum,
              uint32_t* pulSize, uint32_t* pulRec) const;
    // Forgets everything (counters, pending records, report time).
    void Clear();

private:
    struct tCounters {
        uint32_t ulPluginId;
        uint32_t ulFuncId;
        uint32_t aulNum[STAT_KIND_CNT];
        uint32_t aulSize[STAT_KIND_CNT];
        uint32_t aulRec[STAT_KIND_CNT];
    };
    static uint64_t Key(uint32_t ulPluginId, uint32_t ulFuncId) {
        return (static_cast<uint64_t>(ulPluginId) << 32) | ulFuncId;
    }
    static uint64_t OverflowKey() {
        return Key(PLUGIN_ID_1000_AGENT_BASE, DATA_STAT_OVERFLOW_FUNC_ID);
    }
    tOpLogAgentDataStatistic BuildRecord(const tCounters& st, uint32_t ulNow) const;
    // The key's counters, created when there is room; else the overflow key.
    tCounters& CountersFor(uint32_t ulPluginId, uint32_t ulFuncId);
    tCounters& NewCounters(uint32_t ulPluginId, uint32_t ulFuncId);

    std::unordered_map<uint64_t, tCounters> m_mapCounters;
    RecordList m_lstPending;
    uint32_t m_ulLastReport = 0;      // agent clock: the next records' begin time
    uint32_t m_ulLastReportMono = 0;  // monotonic seconds: the cadence
    bool m_bStarted = false;
    bool m_bOverflowLogged = false;  // one WARN line per report period
};

// Records a package as it arrived on a plugin socket (raw wire bytes).
void StatisticData(uint32_t ulKind, int iAddrName, const char* pPkg, int iPkgLen);
// Records a host-form V5 packet; pulSize gives the byte count, null its
// ulLength.
void StatisticData(uint32_t ulKind, const char* pHostPkg, const uint32_t* pulSize);
