// Data-flow statistics: what a package counts under, the KiB rounding, the
// pending limit and the request batches.
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "agent/report/data_statistic.h"
#include "report_test_env.h"
#include "sa_test/test_clock.h"
#include "agent/status_mgr.h"
#include "util/tulip_head.h"

using namespace reporttest;

namespace {

class DataStatTest : public ReportTest {
protected:
    // Both clocks move on by llSecs, the host's by llHostStepSecs more.
    static void Pass(int64_t llSecs, int64_t llHostStepSecs = 0) {
        satest::TestClock::Pass(llSecs * 1000, llHostStepSecs * 1000);
    }
    static DataStatisticManager& Mgr() { return DataStatisticManager::Instance(); }
    static uint32_t Num(uint32_t ulPlugin, uint32_t ulFunc, Statistic_Type e) {
        uint32_t ulNum = 0, ulSize = 0, ulRec = 0;
        Mgr().Peek(ulPlugin, ulFunc, e, &ulNum, &ulSize, &ulRec);
        return ulNum;
    }
    // One report round with keys plugin 1001, functions [ulFirst, ulFirst + n).
    static void Round(uint32_t ulFirst, uint32_t ulCnt) {
        for (uint32_t i = 0; i < ulCnt; ++i)
            Mgr().AddStatistic(STAT_RECV, 1001, ulFirst + i, 1, 10, 1);
        Pass(60);
        Mgr().ReportDataStatistic();
    }
    satest::TestClock m_oClock;
};

TEST_F(DataStatTest, KiBRounding) {
    const uint32_t aulCases[][2] = {{0, 0}, {1, 1}, {1023, 1}, {1024, 1}, {2047, 1}, {2048, 2}};
    for (const auto& c : aulCases) EXPECT_EQ(BytesToKiB(c[0]), c[1]) << c[0];
}

TEST_F(DataStatTest, PackagesCountUnderPluginAndSysidDerivedFunction) {
    // V5 on a plugin socket: raw wire bytes, big-endian head.
    std::vector<char> vWire(120, 0);
    const uint32_t ulCmd = htonl(301), ulPlugin = htonl(1004);
    memcpy(vWire.data() + 9, &ulCmd, 4);
    memcpy(vWire.data() + 17, &ulPlugin, 4);
    vWire[58] = 3;  // three records
    StatisticData(STAT_RECV, 3, vWire.data(), 120);
    vWire[60] = 7;  // sysid 7
    StatisticData(STAT_DROP, 4, vWire.data(), 120);
    StatisticData(STAT_RECV, 1, vWire.data(), 120);  // server link: not recorded
    EXPECT_EQ(Num(1004, 255, STAT_RECV), 1u);
    EXPECT_EQ(Num(1004, 1007, STAT_DROP), 1u);
    EXPECT_EQ(Num(1004, 1007, STAT_RECV), 0u);
    EXPECT_EQ(g_StatusMgr.stMonitor.ulDropUserDataCnt, 1u);
    uint32_t ulNum = 0, ulSize = 0, ulRec = 0;
    ASSERT_TRUE(Mgr().Peek(1004, 255, STAT_RECV, &ulNum, &ulSize, &ulRec));
    EXPECT_EQ(ulSize, 120u);
    EXPECT_EQ(ulRec, 3u);

    // Host form: sysid 0 counts under the function-id byte.
    std::vector<char> vHost = MakeDataPkg(300, 301, 1006, 5, 0, 2);
    vHost[TULIP_FUNC_ID_HOST_OFFSET] = 42;
    StatisticData(STAT_REAL_SEND, vHost.data(), nullptr);
    const uint32_t ulBytes = 5000;
    StatisticData(STAT_RESEND, vHost.data(), &ulBytes);
    ASSERT_TRUE(Mgr().Peek(1006, 42, STAT_REAL_SEND, &ulNum, &ulSize, &ulRec));
    EXPECT_EQ(ulSize, 300u);
    EXPECT_EQ(ulRec, 2u);
    ASSERT_TRUE(Mgr().Peek(1006, 42, STAT_RESEND, &ulNum, &ulSize, &ulRec));
    EXPECT_EQ(ulSize, 5000u);

    // Old protocol: big-endian type and function id.
    std::vector<char> vOld(40, 0);
    const uint32_t ulOldPlugin = htonl(1008);
    const uint16_t usType = htons(4), usFunc = htons(12);
    memcpy(vOld.data(), &ulOldPlugin, 4);
    memcpy(vOld.data() + 8, &usType, 2);
    memcpy(vOld.data() + 18, &usFunc, 2);
    StatisticData(STAT_SHOULD_SEND, 2, vOld.data(), 40);
    EXPECT_EQ(Num(1008, 12, STAT_SHOULD_SEND), 1u);
}

TEST_F(DataStatTest, OverflowDropsTheNewestOfTheBatchWithOneLineEach) {
    g_bSendOk = false;
    Mgr().ReportDataStatistic();  // starts the clock
    Round(0, 100);
    ASSERT_EQ(Mgr().Pending().size(), 100u);
    MarkLog();
    Round(1000, 250);
    EXPECT_EQ(Mgr().Pending().size(), 300u);
    EXPECT_EQ(LogCount("Drop a data statistic."), 50);
    EXPECT_TRUE(LogHas("DirectSendReq call failed"));

    // Back online: 300 records leave in requests of 111, 111 and 78.
    g_bSendOk = true;
    Mgr().ReportDataStatistic();
    EXPECT_TRUE(Mgr().Pending().empty());
    ASSERT_EQ(g_vSent.size(), 3u);
    const uint32_t aulCnt[] = {111, 111, 78};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_vSent[i].ucFuncId, 211);
        EXPECT_EQ(g_vSent[i].stOpLog.ulTblId, 1504u);
        EXPECT_EQ(g_vSent[i].stOpLog.stData.ulDataSeq, aulCnt[i]);
        EXPECT_EQ(g_vSent[i].stOpLog.stData.usContentLen, 92u * aulCnt[i]);
    }
    // The 200 that survived of the second batch are ordered after the first
    // 100; each record: plugin, KiB of 10 bytes = 1, the constants 2 and 3.
    const auto* p = reinterpret_cast<const uint8_t*>(g_vSent[0].stOpLog.stData.acContent);
    EXPECT_EQ(Be32(p + 4), 2u);
    EXPECT_EQ(Be32(p + 8), 1001u);
    EXPECT_EQ(Be32(p + 16), 1u);
    EXPECT_EQ(Be32(p + 20), 1u);
    EXPECT_EQ(Be32(p + 36), 3u);
    EXPECT_EQ(Be32(p + 32) - Be32(p + 28), 60u);  // endTime - beginTime
    EXPECT_EQ(LogCount("Send a data statistic."), 300);
}

// A plugin socket takes whatever ids a package names. Ids outside the plugin
// range, and new keys once the bound is reached, all count under the one
// overflow key: the counters stay bounded however many ids arrive, the
// report carries every package, and no record is dropped for lack of room.
TEST_F(DataStatTest, ForeignIdsAndKeysBeyondTheBoundCountAsOverflow) {
    Mgr().ReportDataStatistic();  // starts the clock
    std::vector<char> vWire(120, 0);
    const uint32_t ulCmd = htonl(301);
    memcpy(vWire.data() + 9, &ulCmd, 4);
    auto fnSend = [&](uint32_t ulPluginId, uint16_t usSysId) {
        const uint32_t ulBe = htonl(ulPluginId);
        memcpy(vWire.data() + 17, &ulBe, 4);
        vWire[60] = static_cast<char>(usSysId & 0xFF);  // acEcho: little-endian
        vWire[61] = static_cast<char>(usSysId >> 8);
        StatisticData(STAT_RECV, 3, vWire.data(), 120);
    };
    const uint32_t aulForeign[] = {0, 1, 999, 1032, 65535, 0xFFFFFFFFu};
    for (uint32_t ulId : aulForeign) fnSend(ulId, 1);
    constexpr uint32_t kForeignMany = 20000, kSysIds = 1000;
    for (uint32_t i = 0; i < kForeignMany; ++i) fnSend(2000 + i, static_cast<uint16_t>(i));
    for (uint32_t i = 0; i < kSysIds; ++i) fnSend(1001 + i % 31, static_cast<uint16_t>(i + 1));

    EXPECT_EQ(Mgr().KeyCount(), MAX_PENDING_DATA_STAT);
    const uint32_t ulAll = kForeignMany + kSysIds + sizeof(aulForeign) / sizeof(aulForeign[0]);
    EXPECT_EQ(Num(PLUGIN_ID_1000_AGENT_BASE, DATA_STAT_OVERFLOW_FUNC_ID, STAT_RECV),
              ulAll - MAX_DATA_STAT_KEYS);
    EXPECT_EQ(Num(1032, 1001, STAT_RECV), 0u);
    EXPECT_EQ(LogCount("data statistic keys full"), 1);

    g_bSendOk = false;
    Pass(60);
    Mgr().ReportDataStatistic();
    EXPECT_EQ(Mgr().KeyCount(), 0u);
    EXPECT_EQ(LogCount("Drop a data statistic."), 0);
    uint64_t ullRecv = 0;
    for (const tOpLogAgentDataStatistic& r : Mgr().Pending()) ullRecv += r.recvNum;
    EXPECT_EQ(ullRecv, ulAll);
}

// A host clock set back a day neither holds the next report nor corrupts its
// span; a step ahead does not hurry it.
TEST_F(DataStatTest, ReportCadenceIgnoresHostClockSteps) {
    Mgr().ReportDataStatistic();  // starts the clock
    const struct {
        int64_t llSecs;
        int64_t llHostStep;
        size_t ulSent;
    } astCases[] = {{30, 86400, 0}, {31, -2 * 86400, 1}, {60, 0, 2}};
    uint32_t ulFunc = 0;
    for (const auto& c : astCases) {
        Mgr().AddStatistic(STAT_RECV, 1001, ++ulFunc, 1, 10, 1);
        Pass(c.llSecs, c.llHostStep);
        Mgr().ReportDataStatistic();
        EXPECT_EQ(g_vSent.size(), c.ulSent) << c.llSecs << " " << c.llHostStep;
    }
}

}  // namespace
