// Core binding: the mask from bind_core.cfg, applied to this process and to
// a child it started, and refused for a process that is not the agent's
// own plugin.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/runmode/bind_core.h"
#include "agent/runmode/runmode_module.h"
#include "sa_test/files.h"
#include "sa_test/log_capture.h"
#include "sa_test/temp_dir.h"

namespace {

// Counts the cores set in a mask, so each case can check the size of the mask as well as single
// members.
int Count(const cpu_set_t& st) {
    return CPU_COUNT(&st);
}

TEST(BindCoreTest, TypesAndListsGiveTheMask) {
    struct tCase {
        const char* pszText;
        bool bOk;
        int iCount;  // cores in the mask
        int iCore;   // a core that must be in it (-1: none)
        int iNot;    // a core that must not (-1: none)
    };
    // Each row is settings text with the expected parse result and mask. An empty or absent
    // bind_core list gives all 1024 slots of cpu_set_t. Entries that are out of range, negative or
    // not numbers are dropped, so "1,1024,99999,x,-1" leaves only core 1. A list with no usable
    // entry ("1024") gives all slots again. For type exclude, exclude_core removes cores (1024 - 2
    // = 1022) and bind_core is ignored. An unknown type, or no type line, fails.
    const tCase astCases[] = {
        {"type=bind\nbind_core=0\n", true, 1, 0, 1},
        {"type = bind\nbind_core= 0, 2 ,5\r\n", true, 3, 5, 1},
        {"type=bind\nbind_core=\n", true, 1024, 1023, -1},
        {"type=bind\n", true, 1024, 0, -1},
        {"type=bind\nbind_core=1,1024,99999,x,-1\n", true, 1, 1, 0},
        {"type=bind\nbind_core=1024\n", true, 1024, 0, -1},
        {"type=exclude\nexclude_core=0,3\n", true, 1022, 1, 3},
        {"type=exclude\n", true, 1024, 0, -1},
        {"type=exclude\nbind_core=0\n", true, 1024, 0, -1},
        {"type=pin\nbind_core=0\n", false, 0, -1, -1},
        {"bind_core=0\n", false, 0, -1, -1},
    };
    for (const tCase& c : astCases) {
        CBindCore o;
        ASSERT_EQ(o.ParseConfig(c.pszText), c.bOk) << c.pszText;
        EXPECT_EQ(o.Loaded(), c.bOk);
        // A failed parse leaves no mask to check; Loaded() has already been checked to be false
        // for it.
        if (!c.bOk)
            continue;
        EXPECT_EQ(Count(o.Mask()), c.iCount) << c.pszText;
        if (c.iCore >= 0) {
            EXPECT_TRUE(CPU_ISSET(c.iCore, &o.Mask())) << c.pszText;
        }
        if (c.iNot >= 0) {
            EXPECT_FALSE(CPU_ISSET(c.iNot, &o.Mask())) << c.pszText;
        }
    }
}

TEST(BindCoreTest, BadTypeKeepsThePreviousMask) {
    satest::LogCapture stLog;
    CBindCore o;
    ASSERT_TRUE(o.ParseConfig("type=bind\nbind_core=1\n"));
    // The misspelled type is refused and logged with the text that was read.
    EXPECT_FALSE(o.ParseConfig("type=bnid\nbind_core=0\n"));
    EXPECT_TRUE(stLog.Has("bind type error:bnid"));
    // The mask from the earlier successful parse survives the failed one: core 1 is still set.
    EXPECT_TRUE(CPU_ISSET(1, &o.Mask()));
    // A path that cannot be opened fails LoadConfig with its own log line.
    EXPECT_FALSE(o.LoadConfig("/nonexistent/bind_core.cfg"));
    EXPECT_TRUE(stLog.Has("invalid stream for bind core setting"));
}

// The affinity of this process is put back after each test.
class BindApplyTest : public ::testing::Test {
protected:
    // Saves this process's affinity before a test narrows it; TearDown writes it back so later
    // tests run on all their cores.
    void SetUp() override { ASSERT_EQ(sched_getaffinity(0, sizeof(m_stSaved), &m_stSaved), 0); }
    void TearDown() override {
        sched_setaffinity(0, sizeof(m_stSaved), &m_stSaved);
        // Kills and reaps the child so it neither outlives the test nor stays a zombie.
        if (m_iChild > 0) {
            kill(m_iChild, SIGKILL);
            waitpid(m_iChild, nullptr, 0);
        }
    }
    // A child that waits until it is killed.
    pid_t StartChild() {
        m_iChild = fork();
        // In the child fork returns 0; it only sleeps, then leaves with _exit so no atexit
        // handlers or test state of the copied process run.
        if (m_iChild == 0) {
            for (int i = 0; i < 600; ++i) sleep(1);  // bounded: ten minutes at most
            _exit(0);
        }
        return m_iChild;
    }
    // The first core this process may run on.
    int FirstCore() const {
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &m_stSaved))
                return i;
        // Reached only for an empty saved mask; 0 keeps the result a valid core index.
        return 0;
    }

    cpu_set_t m_stSaved;
    pid_t m_iChild = -1;
};

TEST_F(BindApplyTest, MaskReachesThisProcessAndAChild) {
    // Binding to the first core this process may use keeps the test valid on hosts with restricted
    // affinity.
    const int iCore = FirstCore();
    satest::TempDir stDir("sa_bind");
    satest::WriteAll(stDir.File("bind_core.cfg"),
                     "type=bind\nbind_core=" + std::to_string(iCore) + "\n");
    CBindCore o;
    ASSERT_TRUE(o.LoadConfig(stDir.File("bind_core.cfg").c_str()));
    // Pid 0 means the calling process to the sched_* calls, so the array names this process and
    // the child.
    const pid_t aPids[] = {0, StartChild()};
    ASSERT_GT(aPids[1], 0);
    ASSERT_TRUE(o.Apply(aPids, 2));
    for (pid_t iPid : aPids) {
        cpu_set_t st;
        ASSERT_EQ(sched_getaffinity(iPid, sizeof(st), &st), 0);
        EXPECT_EQ(CPU_COUNT(&st), 1) << iPid;
        EXPECT_TRUE(CPU_ISSET(iCore, &st)) << iPid;
    }
    // Only cores that are not there: the call fails and says so.
    satest::LogCapture stLog;
    ASSERT_TRUE(o.ParseConfig("type=bind\nbind_core=1023\n"));
    // The failure is checked only when core 1023 is outside this process's mask; on a host that
    // has it, the bind would succeed.
    if (!CPU_ISSET(1023, &m_stSaved)) {
        EXPECT_FALSE(o.Apply(aPids, 1));
        EXPECT_TRUE(stLog.Has("bind core of pid 0 fail"));
    }
}

TEST_F(BindApplyTest, OnlyTheAgentAndItsOwnPluginsAreBound) {
    const int iCore = FirstCore();
    const pid_t iChild = StartChild();
    ASSERT_GT(iChild, 0);
    // Static so the lambda, which captures nothing, can still read the child's pid.
    static pid_t s_iOwn;
    s_iOwn = iChild;
    // The installed check accepts only plugin 1001 together with exactly the child's pid; every
    // other id and pid pair is refused.
    InstallRunModeModule([](uint32_t ulId, uint32_t ulPid) {
        return ulId == 1001 && static_cast<pid_t>(ulPid) == s_iOwn;
    });
    ASSERT_TRUE(
        CBindCore::Instance().ParseConfig("type=bind\nbind_core=" + std::to_string(iCore) + "\n"));
    satest::LogCapture stLog;
    // Each of these refused calls fails before any binding happens, as the child's unchanged mask
    // below shows.
    EXPECT_FALSE(ApplyBindCoreTo(1002, static_cast<uint32_t>(iChild)));  // not that plugin
    EXPECT_FALSE(ApplyBindCoreTo(1001, 1));
    EXPECT_FALSE(ApplyBindCoreTo(1001, 0));
    EXPECT_TRUE(stLog.Has("is no process of plugin"));
    cpu_set_t st;
    ASSERT_EQ(sched_getaffinity(iChild, sizeof(st), &st), 0);
    // The child still has the full mask it inherited from this process.
    EXPECT_EQ(CPU_COUNT(&st), CPU_COUNT(&m_stSaved));
    EXPECT_TRUE(ApplyBindCoreTo(1001, static_cast<uint32_t>(iChild)));
    // Id 1000 with pid 0 succeeds although the installed check refuses that pair, and it binds
    // this process itself.
    EXPECT_TRUE(ApplyBindCoreTo(1000, 0));
    ASSERT_EQ(sched_getaffinity(iChild, sizeof(st), &st), 0);
    EXPECT_EQ(CPU_COUNT(&st), 1);
    ASSERT_EQ(sched_getaffinity(0, sizeof(st), &st), 0);
    EXPECT_EQ(CPU_COUNT(&st), 1);
}

}  // namespace
