// The user-data statistics recorder: hour boundaries and chunking.
#include "userdata_stat/TulipUserdataStatRecorder.h"
#include "report_test_env.h"

using namespace reporttest;

namespace {

// 601 stat calls on 600 distinct keys serialise into 256 + 256 + 88 units. Each full chunk of
// 10240 bytes means 40 bytes a unit, so the last chunk holds 88 × 40 = 3520 bytes.
TEST(UserdataStatRecorder, SixHundredKeysMakeChunksOf256And88) {
    TulipUserdataStatRecorder oRec;
    for (uint16_t i = 0; i < 600; ++i) oRec.AddStat(5, 1001, i, 1, 10);
    oRec.AddStat(5, 1001, 3, 2, 5);  // an existing key adds up
    std::vector<tDPRpOpLogReq> vReq;
    const time_t tNow = 1700000000;
    ASSERT_TRUE(oRec.SerializeToOpLogReqList(vReq, &tNow));
    ASSERT_EQ(vReq.size(), 3u);
    EXPECT_EQ(vReq[0].stData.usContentLen, 10240u);
    EXPECT_EQ(vReq[1].stData.usContentLen, 10240u);
    EXPECT_EQ(vReq[2].stData.usContentLen, 3520u);
    // The last chunk's sequence field equals its unit count, 88.
    EXPECT_EQ(vReq[2].stData.ulDataSeq, 88u);
    // The last chunk carries the given time in words 7 and 9.
    tUserDataStatUnit stUnit;
    memcpy(&stUnit, vReq[2].stData.acContent, sizeof(stUnit));
    EXPECT_EQ(stUnit.aulWord[9], 1700000000u);
    EXPECT_EQ(oRec.Map().size(), 600u);  // serialising does not reset

    // A recorder with no keys succeeds and yields an empty list, replacing the vector's earlier
    // contents.
    TulipUserdataStatRecorder oEmpty;
    ASSERT_TRUE(oEmpty.SerializeToOpLogReqList(vReq, &tNow));
    EXPECT_TRUE(vReq.empty());
}

// Starts 20 minutes into an hour. The first check at or past the next full hour is due; a later
// check within that same hour is not; the next hour is due again.
TEST(UserdataStatRecorder, HourBoundaryIsNoticedOncePerHour) {
    TulipUserdataStatRecorder oRec;
    const time_t tStart = 3600 * 472222 + 1200;  // 10:20
    oRec.Reset(&tStart);
    const uint32_t ulHour = 3600 * 472223;  // 11:00
    EXPECT_FALSE(oRec.IsTimeToSerialize(ulHour - 1));
    EXPECT_TRUE(oRec.IsTimeToSerialize(ulHour));
    EXPECT_FALSE(oRec.IsTimeToSerialize(ulHour + 1800));
    EXPECT_TRUE(oRec.IsTimeToSerialize(ulHour + 3600 + 10));
}

}  // namespace
