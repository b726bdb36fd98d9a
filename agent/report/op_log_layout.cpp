/*
 * Describes, for each data type the agent sends about itself, which bytes of a record carry which
 * named field. FindOpLogLayout can then answer a table id with the record length and field list.
 * Tables for records that have a C structure are built from offsetof and sizeof of its members, so
 * they follow that structure; the user-data unit and the plugin start record are written out by
 * hand. The status table combines twelve fixed entries with one entry per monitor counter. Those
 * entries are generated from the same SA_MONITOR_COUNTERS list and checked at compile time to end
 * exactly at the MAC text.
 */
#include "op_log_layout.h"

#include <array>

#include "userdata_stat/TulipUserdataStatRecorder.h"
#include "data_statistic.h"
#include "agent/monitor_counters.h"
#include "op_log_records.h"

namespace {

// Yields a field named by the member's own spelling, at its offset and with its width, marked as
// an integer.
#define SA_OPLOG_MEMBER(T, m)                                            \
    tOpLogField {                                                        \
#m, static_cast < uint32_t>(offsetof(T, m)), sizeof(T::m), false \
    }

const tOpLogField g_astStart[] = {
    SA_OPLOG_MEMBER(tAgentStartInfo, ulAgentId),
    SA_OPLOG_MEMBER(tAgentStartInfo, ulTime),
    SA_OPLOG_MEMBER(tAgentStartInfo, ulPluginId),
    SA_OPLOG_MEMBER(tAgentStartInfo, ucType),
    SA_OPLOG_MEMBER(tAgentStartInfo, ulVersion),
    SA_OPLOG_MEMBER(tAgentStartInfo, ulAgentLastQuitRsn),
};

const tOpLogField g_astResOver[] = {
    SA_OPLOG_MEMBER(tPlugInResOverInfo, ulAgentId),
    SA_OPLOG_MEMBER(tPlugInResOverInfo, ulTime),
    SA_OPLOG_MEMBER(tPlugInResOverInfo, ulPluginId),
    SA_OPLOG_MEMBER(tPlugInResOverInfo, ucCpuOver),
    SA_OPLOG_MEMBER(tPlugInResOverInfo, ucMemOver),
    SA_OPLOG_MEMBER(tPlugInResOverInfo, ulCpuTicksPerSec),
    SA_OPLOG_MEMBER(tPlugInResOverInfo, ulRssKb),
    SA_OPLOG_MEMBER(tPlugInResOverInfo, ucReason),
};

// Same as SA_OPLOG_MEMBER but marks the field as NUL-padded text.
#define SA_OPLOG_TEXT(T, m)                                             \
    tOpLogField {                                                       \
#m, static_cast < uint32_t>(offsetof(T, m)), sizeof(T::m), true \
    }

const tOpLogField g_astTaskResult[] = {
    SA_OPLOG_MEMBER(tTaskResultInfo, ulAgentId),  SA_OPLOG_MEMBER(tTaskResultInfo, ullTaskId),
    SA_OPLOG_MEMBER(tTaskResultInfo, ulPluginId), SA_OPLOG_MEMBER(tTaskResultInfo, ucStatus),
    SA_OPLOG_MEMBER(tTaskResultInfo, ulRet),      SA_OPLOG_MEMBER(tTaskResultInfo, ulStartTime),
    SA_OPLOG_MEMBER(tTaskResultInfo, ulEndTime),  SA_OPLOG_TEXT(tTaskResultInfo, szErrMsg),
    SA_OPLOG_TEXT(tTaskResultInfo, szLocalIp),    SA_OPLOG_TEXT(tTaskResultInfo, szDesc),
};

// The trailing comma inside the macro lets the expansions follow each other with no separators in
// the list.
#define SA_OPLOG_STAT(m) SA_OPLOG_MEMBER(tOpLogAgentDataStatistic, m),
const tOpLogField g_astDataStat[] = {
    SA_OPLOG_STAT(ulLocalIp) SA_OPLOG_STAT(ulReporterKind) SA_OPLOG_STAT(plugin_id)
        SA_OPLOG_STAT(func_id) SA_OPLOG_STAT(recvNum) SA_OPLOG_STAT(recvSize)
            SA_OPLOG_STAT(ulBuildTime) SA_OPLOG_STAT(beginTime) SA_OPLOG_STAT(endTime)
                SA_OPLOG_STAT(ulConst3) SA_OPLOG_STAT(shouldNum) SA_OPLOG_STAT(shouldSize)
                    SA_OPLOG_STAT(realNum) SA_OPLOG_STAT(realSize) SA_OPLOG_STAT(resendNum)
                        SA_OPLOG_STAT(resendSize) SA_OPLOG_STAT(dropNum) SA_OPLOG_STAT(dropSize)
                            SA_OPLOG_STAT(ulRecCmdNum) SA_OPLOG_STAT(ulShouldSendCmdNum)
                                SA_OPLOG_STAT(ulRealSendCmdNum) SA_OPLOG_STAT(ulResendCmdNum)
                                    SA_OPLOG_STAT(ulDropCmdNum)};
#undef SA_OPLOG_STAT

// The ten words of a user-data statistic unit.
const tOpLogField g_astUserData[] = {
    {"ulReporterIp", 0, 4, false}, {"ulReporterKind", 4, 4, false}, {"ulAgentId", 8, 4, false},
    {"ulPluginId", 12, 4, false},  {"ulFuncId", 16, 4, false},      {"ulCnt", 20, 4, false},
    {"ulBytes", 24, 4, false},     {"ulSendTime", 28, 4, false},    {"ulPeriodStart", 32, 4, false},
    {"ulPeriodEnd", 36, 4, false},
};

// The plugin start record: 8 zero bytes, then four words.
const tOpLogField g_astPluginStart[] = {
    {"ulOldAgentId", 8, 4, false},
    {"ulFirstStartTime", 12, 4, false},
    {"ulPluginId", 16, 4, false},
    {"ulStartTime", 20, 4, false},
};
// These two values are given directly because the record has no structure. Its 24 bytes are 8 zero
// bytes plus four words, the last one at offset 20.
constexpr uint32_t PLUGIN_START_INFO_TBL_ID = 19155;
constexpr uint32_t PLUGIN_START_INFO_LEN = 24;

// The status record: the fixed head, the monitor counters under their names,
// the MAC text and the boot time.
#define SA_OPLOG_COUNTER(name, inSummary, inStatus) +1
// Each counter in the list expands to "+1", so the sum is the counter count. The static_assert
// pins it: (ST_MAC - ST_COUNTERS) / 4 = (164 - 48) / 4 = 29.
constexpr size_t kCounterCnt = 0 SA_MONITOR_COUNTERS(SA_OPLOG_COUNTER);
#undef SA_OPLOG_COUNTER
static_assert(ST_COUNTERS + 4 * kCounterCnt == ST_MAC, "the counters fill the status record");

using StatusFields = std::array<tOpLogField, 12 + kCounterCnt>;
// After the twelve fixed entries, each counter gets the next slot and an offset 4 bytes past the
// previous one, starting at ST_COUNTERS. The array size 12 + kCounterCnt therefore fits exactly.
StatusFields MakeStatusFields() {
    StatusFields a{{
        {"ulAgentId", ST_AGENT_ID, 4, false},
        {"ulNow", ST_NOW, 4, false},
        {"ulStartTime", ST_START, 4, false},
        {"ulProcStatus", ST_PROC, 4, false},
        {"ulConnIp", ST_CONN_IP, 4, false},
        {"ulLocalIp", ST_LOCAL_IP, 4, false},
        {"ulCnfPluginBits", ST_CNF_BITS, 4, false},
        {"ulRunPluginBits", ST_RUN_BITS, 4, false},
        {"ullSchedTriggered", ST_SCHED_TRIG, 8, false},
        {"ullSchedReceived", ST_SCHED_RECV, 8, false},
        {"sMac", ST_MAC, MAC_TEXT_LEN, true},
        {"ulBootTime", ST_BOOT, 4, false},
    }};
    size_t i = 12;
    uint32_t ulOff = ST_COUNTERS;
#define SA_OPLOG_COUNTER(name, inSummary, inStatus) \
    a[i++] = {#name, ulOff, 4, false};              \
    ulOff += 4;
    SA_MONITOR_COUNTERS(SA_OPLOG_COUNTER)
#undef SA_OPLOG_COUNTER
    return a;
}
// The array is built during static initialisation, but its address is fixed, so g_astLayouts can
// hold its data() pointer.
const StatusFields g_astStatus = MakeStatusFields();

// The field count N is deduced from the array's size, so it cannot drift from the table.
template <size_t N>
constexpr tOpLogLayout Layout(uint32_t ulTblId, uint32_t ulRecLen, const tOpLogField (&ast)[N]) {
    return {ulTblId, ulRecLen, ast, N};
}

// The status entry is written out in full because g_astStatus is a std::array, not a plain array
// that Layout accepts.
const tOpLogLayout g_astLayouts[] = {
    {OPLOG_TBL_AGENT_STATUS, AGENT_STATUS_INFO_LEN, g_astStatus.data(), g_astStatus.size()},
    Layout(OPLOG_TBL_AGENT_START, sizeof(tAgentStartInfo), g_astStart),
    Layout(OPLOG_TBL_TASK_RESULT, sizeof(tTaskResultInfo), g_astTaskResult),
    Layout(OPLOG_TBL_PLUGIN_RES_OVER, sizeof(tPlugInResOverInfo), g_astResOver),
    Layout(DATA_STAT_TBL_ID, sizeof(tOpLogAgentDataStatistic), g_astDataStat),
    Layout(USER_DATA_STAT_TBL_ID, USER_DATA_STAT_UNIT_LEN, g_astUserData),
    Layout(PLUGIN_START_INFO_TBL_ID, PLUGIN_START_INFO_LEN, g_astPluginStart),
};

}  // namespace

// Linear search returning the first entry with a matching id; an unknown id gives nullptr.
const tOpLogLayout* FindOpLogLayout(uint32_t ulTblId) {
    for (const tOpLogLayout& st : g_astLayouts)
        if (st.ulTblId == ulTblId)
            return &st;
    return nullptr;
}
