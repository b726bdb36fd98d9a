// CAction: the state dispatch, finishing, timeouts, child actions and the
// misuse paths that are logged as assertions.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_framework/appframe/service_action.h"
#include "svc_test_env.h"

using namespace SEC;
using svctest::AssertText;
using svctest::LogHas;

namespace {

// ScriptAction lets each test swap in its own OnStart, ProcAction and OnTimeout through the
// std::function members, while keeping the CAction defaults for any handler left null. It records
// every OnFinish result and counts ProcAction calls, so a test can see which hook the base class
// dispatched to and how often.
class ScriptAction : public CAction {
public:
    // Returning 0 leaves the action running in whatever state the handler set. Any nonzero value
    // finishes it with that value in the same Run, as NonZeroStartResultFinishesInFirstRun checks
    // with 5.
    std::function<int(ScriptAction&)> fnStart = [](ScriptAction&) { return 0; };
    std::function<int(ScriptAction&)> fnProc;      // null: the default handler
    std::function<void(ScriptAction&)> fnTimeout;  // null: the default
    // There is one entry per OnFinish call. Tests compare the whole vector, which proves both the
    // result and that OnFinish ran exactly once.
    std::vector<int> vFinished;
    // This is counted even when the base handler runs, so a test can tell that the event reached
    // ProcAction rather than OnStart.
    int iProcCalls = 0;

    int OnStart() override { return fnStart(*this); }
    void OnFinish(int iResult) override { vFinished.push_back(iResult); }
    int ProcAction() override {
        ++iProcCalls;
        // The fallback is CAction::ProcAction. DefaultTimeoutAndDefaultHandlerFinishWithMinusOne
        // shows that it logs the current state and finishes with -1.
        return fnProc ? fnProc(*this) : CAction::ProcAction();
    }
    // Without fnTimeout, the base OnTimeout finishes the action with -1. A fnTimeout that does
    // nothing keeps the action waiting.
    void OnTimeout() override {
        if (fnTimeout)
            fnTimeout(*this);
        else
            CAction::OnTimeout();
    }
};

class ActionTest : public ::testing::Test {
protected:
    // Each test's LogHas and LogCount checks look only at lines logged after this mark.
    void SetUp() override { svctest::MarkLog(); }
    // The parent's start hands over to a child that waits in its own state.
    static void WithWaitingChild(ScriptAction& parent, ScriptAction& child, int iChildTimeoutMs) {
        // The child moves to state 1101 with the given timeout and returns 0, so it stays running
        // and waits for the next event.
        child.fnStart = [iChildTimeoutMs](ScriptAction& s) {
            s.Go2Stat(1101, "CHILD_WAIT", iChildTimeoutMs);
            return 0;
        };
        // The parent enters its own wait state, with no timeout, before handing over. While the
        // child is in charge, the parent's GetTimeout therefore reports the child's value.
        parent.fnStart = [&child](ScriptAction& s) {
            s.Go2Stat(1001, "PARENT_WAIT_CHILD", 0);
            s.RunChildAction(&child);
            return 0;
        };
    }
};

// OnStart returns 5, so the first Run calls OnFinish(5), moves the action to SYS_STAT_FINISH and
// resets the session id from 7 to -1.
TEST_F(ActionTest, NonZeroStartResultFinishesInFirstRun) {
    ScriptAction a;
    a.SetSessId(7);
    a.fnStart = [](ScriptAction&) { return 5; };
    EXPECT_TRUE(a.Run());
    EXPECT_TRUE(a.IsFin());
    EXPECT_EQ(a.vFinished, std::vector<int>{5});
    EXPECT_EQ(a.GetSessId(), -1);
    EXPECT_STREQ(a.GetStatName(), "SYS_STAT_FINISH");
}

TEST_F(ActionTest, FinishCalledByHandlerRunsOnFinishInSameRun) {
    ScriptAction a;
    a.fnStart = [](ScriptAction& s) {
        s.Finish(0);
        return 0;
    };
    EXPECT_TRUE(a.Run());
    EXPECT_EQ(a.vFinished, std::vector<int>{0});
}

// The first Run only calls OnStart. The second Run is the next event; because the state is no
// longer the start state, it goes to ProcAction, which returns 9 for state 1001 and so finishes
// the action.
TEST_F(ActionTest, WaitingStateGetsNextEventInProcAction) {
    ScriptAction a;
    a.fnStart = [](ScriptAction& s) {
        s.Go2Stat(1001, "WAIT_RSP", 0);
        return 0;
    };
    a.fnProc = [](ScriptAction& s) { return s.GetStat() == 1001 ? 9 : 0; };
    a.Run();
    EXPECT_EQ(a.GetStat(), 1001);
    EXPECT_STREQ(a.GetStatName(), "WAIT_RSP");
    EXPECT_EQ(a.iProcCalls, 0);
    EXPECT_TRUE(a.vFinished.empty());
    a.Run();
    EXPECT_EQ(a.iProcCalls, 1);
    EXPECT_EQ(a.vFinished, std::vector<int>{9});
}

// After the action finishes, Run and NotifyTimeout each return false and each logs the
// "!m_bFinProcess" assertion, hence the count of 2.
TEST_F(ActionTest, RunAfterFinishIsRefusedAndOnFinishNotRepeated) {
    ScriptAction a;
    a.fnStart = [](ScriptAction&) { return 1; };
    a.Run();
    EXPECT_FALSE(a.Run());
    EXPECT_FALSE(a.NotifyTimeout());
    EXPECT_EQ(a.vFinished.size(), 1u);
    EXPECT_EQ(svctest::LogCount(AssertText("!m_bFinProcess")), 2);
}

// An action finished from outside (as ReleaseService does) gets its OnFinish
// from the next Run, once.
TEST_F(ActionTest, FinishFromOutsideRunsOnFinishOnce) {
    ScriptAction a;
    a.Finish(-1);
    EXPECT_TRUE(a.Run());
    EXPECT_EQ(a.vFinished, std::vector<int>{-1});
}

// A 70-character name keeps its first 63 characters, and a null name reads back as an empty
// string.
TEST_F(ActionTest, LongStateNameIsCutTo63Characters) {
    ScriptAction a;
    const std::string sLong(70, 'x');
    a.Go2Stat(1002, sLong.c_str(), 0);
    EXPECT_EQ(std::string(a.GetStatName()), sLong.substr(0, 63));
    a.Go2Stat(1003, nullptr, 0);
    EXPECT_STREQ(a.GetStatName(), "");
}

// For p, Go2Stat runs before the first Run, so Run dispatches to the base ProcAction instead of
// OnStart. That handler logs the state number and name, then finishes with -1.
TEST_F(ActionTest, DefaultTimeoutAndDefaultHandlerFinishWithMinusOne) {
    ScriptAction t;
    t.Run();
    EXPECT_TRUE(t.NotifyTimeout());
    EXPECT_EQ(t.vFinished, std::vector<int>{-1});

    ScriptAction p;
    p.Go2Stat(1005, "NO_HANDLER", 0);
    p.Run();
    EXPECT_EQ(p.vFinished, std::vector<int>{-1});
    EXPECT_TRUE(LogHas("some err happen, curr stat is 1005:NO_HANDLER"));
}

// NotifyTimeout reports true even when the handler neither finishes nor changes state.
TEST_F(ActionTest, TimeoutThatKeepsWaitingDoesNotFinish) {
    ScriptAction a;
    int iTimeouts = 0;
    a.fnTimeout = [&](ScriptAction&) { ++iTimeouts; };
    a.Run();
    EXPECT_TRUE(a.NotifyTimeout());
    EXPECT_EQ(iTimeouts, 1);
    EXPECT_FALSE(a.IsFin());
}

TEST_F(ActionTest, PerStateTimeoutIsReported) {
    ScriptAction a;
    a.Go2Stat(1001, "S", 500);
    EXPECT_EQ(a.GetTimeout(), 500);
    // A negative timeout, here -3, is reported as 0.
    a.Go2Stat(1002, "S", -3);
    EXPECT_EQ(a.GetTimeout(), 0);
}

// State 0 is refused and the action stays in SYS_STAT_START. A session id can be set only once, so
// the second call keeps 3. A negative id is refused and the id stays -1.
TEST_F(ActionTest, MisuseIsLoggedAndRefused) {
    ScriptAction a;
    a.Go2Stat(0, "BAD", 0);
    EXPECT_EQ(a.GetStat(), SYS_STAT_START);
    EXPECT_TRUE(LogHas(AssertText("iStat > 0")));

    a.SetSessId(3);
    a.SetSessId(4);
    EXPECT_EQ(a.GetSessId(), 3);
    EXPECT_TRUE(LogHas(AssertText("m_iSessId < 0")));

    ScriptAction b;
    b.SetSessId(-2);
    EXPECT_EQ(b.GetSessId(), -1);
    EXPECT_TRUE(LogHas(AssertText("iSessId >= 0")));
}

TEST_F(ActionTest, ReentrantRunIsLogged) {
    ScriptAction a;
    a.fnStart = [](ScriptAction& s) {
        s.Go2Stat(1001, "S", 0);
        s.Run();  // re-entry from inside a handler
        return 0;
    };
    a.Run();
    EXPECT_TRUE(LogHas(AssertText("!m_bRun")));
}

// A child runs in its parent's place until it finishes; the parent's handler
// then sees the child's outcome within the same event.
TEST_F(ActionTest, ChildActionRunsInPlaceOfParent) {
    // The child takes the parent's session id, 12. On the second Run, the child's ProcAction
    // returns 4 and the child finishes. The parent's ProcAction then runs in the same Run and maps
    // 4 to 8.
    ScriptAction child, parent;
    WithWaitingChild(parent, child, 700);
    child.fnProc = [](ScriptAction&) { return 4; };
    parent.SetSessId(12);
    parent.fnProc = [&](ScriptAction&) { return child.GetResult() == 4 ? 8 : 1; };

    parent.Run();
    EXPECT_EQ(child.GetSessId(), 12);
    EXPECT_EQ(parent.GetTimeout(), 700);  // the child's state is the one waiting
    EXPECT_EQ(parent.iProcCalls, 0);

    parent.Run();  // the child gets the event and finishes
    EXPECT_EQ(child.vFinished, std::vector<int>{4});
    EXPECT_EQ(parent.iProcCalls, 1);
    EXPECT_EQ(parent.vFinished, std::vector<int>{8});
}

// The child has timeout 0. The parent's NotifyTimeout reaches the child's default OnTimeout, which
// finishes the child with -1. The parent's handler then turns -1 into 6.
TEST_F(ActionTest, ChildTimeoutFinishesChildThenRunsParent) {
    ScriptAction child, parent;
    WithWaitingChild(parent, child, 0);
    parent.fnProc = [&](ScriptAction&) { return child.GetResult() == -1 ? 6 : 1; };
    parent.Run();
    EXPECT_TRUE(parent.NotifyTimeout());
    EXPECT_EQ(child.vFinished, std::vector<int>{-1});
    EXPECT_EQ(parent.vFinished, std::vector<int>{6});
}

// Finish while a child is in charge logs "!m_pChildAction" and the parent's own timeout of 0
// returns. The next Run delivers OnFinish(-1) to the parent only; the child never gets OnFinish.
TEST_F(ActionTest, FinishWhileChildInChargeIsLoggedAndDropsChild) {
    ScriptAction child, parent;
    WithWaitingChild(parent, child, 0);
    parent.Run();
    parent.Finish(-1);
    EXPECT_TRUE(LogHas(AssertText("!m_pChildAction")));
    EXPECT_EQ(parent.GetTimeout(), 0);
    parent.Run();
    EXPECT_EQ(parent.vFinished, std::vector<int>{-1});
    EXPECT_TRUE(child.vFinished.empty());
}

}  // namespace
