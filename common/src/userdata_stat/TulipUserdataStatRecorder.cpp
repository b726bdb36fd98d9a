/*
 * Aggregates per-key user-data counters and turns them into operation-log requests. AddStat sums
 * counts and bytes into an ordered map keyed by agent, plugin and function id. IsTimeToSerialize
 * reports each newly crossed hour boundary. SerializeToOpLogReqList then splits the map into
 * chunks of up to 256 units, and doSerializeToOpLogReq packs each chunk. Reset starts a new period
 * and makes the next hour check start again from the new period start.
 */
#include "TulipUserdataStatRecorder.h"

#include "agent_framework/appframe/agent_log.h"
#include "agent_framework/appframe/mnt_attr.h"

TulipUserdataStatRecorder aUserDataOpRecorder;

namespace {

constexpr uint32_t HOUR_SECS = 3600;
constexpr uint32_t HIGH_PLUGIN_ID = 1015;

// A time_t is truncated to 32 bits here.
uint32_t NowOr(const time_t* ptNow) {
    return static_cast<uint32_t>(ptNow != nullptr ? *ptNow : time(nullptr));
}

}  // namespace

TulipUserdataStatRecorder::TulipUserdataStatRecorder() {
    Reset();
}

void TulipUserdataStatRecorder::AddStat(uint32_t ulAgentId, uint32_t ulPluginId, uint16_t usFuncId,
                                        uint32_t ulCnt, uint32_t ulBytes) {
    // Counted on each call, including repeats for the same key.
    if (ulPluginId > HIGH_PLUGIN_ID)
        SEC::AttrAdd(USER_DATA_HIGH_PLUGIN_ATTR, 1);
    tUserDataStatKey stKey;
    // The comparator memcmps the whole key, so every byte is zeroed before the fields are set.
    memset(&stKey, 0, sizeof(stKey));
    stKey.ulAgentId = ulAgentId;
    stKey.ulPluginId = ulPluginId;
    stKey.usFuncId = usFuncId;
    // operator[] inserts a zero value the first time a key appears.
    tUserDataStatValue& stVal = m_statMap[stKey];
    stVal.ulCnt += ulCnt;
    stVal.ulBytes += ulBytes;
}

bool TulipUserdataStatRecorder::IsTimeToSerialize(uint32_t ulNow) {
    if (!m_bHourKnown) {
        m_bHourKnown = true;
        // The first check after a reset floors the period start to its hour. A start of 7300 gives
        // 7200.
        m_ulLastHour = m_ulPeriodStart - m_ulPeriodStart % HOUR_SECS;
    }
    // Unsigned: before the first hour of the epoch nothing is due.
    if (ulNow < HOUR_SECS - 1 || m_ulLastHour >= ulNow - (HOUR_SECS - 1))
        return false;
    m_ulLastHour = ulNow - ulNow % HOUR_SECS;
    return true;
}

bool TulipUserdataStatRecorder::doSerializeToOpLogReq(StatMap::const_iterator itFirst,
                                                      StatMap::const_iterator itEnd,
                                                      tDPRpOpLogReq* pstReq, const time_t* ptNow) {
    memset(pstReq, 0, sizeof(*pstReq));
    const uint32_t ulNow = NowOr(ptNow);
    uint32_t ulTotalStatUnitNum = 0;
    for (auto it = itFirst; it != itEnd; ++it) {
        // A range longer than 256 units fails rather than writing past the content buffer.
        if (ulTotalStatUnitNum >= MAX_STAT_UNIT_PER_OPLOGPKG) {
            SEC::LogAssertFailed(__FILE_NAME__, __LINE__, __func__,
                                 "ulTotalStatUnitNum <= MAX_STAT_UNIT_PER_OPLOGPKG");
            return false;
        }
        // Words in order: reporter address, kind, agent, plugin, function id widened to 32 bits,
        // count, bytes, now, period start, and now again.
        const tUserDataStatUnit stUnit = {{m_ulReporterAddr, m_ulReporterKind, it->first.ulAgentId,
                                           it->first.ulPluginId, it->first.usFuncId,
                                           it->second.ulCnt, it->second.ulBytes, ulNow,
                                           m_ulPeriodStart, ulNow}};
        memcpy(pstReq->stData.acContent + USER_DATA_STAT_UNIT_LEN * ulTotalStatUnitNum, &stUnit,
               sizeof(stUnit));
        ++ulTotalStatUnitNum;
    }
    pstReq->ulTblId = USER_DATA_STAT_TBL_ID;
    pstReq->stData.ulDataSeq = ulTotalStatUnitNum;
    // At most 256 × 40 = 10240 bytes, which fits the 16-bit length.
    pstReq->stData.usContentLen =
        static_cast<uint16_t>(USER_DATA_STAT_UNIT_LEN * ulTotalStatUnitNum);
    return true;
}

bool TulipUserdataStatRecorder::SerializeToOpLogReqList(std::vector<tDPRpOpLogReq>& vReq,
                                                        const time_t* ptNow) {
    vReq.clear();
    const size_t ulCnt = m_statMap.size();
    if (ulCnt == 0)
        return true;
    // Rounds up. With 600 entries, three requests hold 256, 256 and 88 units.
    vReq.reserve((ulCnt + MAX_STAT_UNIT_PER_OPLOGPKG - 1) / MAX_STAT_UNIT_PER_OPLOGPKG);
    auto itCur = m_statMap.cbegin();
    size_t ulLeft = ulCnt;
    while (ulLeft > 0) {
        const bool bLast = ulLeft <= MAX_STAT_UNIT_PER_OPLOGPKG;
        auto itEnd = bLast ? m_statMap.cend() : std::next(itCur, MAX_STAT_UNIT_PER_OPLOGPKG);
        tDPRpOpLogReq& stOptLogReq = vReq.emplace_back();
        // Only the last chunk gets the caller's time. Earlier chunks pass null and read the system
        // clock.
        if (!doSerializeToOpLogReq(itCur, itEnd, &stOptLogReq, bLast ? ptNow : nullptr)) {
            SEC::LogAssertFailed(
                __FILE_NAME__, __LINE__, __func__,
                bLast ? "doSerializeToOpLogReq( curIter, m_statMap.end(), &stOptLogReq, ptNow )"
                      : "doSerializeToOpLogReq( curIter, endIter, &stOptLogReq )");
            // On failure the partly built request is dropped, but requests from earlier chunks
            // stay in vReq.
            vReq.pop_back();
            return false;
        }
        if (stOptLogReq.stData.ulDataSeq == 0)
            vReq.pop_back();
        // The last pass subtracts everything left, so the loop ends even when the final chunk is
        // short.
        ulLeft -= bLast ? ulLeft : MAX_STAT_UNIT_PER_OPLOGPKG;
        itCur = itEnd;
    }
    return true;
}

// The hour boundary is taken again from the new period start on the next
// check; after an hourly roll that is the boundary just noticed.
void TulipUserdataStatRecorder::Reset(const time_t* ptNow) {
    // The period start is the time stamped into every unit until the next reset.
    m_ulPeriodStart = NowOr(ptNow);
    m_statMap.clear();
    m_bHourKnown = false;
}
