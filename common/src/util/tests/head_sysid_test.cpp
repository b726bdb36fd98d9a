// System names and the system that serves a command.
#include <gtest/gtest.h>

#include "head_log_capture.h"
#include "util/tulip_head.h"

namespace {

// Known ids must resolve without any logging. The ids are not contiguous: 12 is followed by 24.
TEST(HeadSysId, NamesOfTheTable) {
    const std::pair<uint16_t, const char*> astNames[] = {
        {1, "PLUGIN"},
        {2, "AGENT"},
        {3, "CONN"},
        {4, "STD_CENTER"},
        {5, "HADOOP_SVR"},
        {6, "DATA_DPT"},
        {7, "AGENT_CONF"},
        {8, "ROUTE_MANA"},
        {9, "FILE_SVR"},
        {10, "ONLINE_MANA"},
        {11, "TASK_DEAL"},
        {12, "SYS_LOG_CENTER"},
        {24, "SYS_CONN_CONTROL_SVR"},
    };
    CapturedLog().clear();
    for (const auto& st : astNames) EXPECT_STREQ(TulipSysIDToSysName(st.first), st.second);
    EXPECT_TRUE(CapturedLog().empty());
}

TEST(HeadSysId, UnknownIdsHaveNoNameAndAreLogged) {
    // Gaps inside the table (13, 17, 23), ids on each side of it and the extremes all return an
    // empty name, and each logs exactly one line naming the id.
    for (uint16_t us : {0, 13, 17, 23, 25, 1000, 0xFFFF}) {
        CapturedLog().clear();
        EXPECT_STREQ(TulipSysIDToSysName(us), "") << us;
        ASSERT_EQ(CapturedLog().size(), 1u);
        EXPECT_NE(CapturedLog()[0].find("unknown usSysID:" + std::to_string(us)), std::string::npos)
            << CapturedLog()[0];
    }
}

// The cases map commands by their hundreds: 101–199 go to AGENT, and so on up to 801–899 for
// ONLINE_MANA. Five-digit commands map by their ten-thousands digit, so 30001 goes to DATA_DPT as
// 301 does. The 900s, 1001, 1002, values below 100 and values from 90000 upward give 0.
TEST(HeadSysId, CommandToServingSystem) {
    const std::pair<uint32_t, uint16_t> astCases[] = {
        {150, SYS_ID::AGENT},
        {101, SYS_ID::AGENT},
        {201, SYS_ID::CONN},
        {301, SYS_ID::DATA_DPT},
        {401, SYS_ID::AGENT_CONF},
        {501, SYS_ID::ROUTE_MANA},
        {601, SYS_ID::FILE_SVR},
        {750, SYS_ID::TASK_DEAL},
        {801, SYS_ID::ONLINE_MANA},
        {899, SYS_ID::ONLINE_MANA},
        {999, 0},
        {1001, 0},
        {1002, 0},
        {0, 0},
        {99, 0},
        {30001, SYS_ID::DATA_DPT},
        {10000, SYS_ID::AGENT},
        {89999, SYS_ID::ONLINE_MANA},
        {90000, 0},
        {100000, 0},
        {0xFFFFFFFF, 0},
    };
    for (const auto& st : astCases) EXPECT_EQ(TulipCmdToSysID(st.first), st.second) << st.first;
}

}  // namespace
