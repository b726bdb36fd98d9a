// The session table and the service manager: creation limits, running and
// releasing services, late events, and the timeout walk.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_framework/util/sess_center.h"
#include "agent_framework/util/service_factory.h"
#include "agent_framework/appframe/service_manager.h"
#include "svc_test_env.h"
#include "svc_test_services.h"

using namespace SEC;
using svctest::AssertText;
using svctest::LogHas;
using svctest::SvcScript;
using svctest::TestService;

namespace {

// --- SessCenter ---------------------------------------------------------

struct Payload {
    int iValue;
};

// Passed as the user pointer to CheckSessTimeout. vSeen records the visit order, and vAnswers
// supplies the callback's answer for each visit.
struct Walk {
    std::vector<int> vSeen;
    std::vector<int> vAnswers;  // by visit; KEEP when the list runs out
};

// Records the index first, then answers with the entry for this visit number (n counts earlier
// visits). For example, the third visit gets vAnswers[2], or SESS_CHECK_KEEP if the list is
// shorter.
int RecordVisit(SessCenter<Payload>*, int iIdx, void* pUser) {
    Walk* pWalk = static_cast<Walk*>(pUser);
    const size_t n = pWalk->vSeen.size();
    pWalk->vSeen.push_back(iIdx);
    return n < pWalk->vAnswers.size() ? pWalk->vAnswers[n] : SESS_CHECK_KEEP;
}

class SessCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock starts at 5000 ms, so a 10 ms advance shows up as tv_usec 10000 with tv_sec 5.
        svctest::SetNowMs(5000);
        ASSERT_TRUE(table.Init(4));
    }
    // Runs one timeout walk and returns the indices it visited. iMax 0 puts no limit on how many
    // are examined.
    std::vector<int> WalkAll(std::vector<int> vAnswers = {}, int iMax = 0) {
        Walk w{{}, std::move(vAnswers)};
        table.CheckSessTimeout(RecordVisit, &w, iMax);
        return w.vSeen;
    }
    SessCenter<Payload> table;
};

TEST_F(SessCenterTest, FreedElementsAreTakenFirstAndTheTableRunsOut) {
    // A fresh table hands out indices 0 to 3 in order, and -1 once all four are in use.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(table.AllocSess(), i);
    EXPECT_EQ(table.AllocSess(), -1);
    table.FreeSess(2);
    table.FreeSess(0);
    // Freeing an index that is not in use, or one outside 0..3, leaves the used count unchanged.
    table.FreeSess(0);   // not in use: ignored
    table.FreeSess(17);  // out of range: ignored
    EXPECT_EQ(table.GetUsedCnt(), 2);
    // The freed indices are handed out again, 0 before 2.
    EXPECT_EQ(table.AllocSess(), 0);
    EXPECT_EQ(table.AllocSess(), 2);
    EXPECT_EQ(table.GetSess(-1), nullptr);
}

TEST_F(SessCenterTest, WalkGoesOldestFirstAndRefreshMovesToTheHead) {
    for (int i = 0; i < 4; ++i) table.AllocSess();
    EXPECT_EQ(WalkAll(), (std::vector<int>{0, 1, 2, 3}));
    svctest::AdvanceMs(10);
    // A refresh stamps the current time and moves index 1 to the newest end, so the walk, which
    // goes oldest first, reaches it last.
    table.RefreshSessTime(1);
    EXPECT_EQ(table.GetSessTime(1).tv_usec, 10000);
    EXPECT_EQ(WalkAll(), (std::vector<int>{0, 2, 3, 1}));
    // A freed element gets time 0 and leaves the walk order.
    table.FreeSess(3);
    EXPECT_EQ(table.GetSessTime(3).tv_sec, 0);
    EXPECT_EQ(WalkAll(), (std::vector<int>{0, 2, 1}));
}

// SESS_CHECK_FREE frees 0, SESS_CHECK_REFRESH moves 1 to the newest end, and SESS_CHECK_STOP at 2
// ends the walk before 3 is visited.
TEST_F(SessCenterTest, WalkAnswersFreeRefreshAndStop) {
    for (int i = 0; i < 4; ++i) table.AllocSess();
    // 0 freed, 1 refreshed (not visited again), 2 stops the walk.
    EXPECT_EQ(WalkAll({SESS_CHECK_FREE, SESS_CHECK_REFRESH, SESS_CHECK_STOP}),
              (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(table.GetSess(0), nullptr);
    // After that walk the order is 2, 3, then the refreshed 1.
    EXPECT_EQ(WalkAll(), (std::vector<int>{2, 3, 1}));
    // Every element refreshed: each is seen exactly once.
    EXPECT_EQ(WalkAll({2, 2, 2}), (std::vector<int>{2, 3, 1}));
}

// The limit counts beyond the first element: iMax 1 visits 2 elements, iMax 2 visits 3, and 0
// visits all 4.
TEST_F(SessCenterTest, WalkExaminesAtMostMaxPlusOne) {
    for (int i = 0; i < 4; ++i) table.AllocSess();
    EXPECT_EQ(WalkAll({}, 1).size(), 2u);
    EXPECT_EQ(WalkAll({}, 2).size(), 3u);
    EXPECT_EQ(WalkAll({}, 0).size(), 4u);
}

// Init(0) is refused without allocating, so a later Init(1) still succeeds. A second Init is
// refused with the `!m_pSessArray` assertion.
TEST_F(SessCenterTest, InitRefusesZeroAndSecondInit) {
    svctest::MarkLog();
    SessCenter<Payload> t;
    EXPECT_FALSE(t.Init(0));
    EXPECT_TRUE(t.Init(1));
    EXPECT_FALSE(t.Init(1));
    EXPECT_TRUE(LogHas(AssertText("!m_pSessArray")));
}

// --- CServiceManager -----------------------------------------------------

class ManagerTest : public ::testing::Test, public svctest::ScriptOwner {
protected:
    void SetUp() override {
        svctest::SetNowMs(1000000);
        svctest::MarkLog();
    }
    // Releases ids 0 to 15 to cover every table size used here; ids that are not in use are
    // ignored.
    void TearDown() override {
        for (int i = 0; i < 16; ++i) mgr.ReleaseService(i);
    }
    // Defaults to a 2000 ms timeout and no walk limit. The log is marked afterwards so Init's
    // output is excluded.
    void InitMgr(int iMax, int iTimeoutMs = 2000, int iMaxCheck = 0) {
        ASSERT_TRUE(mgr.Init(iMax, iTimeoutMs, iMaxCheck));
        svctest::MarkLog();
    }
    CService* Create(SvcScript& script) {
        ServiceContext ctx = svctest::ScriptContext(&script);
        return mgr.CreateService(svctest::TestFactory(), &ctx);
    }
    // A created service that has run once and now waits in state 1001
    // (iStateTimeoutMs 0: the manager's default timeout).
    int StartWaiting(SvcScript& script, int iStateTimeoutMs = 0) {
        script.fnStart = [iStateTimeoutMs](TestService& s) {
            s.Go2Stat(1001, "WAIT_RSP", iStateTimeoutMs);
            return 0;
        };
        CService* p = Create(script);
        EXPECT_NE(p, nullptr);
        // If creation fails, -1 is returned; RunService(-1) just returns false.
        const int iSess = p ? p->GetSessId() : -1;
        mgr.RunService(iSess);
        return iSess;
    }
    CServiceManager mgr;
};

// A zero timeout and a zero service count are each refused, and each refusal logs "param inval"
// once.
TEST_F(ManagerTest, InitRefusesNonPositiveParameters) {
    EXPECT_FALSE(mgr.Init(10, 0, 0));
    EXPECT_FALSE(mgr.Init(0, 2000, 0));
    EXPECT_EQ(svctest::LogCount("param inval"), 2);
}

// Three services fill a table of three. The fourth is refused at the session table, and the live
// services and pool counts stay as they were.
TEST_F(ManagerTest, FullTableRefusesTheNextServiceAndStaysUnchanged) {
    InitMgr(3);
    SvcScript& script = NewScript();
    CService* ap[3];
    for (auto& p : ap) {
        p = Create(script);
        ASSERT_NE(p, nullptr);
    }
    int iUsed = 0, iFree = 0;
    // Pool counts read while the table is full, to compare with the counts after the refused
    // creation.
    CServiceFactory::GetMemPool().GetStatic(&iUsed, &iFree);

    EXPECT_EQ(Create(script), nullptr);
    EXPECT_TRUE(LogHas("session pool alloc failed!"));
    EXPECT_EQ(mgr.GetServiceCount(), 3);
    for (CService* p : ap) EXPECT_EQ(mgr.GetService(p->GetSessId()), p);
    int iUsed2 = 0, iFree2 = 0;
    CServiceFactory::GetMemPool().GetStatic(&iUsed2, &iFree2);
    EXPECT_EQ(iUsed2, iUsed);
    EXPECT_EQ(iFree2, iFree);
    // None of the three running services is destroyed by the refusal.
    EXPECT_EQ(script.iDestroyed, 0);
}

// OnStart returns 5, which becomes the finish code. The service is destroyed and its session freed
// inside the first RunService, which still returns true.
TEST_F(ManagerTest, ServiceFinishingInOnStartIsReleasedInFirstRun) {
    InitMgr(4);
    SvcScript& script = NewScript();
    script.fnStart = [](TestService&) { return 5; };
    CService* p = Create(script);
    ASSERT_NE(p, nullptr);
    const int iSess = p->GetSessId();
    EXPECT_EQ(mgr.GetService(iSess), p);
    EXPECT_TRUE(mgr.RunService(iSess));
    EXPECT_EQ(script.vFinished, std::vector<int>{5});
    EXPECT_EQ(script.iDestroyed, 1);
    EXPECT_EQ(mgr.GetService(iSess), nullptr);
    EXPECT_EQ(mgr.GetServiceCount(), 0);
}

// fnProc returns 1, so the response that arrives first finishes the service.
TEST_F(ManagerTest, LateEventForAFreedSessionIsLoggedAndIgnored) {
    InitMgr(4);
    SvcScript& script = NewScript();
    script.fnProc = [](TestService&) { return 1; };
    const int iSess = StartWaiting(script);
    EXPECT_TRUE(mgr.RunService(iSess));  // the response: finishes
    svctest::MarkLog();
    // The session is free, so the late event is refused and logged, and fnProc is not called
    // again.
    EXPECT_FALSE(mgr.RunService(iSess));  // a late second response
    EXPECT_TRUE(LogHas("service with sess id " + std::to_string(iSess) + " not fount"));
    EXPECT_EQ(script.iProcs, 1);
    EXPECT_FALSE(mgr.RunService(-1));
    // 99 lies beyond the four-session table and is refused the same way as -1.
    EXPECT_FALSE(mgr.RunService(99));
}

TEST_F(ManagerTest, FailedInitFreesServiceAndSessionWithoutFinishing) {
    InitMgr(2);
    SvcScript& script = NewScript();
    // OnInit returns false: creation yields nullptr and the service is destroyed without OnFinish.
    // Releasing it after a failed init skips the IsFin() check.
    script.fnInit = [](TestService&) { return false; };
    EXPECT_EQ(Create(script), nullptr);
    EXPECT_TRUE(LogHas("servcie init failed!"));
    EXPECT_EQ(script.iDestroyed, 1);
    EXPECT_TRUE(script.vFinished.empty());
    EXPECT_EQ(mgr.GetServiceCount(), 0);
    EXPECT_FALSE(LogHas(AssertText("IsFin()")));  // a failed init need not finish
}

// CreateService keeps its own copy of the context: OnInit still sees the package, but afterwards
// pPkg and iPkgLen are cleared while address and socket are kept.
TEST_F(ManagerTest, ContextIsCopiedAndItsPackageDropped) {
    InitMgr(2);
    SvcScript& script = NewScript();
    int iSeenLen = 0;
    script.fnInit = [&](TestService& s) {
        iSeenLen = s.GetContext().iPkgLen;
        s.Go2Stat(1001, "TOO_EARLY", 0);  // a state change in OnInit is undone
        return true;
    };
    ServiceContext ctx = svctest::ScriptContext(&script);
    ctx.iAddrName = 3;
    ctx.iSocket = 9;
    CService* p = mgr.CreateService(svctest::TestFactory(), &ctx);
    ASSERT_NE(p, nullptr);
    // ScriptContext passes the script itself as the package, so OnInit sees a length of
    // sizeof(SvcScript).
    EXPECT_EQ(iSeenLen, static_cast<int>(sizeof(SvcScript)));
    EXPECT_EQ(p->GetContext().pPkg, nullptr);
    EXPECT_EQ(p->GetContext().iPkgLen, 0);
    EXPECT_EQ(p->GetContext().iAddrName, 3);
    EXPECT_EQ(p->GetContext().iSocket, 9);
    // Go2Stat during OnInit is rolled back to SYS_STAT_START, and the manager logs the assertion
    // that caught it.
    EXPECT_EQ(p->GetStat(), SYS_STAT_START);
    EXPECT_TRUE(LogHas(AssertText("GetStat() == SYS_STAT_START")));
}

// Releasing a waiting service from outside finishes it with -1 and frees its session.
TEST_F(ManagerTest, ReleaseServiceFinishesWithMinusOne) {
    InitMgr(2);
    SvcScript& script = NewScript();
    const int iSess = StartWaiting(script);
    mgr.ReleaseService(iSess);
    EXPECT_EQ(script.vFinished, std::vector<int>{-1});
    EXPECT_EQ(mgr.GetService(iSess), nullptr);
    mgr.ReleaseService(iSess);  // no longer in use: nothing happens
    EXPECT_EQ(script.vFinished.size(), 1u);
}

// The id of a released session is the next one handed out.
TEST_F(ManagerTest, FreedSessionIdIsReusedFirst) {
    InitMgr(4);
    SvcScript& script = NewScript();
    const int a = StartWaiting(script);
    const int b = StartWaiting(script);
    mgr.ReleaseService(a);
    CService* p = Create(script);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetSessId(), a);
    EXPECT_NE(b, a);
}

// Here the service is allocated and initialised without the manager. Release on an unfinished
// service logs IsFin() but still destroys it.
TEST_F(ManagerTest, ReleaseOfUnfinishedServiceIsLogged) {
    InitMgr(2);
    SvcScript& script = NewScript();
    ServiceContext ctx = svctest::ScriptContext(&script);
    CService* p = svctest::TestFactory()->AllocService();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->Init(&ctx));
    p->Release();
    EXPECT_TRUE(LogHas(AssertText("IsFin()")));
    EXPECT_EQ(script.iDestroyed, 1);
}

// Three idle services last run 3000, 2500 and 500 ms ago: the first two time
// out, oldest first, and the walk stops at the third.
TEST_F(ManagerTest, TimeoutWalkGoesOldestFirstAndStopsAtFirstOnTime) {
    InitMgr(8);
    std::vector<int> vOrder;
    SvcScript* scripts[3] = {&NewScript(), &NewScript(), &NewScript()};
    int aiSess[3];
    const int aiAgoMs[3] = {3000, 2500, 500};
    for (int i = 0; i < 3; ++i) {
        scripts[i]->fnTimeout = [&vOrder, i](TestService& s) {
            vOrder.push_back(i);
            s.Finish(-1);
        };
        aiSess[i] = StartWaiting(*scripts[i]);
        // The clock advances 500 ms after the first start, 2000 after the second and 500 after the
        // third. The services are then 3000, 2500 and 500 ms old against the 2000 ms default.
        svctest::AdvanceMs(i < 2 ? aiAgoMs[i] - aiAgoMs[i + 1] : aiAgoMs[2]);
    }
    // fnTimeout finishes the first two with -1, so the manager frees them. The third is on time,
    // so the walk stops before its fnTimeout runs.
    mgr.CheckTimeout();
    EXPECT_EQ(vOrder, (std::vector<int>{0, 1}));
    EXPECT_EQ(scripts[0]->vFinished, std::vector<int>{-1});
    EXPECT_EQ(mgr.GetService(aiSess[0]), nullptr);
    EXPECT_EQ(mgr.GetService(aiSess[1]), nullptr);
    EXPECT_NE(mgr.GetService(aiSess[2]), nullptr);
    EXPECT_EQ(scripts[2]->iTimeouts, 0);
}

TEST_F(ManagerTest, SurvivorOfATimeoutGetsAFullNewTimeout) {
    InitMgr(4);
    SvcScript& script = NewScript();
    // fnTimeout does nothing, so the service survives its timeout.
    script.fnTimeout = [](TestService&) {};  // neither finishes nor moves on
    const int iSess = StartWaiting(script);
    svctest::AdvanceMs(2001);
    mgr.CheckTimeout();
    // The service is 2001 ms old, past the 2000 ms default, so the first timeout fires.
    EXPECT_EQ(script.iTimeouts, 1);
    // The timeout reset the service's time, so an immediate second walk finds nothing late.
    mgr.CheckTimeout();
    // 2000 ms after the reset the service is not yet late, because the limit has to be exceeded;
    // at 2001 ms it times out again.
    svctest::AdvanceMs(2000);
    mgr.CheckTimeout();
    EXPECT_EQ(script.iTimeouts, 1);
    svctest::AdvanceMs(1);
    mgr.CheckTimeout();
    EXPECT_EQ(script.iTimeouts, 2);
    EXPECT_NE(mgr.GetService(iSess), nullptr);
}

TEST_F(ManagerTest, OneWalkExaminesAtMostMaxCheckPlusOneSessions) {
    // All five sessions are 5000 ms old against a 2000 ms timeout, so every examined one times
    // out. Limit 1 examines 2, limit 2 examines 3, and 0 examines all 5.
    const struct {
        int iMaxCheck;
        int iExpectTimeouts;
    } astCases[] = {{1, 2}, {2, 3}, {0, 5}};
    for (const auto& c : astCases) {
        CServiceManager m;
        ASSERT_TRUE(m.Init(8, 2000, c.iMaxCheck));
        // The script is local to the iteration, so every service made from it is released before
        // it goes out of scope.
        SvcScript script;
        script.fnStart = [](TestService& s) {
            s.Go2Stat(1001, "WAIT", 0);
            return 0;
        };
        for (int i = 0; i < 5; ++i) {
            ServiceContext ctx = svctest::ScriptContext(&script);
            CService* p = m.CreateService(svctest::TestFactory(), &ctx);
            ASSERT_NE(p, nullptr);
            m.RunService(p->GetSessId());
        }
        svctest::AdvanceMs(5000);
        m.CheckTimeout();
        EXPECT_EQ(script.iTimeouts, c.iExpectTimeouts) << "max " << c.iMaxCheck;
        for (int i = 0; i < 8; ++i) m.ReleaseService(i);
    }
}

// A state with its own timeout longer than the default does not stop the
// walk; one with a shorter timeout is late sooner.
TEST_F(ManagerTest, PerStateTimeoutsOverrideTheDefault) {
    // slow uses its own 10000 ms timeout, normal the 2000 ms default, and quick 500 ms; the walk
    // order is slow, normal, quick.
    InitMgr(8);
    SvcScript& slow = NewScript();
    SvcScript& normal = NewScript();
    SvcScript& quick = NewScript();
    StartWaiting(slow, 10000);
    svctest::AdvanceMs(100);
    StartWaiting(normal);
    StartWaiting(quick, 500);

    // Ages are now slow 601, normal 501 and quick 501 ms. quick is past its 500 ms, but the walk
    // stops at normal before reaching it.
    svctest::AdvanceMs(501);
    mgr.CheckTimeout();  // slow: kept; normal: on time, stops the walk
    EXPECT_EQ(quick.iTimeouts, 0);
    // Ages are now slow 2101, normal 2001 and quick 2001 ms. slow is within 10000 and is kept
    // while the walk goes on; normal and quick both time out.
    svctest::AdvanceMs(1500);
    mgr.CheckTimeout();
    EXPECT_EQ(slow.iTimeouts, 0);
    EXPECT_EQ(normal.iTimeouts, 1);
    EXPECT_EQ(quick.iTimeouts, 1);
}

}  // namespace
