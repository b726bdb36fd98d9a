/*
 * Drives LoadSampleConf through files written at the sample path. Only the USER_DATA section
 * counts, an entry missing either id is skipped, and IsSampled looks pairs up by plugin and
 * function. It also covers a missing file, a zero count and an oversized count.
 */
#include <string>

#include "conf_test_util.h"

namespace {

class SampleTest : public ConfTest {
protected:
    void WriteSample(const std::string& sText) {
        satest::WriteAll(m_stDir.File("zuzazevu/brisca-agent.sample"), sText);
    }
};

// The OTHER section's count 9 is ignored. Entry 3 lacks a function id, leaving two plugins, with
// 1001 holding functions 5 and 6.
TEST_F(SampleTest, UserDataBlockFillsTheSamplingList) {
    WriteSample(
        "[OTHER]\nsample_cnt = 9\n"
        "[USER_DATA]\n"
        "sample_cnt = 4\n"
        "plugin_id_0 = 1001\nfunction_id_0 = 5\n"
        "plugin_id_1 = 1001\nfunction_id_1 = 6\n"
        "plugin_id_2 = 1002\nfunction_id_2 = 7\n"
        "plugin_id_3 = 1003\n");  // no function id: skipped
    m_stConf.LoadSampleConf();
    EXPECT_EQ(m_stConf.m_mapSample.size(), 2u);
    EXPECT_TRUE(m_stConf.IsSampled(1001, 5));
    EXPECT_TRUE(m_stConf.IsSampled(1001, 6));
    EXPECT_TRUE(m_stConf.IsSampled(1002, 7));
    EXPECT_FALSE(m_stConf.IsSampled(1002, 5));
    EXPECT_FALSE(m_stConf.IsSampled(1003, 0));
    EXPECT_TRUE(m_stLog.Has("sample: plugin_id[1002], function_id[7]\n"));
}

// A missing file is logged with its path. A count of 0 is logged and returns before any entry is
// read, so entry 0 is never loaded.
TEST_F(SampleTest, MissingFileOrBadCountLeavesTheListEmpty) {
    m_stConf.LoadSampleConf();
    EXPECT_TRUE(m_stConf.m_mapSample.empty());
    EXPECT_TRUE(m_stLog.Has("load local sample config file faled! file path=" +
                            m_stDir.File("zuzazevu/brisca-agent.sample")));
    WriteSample("[USER_DATA]\nsample_cnt = 0\nplugin_id_0 = 1001\nfunction_id_0 = 5\n");
    m_stConf.LoadSampleConf();
    EXPECT_TRUE(m_stConf.m_mapSample.empty());
    EXPECT_TRUE(m_stLog.Has("sample conf cnt 0\n"));
}

// 2000000000 exceeds the 4096 cap, so the count is logged and cut, and entry 0 still loads.
TEST_F(SampleTest, HugeCountIsCutInsteadOfStallingTheStart) {
    WriteSample("[USER_DATA]\nsample_cnt = 2000000000\nplugin_id_0 = 1001\nfunction_id_0 = 5\n");
    m_stConf.LoadSampleConf();
    EXPECT_TRUE(m_stLog.Has("sample conf cnt 2000000000\n"));
    EXPECT_TRUE(m_stConf.IsSampled(1001, 5));
}

}  // namespace
