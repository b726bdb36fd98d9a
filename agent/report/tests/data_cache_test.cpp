// The data cache: append arithmetic, compaction, the consumed-to-the-end
// case, corruption recovery, the replay pace and the loss accounting.
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "agent/agent_clock.h"
#include "agent/agent_hooks.h"
#include "agent/conf/conf_mgr.h"
#include "agent/report/data_cache_mgr.h"
#include "agent/report/data_statistic.h"
#include "agent/report/report_hooks.h"
#include "report_test_env.h"
#include "base/result_codes.h"
#include "agent/status_mgr.h"
#include "util/tulip_head.h"

using namespace reporttest;

namespace {

constexpr uint32_t CACHE_1M = 1048576;
constexpr uint32_t AREA_1M = CACHE_1M - 36;  // 1048540
constexpr uint32_t BIG = MAX_PKG_LEN;

// Every replayed package in order; bFailNext makes the relay report a failed
// send, which stops the batch as a real failed replay does.
std::vector<std::vector<char>> g_vReplayed;
bool g_bFailSend = false;
bool g_bCreateFails = false;

bool Replay(const char* pPkg, int iLen) {
    if (g_bCreateFails)
        return false;
    g_vReplayed.emplace_back(pPkg, pPkg + iLen);
    if (g_bFailSend)
        CDataCacheMgr::Instance().SetConnSendResult(false);
    return true;
}

class DataCacheTest : public ReportTest {
protected:
    void SetUp() override {
        ReportTest::SetUp();
        g_vReplayed.clear();
        g_bFailSend = false;
        g_bCreateFails = false;
        ASSERT_TRUE(Cache().Init(CACHE_1M));
        Cache().SetReplayFn(Replay);
    }
    static CDataCacheMgr& Cache() { return CDataCacheMgr::Instance(); }
    static uint32_t Add(uint32_t ulLen, uint32_t ulFunc = 5) {
        const std::vector<char> v = MakeDataPkg(ulLen, 301, 1001, ulFunc);
        return Cache().AddDataPkg(v.data(), static_cast<int>(v.size()));
    }
    // Both flags set, then the resume delay passes.
    static void OpenReplay() {
        Cache().SetConnSendResult(true);
        Cache().SetDataRspResult(true);
        g_ullSysTime64 += 2000;
    }
    // One batch, 40 ms after the previous one.
    static void Batch() {
        g_ullSysTime64 += 40;
        Cache().SendDataCachePkg();
    }
    // 63 packages of 16384 bytes leave exactly 16348 free bytes.
    static void FillNearEnd() {
        for (int i = 0; i < 63; ++i) ASSERT_EQ(Add(BIG, static_cast<uint32_t>(i)), AG_RT_OK);
        ASSERT_EQ(AREA_1M - Cache().Head()->ulUsedDataSize, 16348u);
    }
    static uint32_t FuncIdOf(const std::vector<char>& v) {
        uint32_t ul;
        memcpy(&ul, v.data() + sizeof(tTulipHead) + 8, sizeof(ul));
        return ul;
    }
};

TEST_F(DataCacheTest, PackageOfExactlyTheFreeSpaceIsStoredOneByteMoreIsRefused) {
    FillNearEnd();
    EXPECT_EQ(Add(16349), AG_RT_DATA_CACHE_FULL);
    EXPECT_TRUE(
        LogHas("data cache full. ulTotalSize[1048540], ulUsedSize[1032192], ulPkgCnt[63], "
               "pkgLen[16349]"));
    EXPECT_EQ(Add(16348), AG_RT_OK);
    EXPECT_EQ(Cache().Head()->ulUsedDataSize, AREA_1M);
    EXPECT_EQ(Cache().GetPkgCnt(), 64u);
}

TEST_F(DataCacheTest, CompactionMovesTheWaitingBytesToTheFrontBeforeTheAppend) {
    FillNearEnd();
    g_bFailSend = true;  // one replay, then the batch stops
    OpenReplay();
    Batch();
    ASSERT_EQ(g_vReplayed.size(), 1u);
    ASSERT_EQ(Cache().Head()->ulCurPkgPos, BIG);

    EXPECT_EQ(Add(16349, 99), AG_RT_OK);
    const tDataCacheHead& st = *Cache().Head();
    EXPECT_EQ(st.ulCurPkgPos, 0u);
    EXPECT_EQ(st.ulUsedDataSize, 62u * BIG + 16349u);
    EXPECT_EQ(st.ulPkgCnt, 63u);
    EXPECT_TRUE(LogHas("memmove datacache. ulUsedSize[1032192:1015808], ulCurPkgPos[16384:0]"));
    // The oldest waiting package (function 1) now starts the data area.
    std::vector<char> vFirst(Cache().DataArea(), Cache().DataArea() + BIG);
    EXPECT_EQ(FuncIdOf(vFirst), 1u);
}

TEST_F(DataCacheTest, ConsumedToTheVeryEndTheCacheStillTakesPackages) {
    FillNearEnd();
    ASSERT_EQ(Add(16348), AG_RT_OK);
    OpenReplay();
    for (int i = 0; i < 10 && Cache().GetPkgCnt() > 0; ++i) Batch();
    ASSERT_EQ(g_vReplayed.size(), 64u);
    ASSERT_EQ(Cache().Head()->ulCurPkgPos, AREA_1M);

    EXPECT_EQ(Add(BIG), AG_RT_OK);
    EXPECT_EQ(Cache().Head()->ulCurPkgPos, 0u);
    EXPECT_EQ(Cache().Head()->ulUsedDataSize, BIG);
    EXPECT_FALSE(LogHas("assert"));
}

TEST_F(DataCacheTest, ReplayWaitsForBothFlagsAndTwoSecondsThenSendsTenPerFortyMs) {
    for (uint32_t i = 0; i < 25; ++i) ASSERT_EQ(Add(1024, i), AG_RT_OK);
    Batch();
    EXPECT_TRUE(g_vReplayed.empty());  // flags start at 0 with every cache

    Cache().SetConnSendResult(true);
    Cache().SetDataRspResult(true);
    g_ullSysTime64 += 1999;
    Cache().SendDataCachePkg();
    EXPECT_TRUE(g_vReplayed.empty());  // not more than 1999 ms yet

    g_ullSysTime64 += 1;
    Cache().SendDataCachePkg();
    EXPECT_EQ(g_vReplayed.size(), 10u);
    g_ullSysTime64 += 39;
    Cache().SendDataCachePkg();
    EXPECT_EQ(g_vReplayed.size(), 10u);  // batches at least 40 ms apart
    Batch();
    Batch();
    ASSERT_EQ(g_vReplayed.size(), 25u);
    for (uint32_t i = 0; i < 25; ++i)
        EXPECT_EQ(FuncIdOf(g_vReplayed[i]), i);  // oldest first, none twice

    // A failed data answer closes the gate again for two seconds.
    ASSERT_EQ(Add(1024), AG_RT_OK);
    Cache().SetDataRspResult(false);
    Cache().SetDataRspResult(true);
    Batch();
    EXPECT_EQ(g_vReplayed.size(), 25u);
    g_ullSysTime64 += 2000;
    Batch();
    EXPECT_EQ(g_vReplayed.size(), 26u);
}

// The loop waits up to 50 ms between passes; while packages wait and may be
// sent, the cache asks to be woken when its next batch is due, so that the
// replay keeps its pace of ten per 40 ms.
std::vector<int> g_vWakes;
void RecordWake(int iMs) {
    g_vWakes.push_back(iMs);
}

TEST_F(DataCacheTest, LoopIsWokenWhenTheNextBatchIsDue) {
    g_vWakes.clear();
    Cache().SetWakeFn(RecordWake);
    for (uint32_t i = 0; i < 25; ++i) ASSERT_EQ(Add(1024, i), AG_RT_OK);
    Cache().SetConnSendResult(true);
    Cache().SetDataRspResult(true);
    g_ullSysTime64 += 1000;
    Cache().SendDataCachePkg();
    EXPECT_TRUE(g_vWakes.empty());  // the resume delay is a second away yet

    g_ullSysTime64 += 1000;
    Cache().SendDataCachePkg();
    ASSERT_EQ(g_vReplayed.size(), 10u);
    g_ullSysTime64 += 15;
    Cache().SendDataCachePkg();  // a pass woken by an event: no batch yet
    EXPECT_EQ(g_vWakes, (std::vector<int>{40, 25}));

    g_ullSysTime64 += 25;
    Cache().SendDataCachePkg();
    Batch();
    EXPECT_EQ(g_vReplayed.size(), 25u);
    EXPECT_EQ(g_vWakes.size(), 3u);  // nothing waits after the last batch
    Cache().SetWakeFn(nullptr);
}

TEST_F(DataCacheTest, CorruptPackageRebuildsTheCacheAndCountsEveryLostPackage) {
    std::vector<uint32_t> vAt;
    for (uint32_t i = 0; i < 5; ++i) {
        vAt.push_back(Cache().Head()->ulUsedDataSize);
        ASSERT_EQ(Add(1000, i), AG_RT_OK);
    }
    // The second package's command is overwritten.
    const uint32_t ulBadCmd = 999;
    memcpy(Cache().DataArea() + vAt[1] + offsetof(tTulipHead, stTulipHead_V0.ulCmd), &ulBadCmd,
           sizeof(ulBadCmd));
    OpenReplay();
    Batch();

    EXPECT_EQ(g_vReplayed.size(), 1u);
    EXPECT_TRUE(LogHas("unexpect err. data_cache data may corrupt. remalloc."));
    const tMonitorCounters& stMon = g_StatusMgr.stMonitor;
    EXPECT_EQ(stMon.ulDataCacheCorruptCnt, 1u);
    EXPECT_EQ(stMon.ulDropUserDataCnt, 4u);
    EXPECT_EQ(stMon.ulDiscardUserData, 4u);
    EXPECT_EQ(Cache().GetPkgCnt(), 0u);
    EXPECT_EQ(Cache().Head()->ulCanSend, 0u);
    EXPECT_EQ(Cache().Head()->ulTotalDataSize, AREA_1M);
    uint32_t ulNum = 0, ulSize = 0, ulRec = 0;
    ASSERT_TRUE(DataStatisticManager::Instance().Peek(1000, 0, STAT_DROP, &ulNum, &ulSize, &ulRec));
    EXPECT_EQ(ulNum, 4u);
    EXPECT_EQ(Add(1000), AG_RT_OK);  // the rebuilt cache works
}

TEST_F(DataCacheTest, InvalidPackagesAreRefusedWithTheirReasons) {
    struct {
        uint32_t ulLen;
        uint32_t ulClaim;
        uint32_t ulCmd;
        const char* pszLog;
    } const astCases[] = {
        {100, 73, 301, "pstDataCacheReq->ulLength[73] < sizeof(tTulipHead)"},
        {100, 16385, 301, "pstDataCacheReq->ulLength[16385] > MAX_PKG_LEN"},
        {100, 200, 301, "pstDataCacheReq->ulLength[200] > MAX_PKG_LEN"},  // beyond the bytes given
        {100, 100, 303, "Cmd error, not be CMD_DP_DPT_USER_DATA or CMD_DP_DPT_OP_LOG. cmd:[303]"},
    };
    for (const auto& c : astCases) {
        SCOPED_TRACE(c.pszLog);
        MarkLog();
        std::vector<char> v = MakeDataPkg(c.ulLen, c.ulCmd);
        memcpy(v.data() + offsetof(tTulipHead, ulLength), &c.ulClaim, sizeof(c.ulClaim));
        EXPECT_EQ(Cache().AddDataPkg(v.data(), static_cast<int>(v.size())), AG_RT_INTERNAL_ERR);
        EXPECT_TRUE(LogHas(c.pszLog));
        EXPECT_TRUE(LogHas("unvalid data cache req"));
    }
    EXPECT_EQ(Cache().GetPkgCnt(), 0u);
    Cache().Release();
    EXPECT_EQ(Add(100), AG_RT_INTERNAL_ERR);
    EXPECT_TRUE(LogHas("g_pstDataCacheHead == NULL"));
    EXPECT_EQ(Cache().GetPkgCnt(), 0u);
}

// The cache keeps the used bytes only: the default 12 MiB takes more than
// 9,000 user-data packages of 1 KiB content, and each comes back once, in
// order, byte for byte.
TEST_F(DataCacheTest, DefaultCacheHoldsNineThousandSmallPackagesAndReplaysEachOnce) {
    ASSERT_TRUE(Cache().Init(CDataCacheMgr::DEFAULT_SIZE));
    uint32_t ulCnt = 0;
    while (ulCnt < 20000) {
        const std::vector<char> v = MakeHostDataPkg(301, 1024, ulCnt);
        const uint32_t ulRet = Cache().AddDataPkg(v.data(), static_cast<int>(v.size()));
        if (ulRet == AG_RT_DATA_CACHE_FULL)
            break;
        ASSERT_EQ(ulRet, AG_RT_OK);
        ++ulCnt;
    }
    EXPECT_GE(ulCnt, 9000u);
    EXPECT_EQ(Cache().GetPkgCnt(), ulCnt);
    OpenReplay();
    DrainCache();
    ASSERT_EQ(g_vReplayed.size(), ulCnt);
    for (uint32_t i = 0; i < ulCnt; ++i)
        ASSERT_EQ(g_vReplayed[i], MakeHostDataPkg(301, 1024, i)) << "package " << i;
    EXPECT_EQ(g_StatusMgr.stMonitor.ulDiscardUserData, 0u);
}

// Every shape of package comes back byte for byte, also through a failed
// replay that stored it again.
TEST_F(DataCacheTest, EveryPackageShapeIsRestoredExactly) {
    const std::vector<std::vector<char>> vPkgs = {
        MakeHostDataPkg(301, 0, 1),      MakeHostDataPkg(301, 1, 2),
        MakeHostDataPkg(301, 10240, 3),  MakeHostDataPkg(302, 700, 4),
        MakeHostDataPkg(301, 50, 5, 3),   // bytes after the record
        MakeDataPkg(1024, 301, 1001, 6),  // record cut short: kept whole
        MakeDataPkg(BIG, 302, 1001, 7),   // content length out of range: kept whole
    };
    for (const auto& v : vPkgs)
        ASSERT_EQ(Cache().AddDataPkg(v.data(), static_cast<int>(v.size())), AG_RT_OK);
    // Only the two packages kept whole and the one of full content are large.
    EXPECT_LT(Cache().Head()->ulUsedDataSize, 2 * sizeof(tDPRpUserDataReq) + 1024 + BIG);
    g_bFailSend = true;  // the first replay fails and goes back to the tail
    OpenReplay();
    Batch();
    ASSERT_EQ(g_vReplayed.size(), 1u);
    const std::vector<char> vRetry(g_vReplayed[0]);
    ASSERT_EQ(Cache().AddDataPkg(vRetry.data(), static_cast<int>(vRetry.size())), AG_RT_OK);
    g_bFailSend = false;
    OpenReplay();
    DrainCache();
    ASSERT_EQ(g_vReplayed.size(), vPkgs.size() + 1);
    for (size_t i = 0; i < vPkgs.size(); ++i) EXPECT_EQ(g_vReplayed[i], vPkgs[i]) << i;
    EXPECT_EQ(g_vReplayed.back(), vPkgs[0]);
}

// Each way the agent itself loses a package shows once in the data-flow
// drops and once in counter 25: policy discard, corruption, replay service
// creation failure, refusal in the dispatch, and exit with packages cached.
TEST_F(DataCacheTest, EveryLossIsCountedOnceInTheStatisticsAndTheCounters) {
    tAgentHooks stHooks;
    FillReportAgentHooks(stHooks);
    uint32_t ulLost = 0;

    // Policy discard while nearly full (900 packages of 1 KiB fill 87 %).
    tLocalDisasterPolicy& stPly = g_ConfMgr.m_stTmpCnf.stDisasterPolicy;
    stPly = {};
    stPly.bDisasterMode = true;
    stPly.ulDisasterPolicy = 1;
    stPly.ulDiscardPercent = 50;
    for (int i = 0; i < 20; ++i)
        g_vRand.push_back(i % 2 == 0 ? 99 : 0);  // replay, discard, replay, ...
    for (int i = 0; i < 900; ++i) ASSERT_EQ(Add(1024), AG_RT_OK);
    OpenReplay();
    Batch();
    const uint32_t ulPly = g_StatusMgr.stMonitor.ulPlyDiscardUserData;
    EXPECT_GT(ulPly, 0u);
    ulLost += ulPly;
    stPly.bDisasterMode = false;

    // Replay service creation failure: one package.
    g_bCreateFails = true;
    Batch();
    ulLost += 1;
    EXPECT_EQ(g_StatusMgr.stMonitor.ulRefuseDataMsgCnt, 1u);
    g_bCreateFails = false;

    // Refused in the dispatch for lack of a service (raw wire bytes).
    std::vector<char> vWire(200, 0);
    const uint32_t ulCmdBe = htonl(301), ulPlugBe = htonl(1002);
    memcpy(vWire.data() + 9, &ulCmdBe, 4);
    memcpy(vWire.data() + 17, &ulPlugBe, 4);
    stHooks.pfnRecordPkgStat(3, vWire.data(), 200, 4);
    stHooks.pfnCountDroppedData(3, vWire.data(), 200);
    ulLost += 1;
    EXPECT_EQ(g_StatusMgr.stMonitor.ulRefuseDataMsgCnt, 2u);

    // Exit with packages cached, not kept in a file.
    g_ConfMgr.m_stCnf.bKeepDataCache = false;
    const uint32_t ulAtExit = stHooks.pfnDropCachedData();
    EXPECT_EQ(ulAtExit, 900u - ulPly - g_vReplayed.size() - 1);
    ulLost += ulAtExit;

    // Corruption of a fresh cache of three packages.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Add(500), AG_RT_OK);
    const uint32_t ulBadLen = 5;
    memcpy(Cache().DataArea() + offsetof(tTulipHead, ulLength), &ulBadLen, sizeof(ulBadLen));
    OpenReplay();
    Batch();
    ulLost += 3;

    uint32_t ulDrops = 0;
    for (auto [ulPlugin, ulFunc] : {std::pair{1001u, 0u}, {1002u, 255u}, {1000u, 0u}}) {
        uint32_t ulNum = 0, ulSize = 0, ulRec = 0;
        if (DataStatisticManager::Instance().Peek(ulPlugin, ulFunc, STAT_DROP, &ulNum, &ulSize,
                                                  &ulRec))
            ulDrops += ulNum;
    }
    EXPECT_EQ(ulDrops, ulLost);
    EXPECT_EQ(g_StatusMgr.stMonitor.ulDropUserDataCnt, ulLost);
    g_ConfMgr.m_stCnf.bKeepDataCache = true;
}

}  // namespace
