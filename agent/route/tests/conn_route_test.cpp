// Route layers, the choice of the next server and the narrowing after a key
// exchange. The probe, the clock and the random source are the test's own, so
// nothing here connects anywhere.
#include "agent/route/conn_route.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent/route/builtin_addrs.h"
#include "base/result_codes.h"
#include "route_test_env.h"

namespace {

// Builds a host-order ConnAddr from dotted text; the port defaults to SA_SERVER_PORT, which is the
// port the tests expect on entries from the configuration files and the builtin layers unless they
// pass another.
ConnAddr A(const char* pszIp, uint16_t usPort = SA_SERVER_PORT) {
    return {Ip(pszIp), usPort};
}

// Compares layers as sets so the order inside a builtin layer does not matter; duplicates
// collapse, so tests that care about size check Count separately.
std::set<ConnAddr> AsSet(const CAddrList& stList) {
    return std::set<ConnAddr>(stList.Addrs().begin(), stList.Addrs().end());
}

// Expected content of a builtin layer: a fresh list is filled through AddBuiltinAddrs with the
// given port and returned as a set.
std::set<ConnAddr> BuiltinSet(BuiltinId enId, uint16_t usPort = SA_SERVER_PORT) {
    CAddrList stList;
    AddBuiltinAddrs(enId, usPort, stList);
    return AsSet(stList);
}

class ConnRouteTest : public ::testing::Test {
protected:
    // Runs before every test, so each test starts with a route wired to this fixture's hooks and
    // its own temporary work directory.
    void SetUp() override { Configure(); }

    void Configure() {
        RouteSettings stSettings;
        stSettings.sWorkDir = m_stDir.Dir();
        stSettings.usServerPort = 9977;
        // The lambdas capture this and read the members only when called, so a test can change
        // m_stCur, m_stOrig or m_ulNow after Configure and the route sees the new values.
        stSettings.fnCurConn = [this] { return m_stCur; };
        stSettings.fnOrigConn = [this] { return m_stOrig; };
        stSettings.fnNow = [this] { return m_ulNow; };
        // A linear congruential generator seeded with 7 makes every random choice repeatable;
        // unsigned arithmetic wraps modulo 2^32, so the first call returns 7 * 1103515245 + 12345
        // - 4294967296 = 3429651764.
        stSettings.fnRand = [this] { return m_ulSeed = m_ulSeed * 1103515245u + 12345u; };
        // The probe never opens a socket: it counts each call per address in m_mapProbes and
        // succeeds only for addresses in m_setReachable, which lets tests check how often an
        // address was tried.
        stSettings.fnProbe = [this](const ConnAddr& stAddr) {
            ++m_mapProbes[stAddr];
            return m_setReachable.count(stAddr) != 0;
        };
        m_stRoute.Configure(stSettings);
    }

    // Reads the four configuration files; tests call it after writing them so the route sees their
    // content.
    void LoadFiles() {
        m_stRoute.LoadConfConnIp();
        m_stRoute.LoadPriorityConfConnIp();
        m_stRoute.LoadPriorityConfOutConnIp();
        m_stRoute.LoadFixConfConnIp();
    }

    // Every configured source with one address; with a fix list when given.
    void ConfigureSources(const char* pszFixList = nullptr) {
        m_stDir.Write("conn_set.cnf", "127.0.10.1\n");
        m_stDir.Write("priority_conn_set.cnf", "127.0.11.1\n");
        m_stDir.Write("priority_out_conn_set.cnf", "127.0.12.1\n");
        if (pszFixList != nullptr)
            m_stDir.Write("fix_conn_set.cnf", pszFixList);
        LoadFiles();
        // The current connection and the orig list come through the fnCurConn and fnOrigConn
        // hooks, so setting the members is enough; the orig port 7100 tells its entries apart from
        // the others.
        m_stCur = A("127.0.40.1");
        m_stOrig.usConnPort = 7100;
        m_stOrig.ulConnIpCnt = 1;
        m_stOrig.aulConnIp[0] = Ip("127.0.30.1");
    }

    // Master 127.0.20.1:7001, backup 127.0.20.2:7002, set 127.0.20.3:7003.
    static ConnListRsp Answer() {
        ConnListRsp stRsp;
        stRsp.stMaster = {Ip("127.0.20.1"), 7001, 0};
        stRsp.ucBakConnCnt = 1;
        stRsp.astBakConn[0] = {Ip("127.0.20.2"), 7002, 0};
        stRsp.ucSetConnCnt = 1;
        stRsp.astSetConn[0] = {Ip("127.0.20.3"), 7003, 0};
        return stRsp;
    }

    // EXPECT rather than ASSERT keeps a failed choice from ending the test; the returned address
    // is whatever the out parameters hold, 0:0 if the route left them untouched.
    ConnAddr Choose() {
        uint32_t ulIp = 0;
        uint16_t usPort = 0;
        EXPECT_EQ(AG_RT_OK, m_stRoute.ChoiceOneConnIp(ulIp, usPort));
        return ConnAddr{ulIp, usPort};
    }

    // at() throws for an index past the route's size, so reading a layer of a route not yet built
    // fails the test instead of reading out of range.
    const CAddrList& Layer(size_t i) const { return m_stRoute.Route().at(i); }

    CTempWorkDir m_stDir;
    CConnRoute m_stRoute;
    ConnAddr m_stCur;
    OrigConnIps m_stOrig;
    // Seconds value handed out through fnNow; tests advance it to age remembered failures.
    uint32_t m_ulNow = 100000;
    uint32_t m_ulSeed = 7;
    std::set<ConnAddr> m_setReachable;
    std::map<ConnAddr, int> m_mapProbes;
};

TEST_F(ConnRouteTest, LayersFromFilesBuiltinsAndTheAnswer) {
    ConfigureSources();

    // From the file at start: stored, no rebuild.
    m_stRoute.OnReceiveGetConnIPRsp(Answer(), true);
    // Stored only, so the route stays empty until GenNewCLBConnRoute builds it.
    EXPECT_TRUE(m_stRoute.Route().empty());

    // The stored answer from the file lands in the later answer layer, which is why
    // LAYER_RSP_FIRST is expected empty below.
    m_stRoute.GenNewCLBConnRoute(false);
    ASSERT_EQ(static_cast<size_t>(ROUTE_LAYER_CNT), m_stRoute.Route().size());
    for (size_t i = 0; i < ROUTE_LAYER_CNT; ++i) {
        // Only the two answer layers count as variable; every other layer is expected fixed.
        EXPECT_EQ(i == LAYER_RSP_FIRST || i == LAYER_RSP_LATER, m_stRoute.IsVariableLayer(i)) << i;
    }
    const std::vector<ConnAddr> vecAnswer = {A("127.0.20.1", 7001), A("127.0.20.2", 7002),
                                             A("127.0.20.3", 7003)};
    EXPECT_TRUE(Layer(LAYER_RSP_FIRST).Empty());
    EXPECT_EQ(BuiltinSet(BUILTIN_INNER_CLB), AsSet(Layer(LAYER_INNER_CLB)));
    // Count is checked beside the set so a duplicate in the inner builtin list would show.
    EXPECT_EQ(20u, Layer(LAYER_INNER_CLB).Count());
    EXPECT_EQ(BuiltinSet(BUILTIN_PROXY_CLB), AsSet(Layer(LAYER_PROXY_CLB)));
    EXPECT_TRUE(Layer(LAYER_FIX_CONF).Empty());
    EXPECT_EQ(vecAnswer, Layer(LAYER_RSP_LATER).Addrs());
    EXPECT_EQ(BuiltinSet(BUILTIN_OUTER_CLB), AsSet(Layer(LAYER_OUTER_CLB)));
    EXPECT_EQ(BuiltinSet(BUILTIN_CAPOUTER_CLB), AsSet(Layer(LAYER_CAPOUTER_CLB)));

    // Layer 7: current connection, priority, priority-out, conn_set, orig
    // list, the two default lists (with the configured port), group by group.
    const std::vector<ConnAddr>& vecAll = Layer(LAYER_ALL_CONF).Addrs();
    // Five single entries (current connection, three files, one orig address) followed by the two
    // default lists of 187 and 54 addresses.
    ASSERT_EQ(5u + 187u + 54u, vecAll.size());
    EXPECT_EQ(m_stCur, vecAll[0]);
    EXPECT_EQ(A("127.0.11.1"), vecAll[1]);
    EXPECT_EQ(A("127.0.12.1"), vecAll[2]);
    EXPECT_EQ(A("127.0.10.1"), vecAll[3]);
    EXPECT_EQ(A("127.0.30.1", 7100), vecAll[4]);
    EXPECT_EQ(BuiltinSet(BUILTIN_DEFAULT_SVR_1, 9977),
              std::set<ConnAddr>(vecAll.begin() + 5, vecAll.begin() + 5 + 187));
    EXPECT_EQ(BuiltinSet(BUILTIN_DEFAULT_SVR_2, 9977),
              std::set<ConnAddr>(vecAll.begin() + 5 + 187, vecAll.end()));

    // A fresh answer goes first.
    m_stRoute.OnReceiveGetConnIPRsp(Answer(), false);
    EXPECT_EQ(vecAnswer, Layer(LAYER_RSP_FIRST).Addrs());
    // The answer is expected in the first layer only; the later answer layer is emptied.
    EXPECT_TRUE(Layer(LAYER_RSP_LATER).Empty());
}

TEST_F(ConnRouteTest, EveryBuiltinAddressIsLoopback) {
    for (int i = 0; i < BUILTIN_CNT; ++i) {
        for (const ConnAddr& stAddr : BuiltinSet(static_cast<BuiltinId>(i))) {
            EXPECT_EQ(127u, stAddr.ulIp >> 24) << GetBuiltinList(static_cast<BuiltinId>(i)).pszName;
        }
    }
}

TEST_F(ConnRouteTest, OverrideFileReplacesABuiltinLayer) {
    // An override file in the work directory replaces the builtin inner list entirely; only its
    // two addresses are expected.
    m_stDir.Write("test_inner_clb_ips.cnf", "127.0.50.1\n127.0.50.2\n");
    m_stRoute.GenNewCLBConnRoute(false);
    EXPECT_EQ((std::set<ConnAddr>{A("127.0.50.1"), A("127.0.50.2")}),
              AsSet(Layer(LAYER_INNER_CLB)));
}

TEST_F(ConnRouteTest, FixListReplacesTheConfiguredSets) {
    // With a fix list present, both the fix layer and LAYER_ALL_CONF are expected to hold only the
    // fix address, the other sources dropped.
    ConfigureSources("127.0.60.1\n");
    m_stRoute.GenNewCLBConnRoute(false);
    const std::vector<ConnAddr> vecFix = {A("127.0.60.1")};
    EXPECT_EQ(vecFix, Layer(LAYER_FIX_CONF).Addrs());
    EXPECT_EQ(vecFix, Layer(LAYER_ALL_CONF).Addrs());
}

TEST_F(ConnRouteTest, OrigListUsesAtMost32AddressesWhateverItsCount) {
    m_stOrig.usConnPort = 7100;
    // The count claims 200 entries, more than the array holds; the test fills MAX_ORIG_CONN_IP_CNT
    // of them and expects at most 32 to be used.
    m_stOrig.ulConnIpCnt = 200;
    for (uint32_t i = 0; i < MAX_ORIG_CONN_IP_CNT; ++i) {
        m_stOrig.aulConnIp[i] = Ip("127.0.31.1") + i;
    }
    m_stRoute.GenNewCLBConnRoute(false);
    const std::vector<ConnAddr>& vecAll = Layer(LAYER_ALL_CONF).Addrs();
    size_t ulOrig = std::count_if(vecAll.begin(), vecAll.end(),
                                  [](const ConnAddr& st) { return st.usPort == 7100; });
    EXPECT_EQ(32u, ulOrig);
}

TEST_F(ConnRouteTest, AnswerWithTooManyBackupsKeepsEight) {
    ConnListRsp stRsp = Answer();
    // Nine backups claimed, only MAX_BAK_CONN_CNT filled; the stored answer is expected clamped to
    // eight, so the layer holds master + 8 + 1 set entry = 10.
    stRsp.ucBakConnCnt = 9;
    for (uint32_t i = 0; i < MAX_BAK_CONN_CNT; ++i) {
        stRsp.astBakConn[i] = {Ip("127.0.21.1") + i, 7002, 0};
    }
    m_stRoute.OnReceiveGetConnIPRsp(stRsp, false);
    EXPECT_EQ(MAX_BAK_CONN_CNT, m_stRoute.GetConnRsp().ucBakConnCnt);
    EXPECT_EQ(1u + 8u + 1u, Layer(LAYER_RSP_FIRST).Count());
}

TEST_F(ConnRouteTest, TestFixFileMakesASingleLayerRoute) {
    // The test fix file makes the route a single layer, whatever the answer just received holds.
    m_stDir.Write("test_fix_conn_set.cnf", "127.0.70.1\n");
    m_stRoute.OnReceiveGetConnIPRsp(Answer(), false);
    ASSERT_EQ(1u, m_stRoute.Route().size());
    m_setReachable = {A("127.0.70.1")};
    EXPECT_EQ(A("127.0.70.1"), Choose());

    m_stCur = A("127.0.70.1");
    // After a key exchange with that server, narrowing is expected to leave the bound at 0, the
    // last-ok list empty and the one-layer route unchanged.
    m_stRoute.SetConnAddrStatus(m_stCur.ulIp, m_stCur.usPort, StatusSuccessSwapKey);
    m_stRoute.SetLowestPriLayers();
    EXPECT_EQ(0u, m_stRoute.LowestPriLayerBound());
    EXPECT_TRUE(m_stRoute.LastOkList().Empty());
    ASSERT_EQ(1u, m_stRoute.Route().size());
    EXPECT_EQ(std::vector<ConnAddr>{A("127.0.70.1")}, Layer(0).Addrs());
}

TEST_F(ConnRouteTest, CursorsWalkOnBetweenChoicesAndWrapAtTheEnd) {
    m_stRoute.OnReceiveGetConnIPRsp(Answer(), false);
    m_setReachable = {A("127.0.20.1", 7001), A("127.0.20.2", 7002), A("127.0.20.3", 7003)};
    // Each choice resumes after the previous position in layer 0 instead of restarting; after the
    // third entry the cursor wraps to the master.
    EXPECT_EQ(A("127.0.20.1", 7001), Choose());
    EXPECT_EQ(A("127.0.20.2", 7002), Choose());
    EXPECT_EQ(A("127.0.20.3", 7003), Choose());
    EXPECT_EQ(A("127.0.20.1", 7001), Choose());
    // The master is probed twice (first and fourth choice) and the other two once each, so no
    // address is probed more than the walk needs.
    for (const auto& stItem : m_mapProbes)
        EXPECT_EQ(stItem.first.usPort == 7001 ? 2 : 1, stItem.second);
}

TEST_F(ConnRouteTest, LastConnIpWhenNothingUsableFollowsTheCurrentChoice) {
    m_stRoute.OnReceiveGetConnIPRsp(Answer(), false);
    // True before any choice has been made from this route.
    EXPECT_TRUE(m_stRoute.LastConnIp());  // nothing chosen from this route yet
    m_setReachable = {A("127.0.20.1", 7001), A("127.0.20.2", 7002), A("127.0.20.3", 7003)};
    m_stCur = Choose();
    // With the cursor on the master, usable entries still follow, so false.
    EXPECT_FALSE(m_stRoute.LastConnIp());
    // Marking the set address failed leaves nothing usable after the backup, so choosing the
    // backup makes LastConnIp true.
    m_stRoute.SetConnAddrStatus(Ip("127.0.20.3"), 7003, StatusFailConnect);
    m_stCur = Choose();
    EXPECT_EQ(A("127.0.20.2", 7002), m_stCur);
    EXPECT_TRUE(m_stRoute.LastConnIp());
}

TEST_F(ConnRouteTest, RecentlyFailedAddressIsSkippedForThreeHundredSeconds) {
    const ConnAddr stDown = A("127.0.20.1", 7001);
    const ConnAddr stUp1 = A("127.0.20.2", 7002);
    const ConnAddr stUp2 = A("127.0.20.3", 7003);
    m_stRoute.OnReceiveGetConnIPRsp(Answer(), false);
    m_setReachable = {stUp1, stUp2};
    // The unreachable master is probed once, its failure time remembered, and the choice moves on
    // to the first backup.
    EXPECT_EQ(stUp1, Choose());  // the master was probed, failed and is remembered
    EXPECT_EQ(1, m_mapProbes[stDown]);

    struct Step {
        uint32_t ulLater;
        int iProbes;
    } astSteps[] = {{299, 1}, {300, 1}, {301, 2}};
    const uint32_t ulFailedAt = m_ulNow;
    for (const Step& stStep : astSteps) {
        m_ulNow = ulFailedAt + stStep.ulLater;
        // The cursor first continues to the last entry of layer 0, then wraps.
        EXPECT_EQ(stUp2, Choose());
        // Layer 0 starts over at the master, which is skipped or probed again.
        EXPECT_EQ(stUp1, Choose());
        EXPECT_EQ(stStep.iProbes, m_mapProbes[stDown]) << stStep.ulLater << " s later";
    }
}

TEST_F(ConnRouteTest, NarrowingToTheLayerOfAWorkingServer) {
    m_stRoute.OnReceiveGetConnIPRsp(Answer(), false);
    // Nothing of layers 0 and 1 answers; one proxy server does.
    const ConnAddr stProxy = *BuiltinSet(BUILTIN_PROXY_CLB).begin();
    m_setReachable = {stProxy};
    // Nothing in layers 0 and 1 answers, so the walk reaches the proxy layer.
    m_stCur = Choose();
    ASSERT_EQ(stProxy, m_stCur);

    m_stRoute.SetConnAddrStatus(m_stCur.ulIp, m_stCur.usPort, StatusSuccessSwapKey);
    m_stRoute.SetLowestPriLayers();
    // After a key exchange the bound drops to the working server's layer and the last-ok list
    // becomes a copy of that layer.
    EXPECT_EQ(static_cast<uint32_t>(LAYER_PROXY_CLB), m_stRoute.LowestPriLayerBound());
    EXPECT_EQ(AsSet(Layer(LAYER_PROXY_CLB)), AsSet(m_stRoute.LastOkList()));
    // Layer 0 rebuilt: the answer (prioritised), then the copy of layer 2.
    const std::vector<ConnAddr>& vecFirst = Layer(LAYER_RSP_FIRST).Addrs();
    // Three answer entries followed by the two distinct addresses of the proxy layer copy.
    ASSERT_EQ(3u + 2u, vecFirst.size());
    EXPECT_EQ(A("127.0.20.1", 7001), vecFirst[0]);
    EXPECT_EQ(AsSet(Layer(LAYER_PROXY_CLB)),
              std::set<ConnAddr>(vecFirst.begin() + 3, vecFirst.end()));

    // Layers past 2 are never searched again, even when nothing else answers.
    m_setReachable = {*BuiltinSet(BUILTIN_OUTER_CLB).begin()};
    m_mapProbes.clear();
    // 1000 s is past the 300 s skip window, so earlier failures are probed again.
    m_ulNow += 1000;
    uint32_t ulIp = 0;
    uint16_t usPort = 0;
    EXPECT_EQ(AG_RT_OK, m_stRoute.ChoiceOneConnIp(ulIp, usPort));
    // Only an outer address is reachable, yet the result is AG_RT_OK with the last working server.
    EXPECT_EQ(m_stCur, (ConnAddr{ulIp, usPort}));  // fell back to the last working server
    for (const auto& stItem : m_mapProbes) {
        // Every probed address must belong to a layer no later than LAYER_PROXY_CLB.
        EXPECT_GT(m_stRoute.GetAddrLayer(stItem.first), -1);
        EXPECT_LE(m_stRoute.GetAddrLayer(stItem.first), LAYER_PROXY_CLB);
    }
    EXPECT_FALSE(m_mapProbes.empty());

    // The bound is never raised again.
    m_stCur = *BuiltinSet(BUILTIN_OUTER_CLB).begin();
    // The current server is now in a later layer, and the bound is expected to stay.
    m_stRoute.SetLowestPriLayers();
    EXPECT_EQ(static_cast<uint32_t>(LAYER_PROXY_CLB), m_stRoute.LowestPriLayerBound());
}

TEST_F(ConnRouteTest, AnAddressInAVariableAndAFixedLayerCountsAsFixed) {
    const ConnAddr stOuter = *BuiltinSet(BUILTIN_OUTER_CLB).begin();
    ConnListRsp stRsp = Answer();
    // The same address now sits in variable layer 0 and in the fixed outer layer.
    stRsp.stMaster = {stOuter.ulIp, stOuter.usPort, 0};
    m_stRoute.OnReceiveGetConnIPRsp(stRsp, false);
    // The fixed layer wins when an address is in both.
    EXPECT_EQ(LAYER_OUTER_CLB, m_stRoute.GetAddrLayer(stOuter));

    // Only in variable layers: the bound stays, layer 0 is still rebuilt.
    m_stCur = A("127.0.20.2", 7002);
    // A server found only in variable layers leaves the bound at its initial value, and layer 0
    // holds just the three answer entries.
    m_stRoute.SetLowestPriLayers();
    EXPECT_EQ(static_cast<uint32_t>(INIT_LOWEST_PRI_LAYER_BOUND), m_stRoute.LowestPriLayerBound());
    EXPECT_EQ(3u, Layer(LAYER_RSP_FIRST).Count());

    m_stCur = stOuter;
    m_stRoute.SetLowestPriLayers();
    EXPECT_EQ(static_cast<uint32_t>(LAYER_OUTER_CLB), m_stRoute.LowestPriLayerBound());
    EXPECT_EQ(AsSet(Layer(LAYER_OUTER_CLB)), AsSet(m_stRoute.LastOkList()));
}

TEST_F(ConnRouteTest, ServerInTheLastLayerResetsTheLastOkList) {
    m_stDir.Write("conn_set.cnf", "127.0.10.1\n");
    LoadFiles();
    m_stRoute.GenNewCLBConnRoute(false);
    m_setReachable = {A("127.0.10.1")};
    m_stCur = Choose();
    ASSERT_EQ(A("127.0.10.1"), m_stCur);
    // Narrowing to the last layer sets the bound to it and leaves the last-ok list empty.
    m_stRoute.SetLowestPriLayers();
    EXPECT_EQ(static_cast<uint32_t>(LAYER_ALL_CONF), m_stRoute.LowestPriLayerBound());
    EXPECT_TRUE(m_stRoute.LastOkList().Empty());
}

TEST_F(ConnRouteTest, NoServerAnywhereRebuildsAndReportsNoAddress) {
    m_stRoute.GenNewCLBConnRoute(false);
    uint32_t ulIp = 1;
    uint16_t usPort = 1;
    // Every layer is searched once, the search stops at the route's end
    EXPECT_EQ(AG_RT_NO_CONN_IP, m_stRoute.ChoiceOneConnIp(ulIp, usPort));
    // The number of distinct probed addresses equals TotalAddrCount, so every address in the route
    // was tried.
    EXPECT_EQ(m_stRoute.TotalAddrCount(), m_mapProbes.size());
    // and the route was rebuilt: every cursor is back before the first entry.
    EXPECT_EQ(-1, Layer(LAYER_INNER_CLB).iCurIdx);
}

TEST(CheckAgentConnect, ProbesALoopbackListener) {
    int iListen = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(iListen, 0);
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed struct binds port 0, letting the kernel pick a free port that getsockname reads
    // back.
    ASSERT_EQ(0, bind(iListen, reinterpret_cast<struct sockaddr*>(&stAddr), sizeof(stAddr)));
    ASSERT_EQ(0, listen(iListen, 4));
    socklen_t uiLen = sizeof(stAddr);
    ASSERT_EQ(0, getsockname(iListen, reinterpret_cast<struct sockaddr*>(&stAddr), &uiLen));
    // INADDR_LOOPBACK is in host order like ConnAddr's ulIp; the port is turned back to host order
    // with ntohs.
    const ConnAddr stTarget{INADDR_LOOPBACK, ntohs(stAddr.sin_port)};
    EXPECT_TRUE(CheckAgentConnect(stTarget));
    close(iListen);
    // Once the listener is closed nothing accepts on that port, so the probe is expected to fail.
    EXPECT_FALSE(CheckAgentConnect(stTarget));
}

}  // namespace
