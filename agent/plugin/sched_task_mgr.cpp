/*
 * Keeps the table of scheduled old-protocol plugin tasks and an index from (plugin, function) to
 * table position. Init rebuilds both from the remote list and gives each item a random phase
 * within its interval. SchedulePlugInTask, at most once per PASS_INTERVAL, sends a trigger to each
 * due item of a normal old-protocol plugin. RecDataRpt counts data reports against the matching
 * item and marks its bit.
 */
#include "sched_task_mgr.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "base/hook.h"
#include "agent/conn/conn_deps.h"
#include "plugin_mgr.h"

namespace {

constexpr uint16_t kOldTypeTrigger = 4;

// (plugin id, 16-bit function id) -> item position; the first item wins.
std::map<uint64_t, uint32_t> s_mapIndex;
// Replaceable random source, wrapping rand() by default.
CHook<uint32_t()> s_pfnRand{[] { return static_cast<uint32_t>(rand()); }};

// The plugin id is shifted past the 16-bit function id, so each pair has its own key; plugin 1001
// with function 3 gives 1001 * 65536 + 3.
uint64_t Key(uint32_t ulPluginId, uint16_t usFuncId) {
    return uint64_t{ulPluginId} << 16 | usFuncId;
}

uint32_t AbsDiff(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

// Positions above 63 set no bit: such items are still scheduled and counted but never appear in
// the bit sets.
void SetBit(uint64_t& ullSet, uint32_t ulIdx) {
    if (ulIdx <= 63)
        ullSet |= uint64_t{1} << ulIdx;
}

// A content-less old head: plugin, type 4, function id; the rest zero.
void BuildTrigger(uint32_t ulPluginId, uint16_t usFuncId, uint8_t (&aucOut)[32]) {
    memset(aucOut, 0, sizeof(aucOut));
    // Each field is written big-endian at its tOldPlugInHead offset.
    const uint32_t ulId = htobe32(ulPluginId);
    const uint16_t usType = htobe16(kOldTypeTrigger);
    const uint16_t usFunc = htobe16(usFuncId);
    memcpy(aucOut + offsetof(tOldPlugInHead, ulPluginId), &ulId, 4);
    memcpy(aucOut + offsetof(tOldPlugInHead, usType), &usType, 2);
    memcpy(aucOut + offsetof(tOldPlugInHead, usFuncId), &usFunc, 2);
}

}  // namespace

void CSchedTaskMgr::SetRand(uint32_t (*pfnRand)()) {
    s_pfnRand = pfnRand;
}

// An oversized list is rejected before anything is touched, so the old table survives. Otherwise
// the table, the index and both bit sets are cleared. Items whose plugin id is outside
// PLUGIN_ID_1000_AGENT_BASE..PLUGIN_LAST_ID are skipped and take no position.
uint32_t CSchedTaskMgr::Init(const stDataTypeList& stList) {
    AGENT_LOG(INFO, "call Init. stSchedTask.usItemCnt[%u]", stList.usItemCnt);
    if (stList.usItemCnt > MAX_SCHED_ITEM_CNT) {
        AGENT_LOG(ERR, "stSchedTask.usItemCnt[%u] exceed.", stList.usItemCnt);
        return AG_RT_INTERNAL_ERR;
    }
    tSchedTable& stTable = g_StatusMgr.stSchedTable;
    memset(&stTable, 0, sizeof(stTable));
    s_mapIndex.clear();
    g_StatusMgr.ullSchedTriggered = g_StatusMgr.ullSchedReceived = 0;
    for (uint32_t i = 0; i < stList.usItemCnt; ++i) {
        const tDataTypeCnf& stIn = stList.astItem[i];
        if (stIn.ulValue1 < PLUGIN_ID_1000_AGENT_BASE || stIn.ulValue1 > PLUGIN_LAST_ID) {
            AGENT_LOG(ERR, "unvalid plugin_id[%u].", stIn.ulValue1);
            continue;
        }
        const uint32_t ulPos = stTable.usItemCnt++;
        tSchedItem& stItem = stTable.astItem[ulPos];
        stItem.ulPlugInId = stIn.ulValue1;
        stItem.usFuncId = static_cast<uint16_t>(stIn.ulValue2);
        stItem.ulInterval = stIn.ulValue3;
        // The random phase spreads out the first triggers. With an interval of 300 and rand 1234,
        // the last time is set 134 seconds back, so the first trigger comes 166 seconds later. An
        // interval of zero keeps time zero and is due on every pass.
        if (stItem.ulInterval != 0) {
            const uint32_t ulRand = s_pfnRand();
            stItem.ulLastSchedTime = g_ulSysTime - ulRand % stItem.ulInterval;
        }
        // emplace keeps an existing key, so duplicates index to the first item.
        s_mapIndex.emplace(Key(stItem.ulPlugInId, stItem.usFuncId), ulPos);
    }
    return AG_RT_OK;
}

void CSchedTaskMgr::SchedulePlugInTask() {
    if (g_StatusMgr.ulProcStatus != PROC_STU_NORMAL) {
        AGENT_LOG(DBG, "ulProcStatus[%u] abnormal.", g_StatusMgr.ulProcStatus);
        return;
    }
    tSchedTable& stTable = g_StatusMgr.stSchedTable;
    const uint32_t ulNow = g_ulSysTime;
    // The wall-clock distance is taken either way, so a backward step of more than PASS_INTERVAL
    // also opens a pass.
    if (AbsDiff(ulNow, stTable.ulLastPassTime) < PASS_INTERVAL)
        return;
    for (uint32_t i = 0; i < stTable.usItemCnt; ++i) {
        tSchedItem& stItem = stTable.astItem[i];
        const tPlugInRunStatus& stStatus = PlugInStatus(stItem.ulPlugInId);
        // Due means at least ulInterval seconds, either way, since the last trigger.
        if (stStatus.ulStatus != PLUGIN_STU_NORMAL || !stStatus.bOldProto ||
            AbsDiff(ulNow, stItem.ulLastSchedTime) < stItem.ulInterval)
            continue;
        uint8_t aucMsg[32];
        BuildTrigger(stItem.ulPlugInId, stItem.usFuncId, aucMsg);
        // A failed send leaves the item's times unchanged, so it is still due next pass.
        if (CNetMgr::SendMsg2PlugIn(stItem.ulPlugInId, aucMsg, sizeof(aucMsg)) != AG_RT_OK) {
            AGENT_LOG(ERR, "SendMsg2PlugIn fail. ulPlugIn[%u], func_id[%u]", stItem.ulPlugInId,
                      stItem.usFuncId);
            continue;
        }
        if (stItem.ulFstSchedTime == 0)
            stItem.ulFstSchedTime = ulNow;
        stItem.ulLastSchedTime = ulNow;
        ++stItem.ulSchedCnt;
        SetBit(g_StatusMgr.ullSchedTriggered, i);
        AGENT_LOG(DBG, "send sched task suc. ulPlugIn[%u], func_id[%u], idx[%u]", stItem.ulPlugInId,
                  stItem.usFuncId, i);
    }
    // This is set even when nothing was sent, so the next pass waits a full PASS_INTERVAL.
    stTable.ulLastPassTime = ulNow;
}

int CSchedTaskMgr::FindItem(uint32_t ulPluginId, uint16_t usFuncId) {
    const auto it = s_mapIndex.find(Key(ulPluginId, usFuncId));
    return it == s_mapIndex.end() ? -1 : static_cast<int>(it->second);
}

void CSchedTaskMgr::RecDataRpt(uint32_t ulPluginId, uint32_t ulFuncId) {
    // The function id is cut to 16 bits to match the key built in Init; a stored position beyond
    // the current item count is ignored.
    const uint16_t usFuncId = static_cast<uint16_t>(ulFuncId);
    const auto it = s_mapIndex.find(Key(ulPluginId, usFuncId));
    if (it == s_mapIndex.end()) {
        AGENT_LOG(DBG, "can't find idx. ulPlugInId[%u], usFuncId[%u]", ulPluginId, usFuncId);
        return;
    }
    tSchedTable& stTable = g_StatusMgr.stSchedTable;
    if (it->second >= stTable.usItemCnt) {
        AGENT_LOG(WARN, "unvalid idx. ulPlugInId[%u], usFuncId[%u], idx[%u]", ulPluginId, usFuncId,
                  it->second);
        return;
    }
    ++stTable.astItem[it->second].ulRecvCnt;
    SetBit(g_StatusMgr.ullSchedReceived, it->second);
}
