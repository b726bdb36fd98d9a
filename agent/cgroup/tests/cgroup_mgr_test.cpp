// The control-group manager on fixture trees (a fake mountinfo, process
// files and group directories in a test directory) for the v2 and hybrid
// layouts, and on the machine's real hierarchy below the test's own groups.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_clock.h"
#include "agent/cgroup/cgroup_fs.h"
#include "agent/cgroup/cgroup_mgr.h"
#include "agent/conf/conf_mgr.h"
#include "agent/report/report_send.h"
#include "cgroup_test_groups.h"
#include "sa_test/files.h"
#include "sa_test/log_capture.h"
#include "sa_test/temp_dir.h"
#include "util/tulip_records.h"

namespace {

using satest::ReadAll;
using satest::WriteAll;

// Raw content bytes of every report the manager sends; SetUp clears it before each test.
std::vector<std::vector<uint8_t>> g_vReports;

// Installed as the report sender: copies usContentLen bytes of the request's content and always
// reports success.
bool Capture(uint32_t, const void* pReq, uint8_t) {
    const auto* pst = static_cast<const tDPRpOpLogReq*>(pReq);
    const auto* puc = reinterpret_cast<const uint8_t*>(pst->stData.acContent);
    g_vReports.emplace_back(puc, puc + pst->stData.usContentLen);
    return true;
}

// Reads the 4-byte big-endian field at ulOff; memcpy avoids an unaligned read.
uint32_t Be32(const std::vector<uint8_t>& v, size_t ulOff) {
    uint32_t ul;
    memcpy(&ul, v.data() + ulOff, 4);
    return ntohl(ul);
}

// The info text starts at CGS_INFO and ends at its first zero byte.
std::string InfoText(const std::vector<uint8_t>& v) {
    return std::string(reinterpret_cast<const char*>(v.data() + CGS_INFO));
}

// Starts the suite log before the first test and stops it after the last, for every test in this
// binary.
class LogEnv : public ::testing::Environment {
public:
    void SetUp() override { satest::StartSuiteLog(); }
    void TearDown() override { satest::StopSuiteLog(); }
};
const ::testing::Environment* const g_pEnv = ::testing::AddGlobalTestEnvironment(new LogEnv);

std::string Pid() {
    return std::to_string(getpid());
}

// A fake host: mountinfo, /proc files of process 1 and of this process, the
// settings file, 8 processors and 16 GiB.
class CgroupFixture : public ::testing::Test {
protected:
    // Points every path the manager reads into the temporary directory and starts the loop clock
    // at 1000000, so report times are known. Process 1's sched line names init with pid 1; the
    // container test overwrites it.
    void SetUp() override {
        SetReportSender(Capture);
        g_vReports.clear();
        g_stLoopClock.ulAgentSec = 1000000;
        m_stEnv.sMountInfo = m_oDir.File("mountinfo");
        m_stEnv.sSelfCgroup = m_oDir.File("self_cgroup");
        m_stEnv.stHost.sProcDir = m_oDir.File("proc");
        m_stEnv.stHost.sBootDir = m_oDir.Path();
        m_stEnv.sSettingsFile = m_oDir.File("settings.cfg");
        // Keeps Init from starting the control-group library.
        m_stEnv.bStartLibrary = false;
        mkdir(m_stEnv.stHost.sProcDir.c_str(), 0755);
        mkdir(m_oDir.File("proc/1").c_str(), 0755);
        mkdir(m_oDir.File("proc/" + Pid()).c_str(), 0755);
        WriteAll(m_oDir.File("proc/1/sched"), "init (1, #threads: 1)\n");
        // 16777216 kB is 16 GiB, the base of the shared group's memory share.
        WriteAll(m_oDir.File("proc/meminfo"), "MemTotal:       16777216 kB\n");
        std::string sCpu;
        // Eight processor lines, so the shared group's processor share is multiplied by 8.
        for (int i = 0; i < 8; ++i) sCpu += "processor\t: " + std::to_string(i) + "\n";
        WriteAll(m_oDir.File("proc/cpuinfo"), sCpu);
        WriteAll(m_oDir.File("proc/cmdline"), "ro\n");
    }
    void TearDown() override { SetReportSender(nullptr); }

    // One cgroup2 mount at "cg" whose root offers the controllers. By default this process sits at
    // "/".
    void Unified(const std::string& sProcCgroup = "0::/\n") {
        mkdir(m_oDir.File("cg").c_str(), 0755);
        WriteAll(m_oDir.File("cg/cgroup.controllers"), "cpuset cpu io memory pids\n");
        WriteAll(m_stEnv.sMountInfo, "30 25 0:26 / " + m_oDir.File("cg") +
                                         " rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n");
        // The same text serves as sSelfCgroup and as this process's /proc cgroup file.
        WriteAll(m_stEnv.sSelfCgroup, sProcCgroup);
        WriteAll(m_oDir.File("proc/" + Pid() + "/cgroup"), sProcCgroup);
    }
    // Mounts v1 cpu,cpuacct and memory hierarchies plus a cgroup2 mount named "unified". The
    // caller supplies the process's group text.
    void Hybrid(const std::string& sProcCgroup) {
        for (const char* psz : {"cpu", "memory", "unified"}) mkdir(m_oDir.File(psz).c_str(), 0755);
        WriteAll(m_stEnv.sMountInfo,
                 "32 31 0:29 / " + m_oDir.File("cpu") + " rw - cgroup cgroup rw,cpu,cpuacct\n" +
                     "35 31 0:32 / " + m_oDir.File("memory") + " rw - cgroup cgroup rw,memory\n" +
                     "41 31 0:38 / " + m_oDir.File("unified") + " rw - cgroup2 cgroup2 rw\n");
        WriteAll(m_stEnv.sSelfCgroup, sProcCgroup);
        WriteAll(m_oDir.File("proc/" + Pid() + "/cgroup"), sProcCgroup);
    }
    // Writes the settings and resets the manager before Init, so each call starts fresh; a failed
    // Init ends the test.
    void Start(const std::string& sSettings) {
        WriteAll(m_stEnv.sSettingsFile, sSettings);
        m_oMgr.Reset(m_stEnv);
        ASSERT_TRUE(m_oMgr.Init());
    }
    void Update() {
        // Moves the loop clock 1000 seconds ahead before each update; the report's time field must
        // carry the new value.
        g_stLoopClock.ulAgentSec += 1000;
        m_oMgr.SetTulipCgroup();
    }
    std::string Cg(const std::string& s) const { return ReadAll(m_oDir.File(s)); }

    satest::TempDir m_oDir{"sa_cg"};
    tCgroupEnv m_stEnv;
    CCgroupMgr m_oMgr;
};

// cpu=30 gives a quota of 30000 in a 100000 period; 200M gives 200 x 1048576 = 209715200.
TEST_F(CgroupFixture, UnifiedPerProcessGroupsEnableTheControllersAndTakeTheLimits) {
    Unified();
    Start("plugin=brisca-agent\ncpu=30\nmemory=200M\n");
    EXPECT_EQ(m_oMgr.Version(), CGROUP_VER_UNIFIED);
    Update();
    EXPECT_EQ(Cg("cg/cgroup.subtree_control"), "+cpu +memory");
    EXPECT_EQ(Cg("cg/tulip/cgroup.subtree_control"), "+cpu +memory");
    EXPECT_EQ(Cg("cg/tulip/brisca-agent/cpu.max"), "30000 100000");
    EXPECT_EQ(Cg("cg/tulip/brisca-agent/memory.max"), "209715200");
    EXPECT_EQ(Cg("cg/tulip/brisca-agent/memory.high"), "max");
    EXPECT_EQ(Cg("cg/tulip/brisca-agent/cgroup.procs"), Pid());
    EXPECT_EQ(m_oMgr.Attached().at("brisca-agent"), static_cast<uint32_t>(getpid()));

    // The report of an update describes the groups as they were before it.
    ASSERT_EQ(g_vReports.size(), 1u);
    // The first report is made before any group exists, so both controllers list no directory and
    // no pid.
    EXPECT_EQ(InfoText(g_vReports[0]), "cpu:#pid:;memory:#pid:;");
    Update();
    ASSERT_EQ(g_vReports.size(), 2u);
    const std::vector<uint8_t>& v = g_vReports[1];
    ASSERT_EQ(v.size(), CGROUP_STATUS_INFO_LEN);
    const std::string sDir = m_oDir.File("cg/tulip");
    EXPECT_EQ(InfoText(v),
              "cpu:" + sDir + "#pid:" + Pid() + ",;memory:" + sDir + "#pid:" + Pid() + ",;");
    // Memory is checked through the second 4 bytes of its field.
    EXPECT_EQ(Be32(v, CGS_TIME), g_stLoopClock.ulAgentSec);
    EXPECT_EQ(Be32(v, CGS_SWITCH), 3u);
    EXPECT_EQ(Be32(v, CGS_CPU), 30u);
    EXPECT_EQ(Be32(v, CGS_INTERVAL), 180u);
    EXPECT_EQ(Be32(v, CGS_MEMORY + 4), 209715200u);
    EXPECT_EQ(v[CGS_IN_CONTAINER], 0);
    EXPECT_EQ(v[CGS_VER], CGROUP_VER_UNIFIED);
}

// switch=8 is CGROUP_SWITCH_SHARED: one group, tulip_all, holds every matched process.
TEST_F(CgroupFixture, TheSharedGroupScalesTheProcessorShareAndTakesAShareOfMemory) {
    Unified();
    Start("switch=8\nplugin=brisca-agent\n");
    Update();
    EXPECT_EQ(m_oMgr.GroupName(), "tulip_all");
    EXPECT_EQ(Cg("cg/tulip_all/cpu.max"), "160000 100000");  // min(200, 20 x 8)
    EXPECT_EQ(Cg("cg/tulip_all/memory.max"), "858993459");   // 5 % of 16 GiB
    EXPECT_EQ(Cg("cg/tulip_all/cgroup.procs"), Pid());
    Update();
    EXPECT_EQ(Be32(g_vReports.back(), CGS_MEMORY + 4), 5u);  // the ratio, for "switch" 8
    EXPECT_NE(InfoText(g_vReports.back()).find("tulip_all#pid:" + Pid() + ",;"), std::string::npos);
}

TEST_F(CgroupFixture, HybridUsesV1FilesAndMovesNothingOutOfAGroupItDidNotMake) {
    // The memory group of this process is someone else's: the hierarchy's
    // root is no place to move it to.
    Hybrid("4:memory:/other\n1:cpu,cpuacct:/\n0::/\n");
    // memory=1 first parses to 10 MiB, yet the limit expected is 104857600, the default
    // min_memory; cpu=0 must still yield a quota of 1000.
    Start("plugin=brisca-agent\nmemory=1\ncpu=0\n");
    EXPECT_EQ(m_oMgr.Version(), CGROUP_VER_HYBRID);
    satest::MarkLog();
    Update();
    EXPECT_EQ(Cg("cpu/tulip/brisca-agent/cpu.cfs_quota_us"), "1000");
    EXPECT_EQ(Cg("cpu/tulip/brisca-agent/cpu.cfs_period_us"), "100000");
    EXPECT_EQ(Cg("cpu/tulip/brisca-agent/cgroup.procs"), Pid());
    EXPECT_EQ(Cg("memory/tulip/brisca-agent/memory.limit_in_bytes"), "104857600");  // min_memory
    EXPECT_EQ(Cg("memory/tulip/brisca-agent/memory.soft_limit_in_bytes"), "-1");
    // Both limit files are written, but the process stays in /other, so the memory group gets no
    // cgroup.procs and nothing is recorded as attached.
    EXPECT_FALSE(satest::Exists(m_oDir.File("memory/tulip/brisca-agent/cgroup.procs")));
    EXPECT_TRUE(satest::LogHas("not moved (memory)"));
    EXPECT_EQ(m_oMgr.Attached().count("brisca-agent"), 0u);

    // Below its own groups it goes.
    Start("plugin=brisca-agent\nparent=self/t1\n");
    Update();
    EXPECT_EQ(Cg("memory/other/t1/tulip/brisca-agent/cgroup.procs"), Pid());
    EXPECT_EQ(Cg("cpu/t1/tulip/brisca-agent/cgroup.procs"), Pid());
    EXPECT_EQ(m_oMgr.Attached().count("brisca-agent"), 1u);
}

TEST_F(CgroupFixture, AParentOutsideTheHierarchyOrALinkedGroupWritesNothingOutside) {
    Unified();
    // Two escapes at once: a parent reaching up with "..", and cg/tulip made a link to a directory
    // outside the hierarchy; neither may receive any file.
    mkdir(m_oDir.File("outside").c_str(), 0755);
    symlink(m_oDir.File("outside").c_str(), m_oDir.File("cg/tulip").c_str());
    Start("plugin=brisca-agent\nparent=../outside\n");
    Update();
    EXPECT_TRUE(std::filesystem::is_empty(m_oDir.File("outside")));
    // The temporary root, reached by "../" from cg, must get no cgroup.procs either.
    EXPECT_FALSE(satest::Exists(m_oDir.File("cgroup.procs")));
    EXPECT_EQ(m_oMgr.Attached().count("brisca-agent"), 0u);
}

TEST_F(CgroupFixture, InsideAContainerTheUpdateDoesNothing) {
    // A sched line for process 1 naming another program and pid makes the manager see a container,
    // so no report is sent and no group is made.
    WriteAll(m_oDir.File("proc/1/sched"), "bash (4242, #threads: 1)\n");
    Unified();
    Start("plugin=brisca-agent\n");
    Update();
    EXPECT_TRUE(g_vReports.empty());
    EXPECT_FALSE(satest::Exists(m_oDir.File("cg/tulip")));
    EXPECT_TRUE(m_oMgr.IsInContainer());
}

TEST_F(CgroupFixture, WithoutHierarchiesOnlyTheReportGoesAndSwitchZeroConfinesNothing) {
    // Empty mountinfo and group text leave no hierarchy, so the version is CGROUP_VER_NONE.
    WriteAll(m_stEnv.sMountInfo, "");
    WriteAll(m_stEnv.sSelfCgroup, "");
    Start("plugin=brisca-agent\n");
    satest::MarkLog();
    Update();
    ASSERT_EQ(g_vReports.size(), 1u);
    EXPECT_EQ(g_vReports[0][CGS_VER], CGROUP_VER_NONE);
    // Attaching a plugin with no hierarchy only logs.
    m_oMgr.AddPluginIntoCgroup(1001, 2);
    EXPECT_TRUE(satest::LogHas("system not support cgroup"));

    Unified();
    // 40 is at least 32, so switch reads as 0 and no tulip group is made.
    Start("switch=40\nplugin=brisca-agent\n");
    Update();
    EXPECT_EQ(Be32(g_vReports.back(), CGS_SWITCH), 0u);
    EXPECT_FALSE(satest::Exists(m_oDir.File("cg/tulip")));
}

TEST_F(CgroupFixture, MemoryFiguresComeFromThePluginsOwnGroup) {
    Hybrid("4:memory:/\n1:cpu,cpuacct:/\n0::/\n");
    Start("plugin=brisca-agent\n");
    // Plugin id 1003 maps to tulip/sap1003. memory.current has no file in this v1 group, so it is
    // left out of the map, and values come back trimmed of outer whitespace.
    const std::string sDir = m_oDir.File("memory/tulip/sap1003");
    ASSERT_TRUE(CgroupMakeDirs(m_oDir.File("memory"), "tulip/sap1003"));
    WriteAll(sDir + "/memory.usage_in_bytes", " 12345\n");
    WriteAll(sDir + "/memory.oom_control", "oom_kill_disable 0\noom_kill 2\n");
    std::map<std::string, std::string> map;
    EXPECT_EQ(m_oMgr.GetMemoryCgroupValues(
                  1003, {"memory.usage_in_bytes", "memory.oom_control", "memory.current"}, map),
              0u);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map["memory.usage_in_bytes"], "12345");
    EXPECT_EQ(map["memory.oom_control"], "oom_kill_disable 0\noom_kill 2");
}

// ---- the machine's own hierarchy ----

// A child of the test running a copy of sleep as "<base>/plugins/sap1001".
class CChild {
public:
    // The copy runs with argv[0] "sap1001" and sleeps 60 seconds. If exec fails, the child exits
    // with 127.
    explicit CChild(const std::string& sExe) {
        m_iPid = fork();
        if (m_iPid == 0) {
            execl(sExe.c_str(), "sap1001", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Kills and reaps the child so that no process outlives the test.
    ~CChild() {
        if (m_iPid > 0) {
            kill(m_iPid, SIGKILL);
            waitpid(m_iPid, nullptr, 0);
        }
    }
    int Pid() const { return m_iPid; }

private:
    int m_iPid = -1;
};

// Polls /proc/<pid>/exe for up to 2 seconds (200 x 10 ms) until the forked child has exec'd the
// copy. Until then it still shows the test binary.
bool WaitExe(int iPid, const std::string& sExe) {
    for (int i = 0; i < 200; ++i) {
        std::error_code ec;
        if (std::filesystem::read_symlink("/proc/" + std::to_string(iPid) + "/exe", ec).string() ==
            sExe)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(CgroupReal, APluginIsConfinedBelowTheTestsOwnGroupsWithItsLimits) {
    if (geteuid() != 0)
        GTEST_SKIP() << "control groups need root";
    SetReportSender(Capture);
    satest::TempDir oBase{"sa_cgr"};
    char szReal[PATH_MAX];
    // The base is resolved so that it matches the resolved path shown by /proc/<pid>/exe.
    ASSERT_NE(realpath(oBase.Path().c_str(), szReal), nullptr);
    const std::string sBase = szReal;
    ASSERT_TRUE(g_ConfMgr.SetBaseDir(sBase.c_str()));
    mkdir((sBase + "/plugins").c_str(), 0700);
    const std::string sExe = sBase + "/plugins/sap1001";
    // The copy of sleep gives a process whose executable is <base>/plugins/sap1001.
    std::filesystem::copy_file("/bin/sleep", sExe);
    chmod(sExe.c_str(), 0755);

    const std::string sTop = "sa-cg-test-" + Pid();
    WriteAll(oBase.File("settings.cfg"),
             "plugin=sap1001\ncpu=30\nmemory=64M\nparent=self/" + sTop + "\n");
    tCgroupEnv stEnv;
    stEnv.sSettingsFile = oBase.File("settings.cfg");
    CCgroupMgr oMgr;
    oMgr.Reset(stEnv);
    if (!oMgr.Init() || oMgr.Version() == CGROUP_VER_NONE)
        GTEST_SKIP() << "no cpu or memory hierarchy here";
    if (oMgr.IsInContainer())
        GTEST_SKIP() << "the agent confines nothing inside a container";
    if (oMgr.Version() == CGROUP_VER_UNIFIED)
        GTEST_SKIP() << "v2 groups need a delegated subtree without processes; fixtures cover v2";
    // Declared before the child block, so the test's groups are removed only after the child is
    // killed.
    cgtest::TestGroups oGuard;
    for (const char* psz : {"cpu", "memory"}) {
        // An empty name gives the top of the tree below the parent; the directory above it must be
        // writable.
        const std::string sDir = oMgr.GroupDir(psz, "");
        if (sDir.empty() || access(sDir.substr(0, sDir.rfind('/')).c_str(), W_OK) != 0)
            GTEST_SKIP() << "no write access to the " << psz << " hierarchy";
        oGuard.Add(sDir);
    }
    {
        CChild oChild(sExe);
        ASSERT_GT(oChild.Pid(), 0);
        ASSERT_TRUE(WaitExe(oChild.Pid(), sExe));
        g_stLoopClock.ulAgentSec += 1000;
        oMgr.SetTulipCgroup();
        const std::string sCpu = oMgr.GroupDir("cpu", "tulip/sap1001");
        const std::string sMem = oMgr.GroupDir("memory", "tulip/sap1001");
        if (!CgroupDirExists(sCpu))
            GTEST_SKIP() << "groups cannot be created here";
        EXPECT_EQ(oMgr.Attached().at("sap1001"), static_cast<uint32_t>(oChild.Pid()));
        EXPECT_NE(ReadAll(sCpu + "/cgroup.procs").find(std::to_string(oChild.Pid())),
                  std::string::npos);
        EXPECT_NE(ReadAll(sMem + "/cgroup.procs").find(std::to_string(oChild.Pid())),
                  std::string::npos);
        EXPECT_EQ(ReadAll(sCpu + "/cpu.cfs_quota_us"), "30000\n");
        // 64M lies below the default min_memory of 104857600, so the limit is compared with the
        // manager's final size rather than with 67108864.
        EXPECT_EQ(std::stoull(ReadAll(sMem + "/memory.limit_in_bytes")),
                  oMgr.GetFinalMemLimitSize());
        // The test process itself stays where it was.
        EXPECT_EQ(ReadAll(sCpu + "/cgroup.procs").find(Pid() + "\n"), std::string::npos);
    }
    SetReportSender(nullptr);
}

}  // namespace
