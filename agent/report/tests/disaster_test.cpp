// The disaster policies: the heartbeat's direct discard, the local policy of
// all data or of listed data types, the data-type list text and the cache size.
#include <string>
#include <vector>

#include "agent/agent_clock.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/conn_state.h"
#include "agent/report/data_cache_mgr.h"
#include "agent/report/disaster_mgr.h"
#include "agent/report/report_send.h"
#include "report_test_env.h"
#include "base/result_codes.h"
#include "agent/status_mgr.h"

using namespace reporttest;

namespace {

// Fixture with short access to the disaster manager singleton and to the policy in the temporary
// configuration; tests change that shared policy in place, not a copy.
class DisasterTest : public ReportTest {
protected:
    static CAgentDisasterMgr& Mgr() { return CAgentDisasterMgr::Instance(); }
    // Returns a reference, so assignments through Policy() change the policy that ByPolicy is then
    // judged against.
    static tLocalDisasterPolicy& Policy() { return g_ConfMgr.m_stTmpCnf.stDisasterPolicy; }
    // Both helpers pass the whole package buffer with its size narrowed to int; Direct asks about
    // the heartbeat-driven discard, ByPolicy about the local policy.
    static bool Direct(const std::vector<char>& v) {
        return Mgr().IsDirectDiscard(v.data(), static_cast<int>(v.size()));
    }
    static bool ByPolicy(const std::vector<char>& v) {
        return Mgr().IsPolicyDiscard(v.data(), static_cast<int>(v.size()));
    }
};

TEST_F(DisasterTest, DirectDiscardNeverAtZeroAlwaysAtHundredOnlyWhileActive) {
    const std::vector<char> vData = MakeDataPkg(200, 301);
    const std::vector<char> vLog = MakeDataPkg(200, 302);
    const std::vector<char> vOther = MakeDataPkg(200, 303);
    // Direct discard is set as {active, percent}, and g_vRand queues the random value for the next
    // draw: at 0 % no draw from 0 to 99 discards, and at 100 % every one does.
    DirectDiscard() = {true, 0};
    for (int i = 0; i < 100; ++i) {
        g_vRand = {static_cast<uint32_t>(i)};
        EXPECT_FALSE(Direct(vData));
    }
    DirectDiscard() = {true, 100};
    for (int i = 0; i < 100; ++i) {
        g_vRand = {static_cast<uint32_t>(i)};
        EXPECT_TRUE(Direct(vData));
    }
    // Command 302 packages are discarded like command 301 ones, but command 303 packages never
    // are.
    EXPECT_TRUE(Direct(vLog));
    EXPECT_FALSE(Direct(vOther));
    DirectDiscard().bActive = false;  // a heartbeat answer without action 2
    EXPECT_FALSE(Direct(vData));
    // In between: p >= rand % 100.
    DirectDiscard() = {true, 30};
    // With 30 %, 130 % 100 = 30 and 30 >= 30 discards; 31 % 100 = 31 is above 30, so the package
    // is kept.
    g_vRand = {130};
    EXPECT_TRUE(Direct(vData));
    g_vRand = {31};
    EXPECT_FALSE(Direct(vData));
}

TEST_F(DisasterTest, ListedTypesOnlyAndOperationLogsOnlyUnderFunction255) {
    Policy().bDisasterMode = true;
    // At 100 %, the types policy drops only packages whose plugin and function ids match a listed
    // pair.
    Policy().ulDisasterPolicy = DISASTER_POLICY_TYPES;
    Policy().ulDiscardPercent = 100;
    ASSERT_TRUE(CAgentDisasterMgr::ParseAgentDataType("{1001,5}", &Policy()));
    // {1001,5} matches only a command 301 package of plugin 1001 with function 5; a command 302
    // package with the same ids is kept.
    EXPECT_TRUE(ByPolicy(MakeDataPkg(200, 301, 1001, 5)));
    EXPECT_FALSE(ByPolicy(MakeDataPkg(200, 301, 1001, 6)));
    EXPECT_FALSE(ByPolicy(MakeDataPkg(200, 301, 1002, 5)));
    EXPECT_FALSE(ByPolicy(MakeDataPkg(200, 302, 1001, 5)));
    // A new list replaces the old one: function 255 matches command 302 packages of plugin 1001
    // whatever their function id (77 here), and function 5 is no longer dropped.
    ASSERT_TRUE(CAgentDisasterMgr::ParseAgentDataType("{1001,255}", &Policy()));
    EXPECT_TRUE(ByPolicy(MakeDataPkg(200, 302, 1001, 77)));
    EXPECT_FALSE(ByPolicy(MakeDataPkg(200, 301, 1001, 5)));

    Policy().ulDisasterPolicy = 3;  // unknown policies drop nothing
    EXPECT_FALSE(ByPolicy(MakeDataPkg(200, 302, 1001, 77)));
    // The all-data policy drops a package whatever its ids, but only while bDisasterMode is set.
    Policy().ulDisasterPolicy = DISASTER_POLICY_ALL;
    EXPECT_TRUE(ByPolicy(MakeDataPkg(200, 301, 1009, 1)));
    Policy().bDisasterMode = false;
    EXPECT_FALSE(ByPolicy(MakeDataPkg(200, 301, 1009, 1)));
}

// Each case checks the return value, the count left in ucDataTypeCnt and, where given, a log line;
// the cases accept plugin ids 1000 and 1031 and refuse 999 and 1040.
TEST_F(DisasterTest, DataTypeListTextIsAcceptedOrRefusedWhole) {
    std::string s17;
    // Seventeen groups, one more than the limit of 16 named in the expected log line.
    for (int i = 0; i < 17; ++i) s17 += "{1001," + std::to_string(i) + "}";
    struct {
        std::string sText;
        bool bOk;
        uint32_t ulCnt;
        const char* pszLog;
    } const astCases[] = {
        {"{1001,5}", true, 1, nullptr},
        {"a{1000,1} ,{1031,65535}z", true, 2, nullptr},
        {"{1001,5}{1040,2}", false, 0, "unvalid plugin_id: 1040"},
        {"{999,5}", false, 0, "unvalid plugin_id: 999"},
        {s17, false, 0, "max data type cnt: 16"},
        {"", false, 0, nullptr},
        {"no groups", false, 0, nullptr},
        {"{1001,5", false, 0, nullptr},
        {"{1001}", false, 0, nullptr},
    };
    for (const auto& c : astCases) {
        SCOPED_TRACE(c.sText);
        MarkLog();
        tLocalDisasterPolicy st = {};
        // A non-zero starting count shows that refused text sets the count to 0 instead of leaving
        // the old value, and accepted text sets it to the number of groups.
        st.ucDataTypeCnt = 9;
        EXPECT_EQ(CAgentDisasterMgr::ParseAgentDataType(c.sText.c_str(), &st), c.bOk);
        EXPECT_EQ(st.ucDataTypeCnt, c.ulCnt);
        if (c.pszLog != nullptr) {
            EXPECT_TRUE(LogHas(c.pszLog));
        }
    }
    tLocalDisasterPolicy st = {};
    // Text outside the braces is ignored, and groups are stored in the order they appear, starting
    // at index 0.
    ASSERT_TRUE(CAgentDisasterMgr::ParseAgentDataType("x{1031,65535}y{1002,7}", &st));
    EXPECT_EQ(st.astDataType[0].ulPlugInId, 1031u);
    EXPECT_EQ(st.astDataType[0].ulFuncId, 65535u);
    EXPECT_EQ(st.astDataType[1].ulPlugInId, 1002u);
    EXPECT_EQ(st.astDataType[1].ulFuncId, 7u);
}

// Init clamps the asked size: 100 rises to 1 MiB (1048576), 100000000 falls to 20 MiB (20971520),
// and 12 MiB (12582912) is kept; the head's ulTotalDataSize is that size less 36, and ulCanSend is
// 0 after each Init.
TEST_F(DisasterTest, CacheSizeIsClampedAndDefaultsToTwelveMiB) {
    CDataCacheMgr& oCache = CDataCacheMgr::Instance();
    for (auto [ulAsked, ulGot] :
         {std::pair{100u, 1048576u}, {100000000u, 20971520u}, {12582912u, 12582912u}}) {
        ASSERT_TRUE(oCache.Init(ulAsked));
        EXPECT_EQ(oCache.Head()->ulTotalDataSize, ulGot - 36);
        EXPECT_EQ(oCache.Head()->ulCanSend, 0u);
    }
    // SetDefault sets the configured cache size to DEFAULT_SIZE, which the test name gives as 12
    // MiB.
    g_ConfMgr.SetDefault();
    EXPECT_EQ(g_ConfMgr.m_stCnf.ulDataCacheSize, CDataCacheMgr::DEFAULT_SIZE);
}

// A local policy of all data at 50 % drops about half of the replayed
// packages while the cache is 86 % full or more, nothing at 85 %.
TEST_F(DisasterTest, LocalPolicyDropsOnlyWhileTheCacheIsNearlyFull) {
    // srand(7) makes any rand() draws, and so the drop counts, repeat from run to run.
    srand(7);
    SetReportRand(nullptr);
    CDataCacheMgr& oCache = CDataCacheMgr::Instance();
    // The replay function reports success for each package, so taken packages leave the cache
    // without going anywhere.
    oCache.SetReplayFn([](const char*, int) { return true; });
    Policy().bDisasterMode = true;
    Policy().ulDisasterPolicy = DISASTER_POLICY_ALL;
    Policy().ulDiscardPercent = 50;
    // 1 MiB cache of 1024-byte packages: 1024 packages fill 100 %.
    const std::vector<char> v = MakeDataPkg(1024);
    struct {
        uint32_t ulPkgs;
        uint32_t ulPercent;
        bool bDrops;
    } const astCases[] = {{1000, 97, true}, {881, 86, true}, {880, 85, false}};
    for (const auto& c : astCases) {
        SCOPED_TRACE(c.ulPercent);
        ASSERT_TRUE(oCache.Init(1048576));
        for (uint32_t i = 0; i < c.ulPkgs; ++i)
            ASSERT_EQ(oCache.AddDataPkg(v.data(), 1024), AG_RT_OK);
        ASSERT_EQ(oCache.FillPercent(), c.ulPercent);
        oCache.SetConnSendResult(true);
        oCache.SetDataRspResult(true);
        g_ullSysTime64 += 2040;
        const uint32_t ulBefore = g_StatusMgr.stMonitor.ulPlyDiscardUserData;
        oCache.SendDataCachePkg();
        const uint32_t ulDropped = g_StatusMgr.stMonitor.ulPlyDiscardUserData - ulBefore;
        // ulTaken counts every package that left the cache, sent or dropped; each send takes ten
        // sent packages plus whatever the policy dropped on the way.
        const uint32_t ulTaken = c.ulPkgs - oCache.GetPkgCnt();
        EXPECT_EQ(ulTaken - ulDropped, 10u);  // drops do not count towards the ten
        // At 86 % a single batch must drop at least one; at 97 %, five more batches, each 40 clock
        // units later, give enough draws to check the share.
        if (c.bDrops && c.ulPkgs < 1000) {
            EXPECT_GT(ulDropped, 0u);
        } else if (c.bDrops) {
            // Over several batches, all started at least 86 % full, the
            // share settles near one half.
            uint32_t ulAllDropped = ulDropped, ulAllTaken = ulTaken;
            for (int i = 0; i < 5; ++i) {
                const uint32_t ulCnt = oCache.GetPkgCnt();
                const uint32_t ulPly = g_StatusMgr.stMonitor.ulPlyDiscardUserData;
                g_ullSysTime64 += 40;
                oCache.SendDataCachePkg();
                ulAllDropped += g_StatusMgr.stMonitor.ulPlyDiscardUserData - ulPly;
                ulAllTaken += ulCnt - oCache.GetPkgCnt();
            }
            // The dropped share must lie strictly between 30 % and 70 %; for example, 30 dropped
            // of 60 taken gives 3000, which is between 1800 and 4200.
            EXPECT_GT(ulAllDropped * 100, ulAllTaken * 30);
            EXPECT_LT(ulAllDropped * 100, ulAllTaken * 70);
        } else {
            // At 85 % full nothing is dropped, although the policy is set to 50 %.
            EXPECT_EQ(ulDropped, 0u);
        }
    }
}

}  // namespace
