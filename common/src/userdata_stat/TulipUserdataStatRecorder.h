// Hourly user-data statistics: per {agent id, plugin id, function or table
// id}, how many user-data and operation-log packages arrived from plugins and
// how many content bytes they carried. Serialised into operation-log requests
// of data type 697, at most 256 units of 40 bytes each.
//
// Costs: AddStat is one ordered-map lookup (O(log n)), an insertion the first
// time a key is seen. Single-threaded.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "util/tulip_records.h"

constexpr uint32_t MAX_STAT_UNIT_PER_OPLOGPKG = 256;
constexpr uint32_t USER_DATA_STAT_TBL_ID = 697;
constexpr uint32_t USER_DATA_STAT_UNIT_LEN = 40;

#pragma pack(push, 1)
struct tUserDataStatKey {
    uint32_t ulAgentId;
    uint32_t ulPluginId;
    uint16_t usFuncId;
};
#pragma pack(pop)
static_assert(sizeof(tUserDataStatKey) == 10, "the key is 10 packed bytes");

struct tUserDataStatValue {
    uint32_t ulCnt;
    uint32_t ulBytes;
};

// Ten 32-bit words; host order until Send converts them.
struct tUserDataStatUnit {
    uint32_t aulWord[10];
};
static_assert(sizeof(tUserDataStatUnit) == USER_DATA_STAT_UNIT_LEN, "unit is 40 bytes");

// Byte-wise order of the key as it lies in memory: it decides the unit order.
struct tUserDataStatKeyLess {
    bool operator()(const tUserDataStatKey& a, const tUserDataStatKey& b) const {
        return memcmp(&a, &b, sizeof(a)) < 0;
    }
};

class TulipUserdataStatRecorder {
public:
    using StatMap = std::map<tUserDataStatKey, tUserDataStatValue, tUserDataStatKeyLess>;

    TulipUserdataStatRecorder();

    void SetReporter(uint32_t ulAddr, uint32_t ulKind) {
        m_ulReporterAddr = ulAddr;
        m_ulReporterKind = ulKind;
    }
    void AddStat(uint32_t ulAgentId, uint32_t ulPluginId, uint16_t usFuncId, uint32_t ulCnt,
                 uint32_t ulBytes);
    // True once per hour boundary (multiples of 3600 s since the epoch).
    bool IsTimeToSerialize(uint32_t ulNow);
    // Empties vReq and fills it with the requests of the whole map, 256 units
    // each; the last chunk stamps *ptNow (the system clock when null).
    bool SerializeToOpLogReqList(std::vector<tDPRpOpLogReq>& vReq, const time_t* ptNow = nullptr);
    bool doSerializeToOpLogReq(StatMap::const_iterator itFirst, StatMap::const_iterator itEnd,
                               tDPRpOpLogReq* pstReq, const time_t* ptNow = nullptr);
    void Reset(const time_t* ptNow = nullptr);

    const StatMap& Map() const { return m_statMap; }
    uint32_t PeriodStart() const { return m_ulPeriodStart; }

private:
    StatMap m_statMap;
    uint32_t m_ulReporterAddr = 0;
    uint32_t m_ulReporterKind = 0;
    uint32_t m_ulPeriodStart = 0;
    uint32_t m_ulLastHour = 0;
    bool m_bHourKnown = false;
};

extern TulipUserdataStatRecorder aUserDataOpRecorder;

// Monitor attribute counting user-data packages of plugin ids above 1015.
constexpr int USER_DATA_HIGH_PLUGIN_ATTR = 618338;
