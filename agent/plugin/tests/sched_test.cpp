// The scheduler of old-protocol plugin tasks against a running old-protocol
// plugin (which answers each trigger with data of the triggered function)
// and a V5 plugin (never triggered).
#include "agent/plugin/plugin_mgr.h"
#include "plugin_test_env.h"
#include "agent/plugin/sched_task_mgr.h"

using namespace plugintest;

namespace {

class SchedTest : public PlugInTest {};

stDataTypeList List(std::initializer_list<tDataTypeCnf> items) {
    stDataTypeList st{};
    for (const tDataTypeCnf& i : items) st.astItem[st.usItemCnt++] = i;
    return st;
}

TEST_F(SchedTest, InvalidFirstItemLeavesTheValidOneAtPositionZero) {
    const stDataTypeList st = List({{999, 1, 60}, {1002, 7, 60}});
    ASSERT_EQ(CSchedTaskMgr::Init(st), 0u);
    EXPECT_EQ(g_StatusMgr.stSchedTable.usItemCnt, 1u);
    EXPECT_EQ(CSchedTaskMgr::FindItem(1002, 7), 0);
    EXPECT_EQ(g_StatusMgr.stSchedTable.astItem[0].ulPlugInId, 1002u);
    stDataTypeList stTooMany{};
    stTooMany.usItemCnt = 257;
    EXPECT_EQ(CSchedTaskMgr::Init(stTooMany), 15005u);
}

TEST_F(SchedTest, TriggersOldPluginsEveryPassCountsDataAndBitsOnlyTheFirst64) {
    Install(1001, SAMPLE_V5_BIN);
    Install(1002, SAMPLE_OLD_BIN);
    for (uint32_t ulId : {1001u, 1002u}) {
        ASSERT_EQ(CPlugInMgr::RunPlugIn(ulId, PlugInCnf(ulId)), 0u);
        ASSERT_TRUE(WaitStatus(ulId, PLUGIN_STU_NORMAL));
    }
    stDataTypeList st = List({{1002, 7, 0}, {1001, 3, 0}});
    for (uint32_t i = 0; i < 68; ++i) st.astItem[st.usItemCnt++] = {1002, 100 + i, 0};
    ASSERT_EQ(CSchedTaskMgr::Init(st), 0u);
    const tSchedTable& stTable = g_StatusMgr.stSchedTable;
    for (int iPass = 1; iPass <= 2; ++iPass) {
        PassSecs(60);
        CSchedTaskMgr::SchedulePlugInTask();
        EXPECT_EQ(stTable.astItem[0].ulSchedCnt, static_cast<uint32_t>(iPass));
        EXPECT_EQ(stTable.astItem[1].ulSchedCnt, 0u);  // V5 plugin
        EXPECT_EQ(stTable.astItem[69].ulSchedCnt, static_cast<uint32_t>(iPass));
    }
    // Bits for items 0..63 except the V5 item 1; none for 64 and above.
    EXPECT_EQ(g_StatusMgr.ullSchedTriggered, ~uint64_t{0} & ~uint64_t{2});
    EXPECT_EQ(stTable.astItem[0].ulFstSchedTime + 60, stTable.astItem[0].ulLastSchedTime);
    // Within the minute nothing is triggered again.
    CSchedTaskMgr::SchedulePlugInTask();
    EXPECT_EQ(stTable.astItem[0].ulSchedCnt, 2u);
    // The plugin's answers are counted for their items.
    EXPECT_TRUE(WaitOut(1002, "trigger func=7"));
    EXPECT_TRUE(Pump(
        [&] { return stTable.astItem[0].ulRecvCnt >= 1 && stTable.astItem[69].ulRecvCnt >= 1; }));
    EXPECT_NE(g_StatusMgr.ullSchedReceived & 1, 0u);
    EXPECT_EQ(g_StatusMgr.ullSchedReceived & 2, 0u);
}

}  // namespace
