// The real daemon confines its plugin in real control groups: the test
// server on 127.0.104.x names the sample V5 plugin, whose settings put the
// groups below the test's own groups ("parent=self/<unique>"). The plugin
// takes more memory than its group allows after its second heartbeat; the
// kernel stops it and the plugin supervision starts it again. Skipped where
// the machine offers no writable v1 memory hierarchy (the v2 layout is
// covered by fixtures).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/cgroup/cgroup_fs.h"
#include "agent/cgroup/cgroup_host.h"
#include "agent/cgroup/cgroup_layout.h"
#include "agent/digest.h"
#include "cgroup_test_groups.h"
#include "sa_test/agent_base.h"
#include "sa_test/proc_json.h"

namespace {

using conn_test::Json;
using conn_test::Ms;
using conn_test::Proc;
using satest::ReadAll;
using satest::TempDir;
using satest::WriteAll;

std::string Text(const std::string& sPath) {
    std::string s;
    CgroupReadFile(sPath, &s);
    return s;
}

// "<mount><own group>/<sName>" of a v1 controller, "" when there is none.
std::string OwnV1Dir(const char* pszCtl, const std::string& sName) {
    const tCgroupLayout st = ParseCgroupMountInfo(Text("/proc/self/mountinfo"), nullptr);
    auto it = st.mapMounts.find(pszCtl);
    if (it == st.mapMounts.end() || it->second.bV2 || it->second.sRoot != "/")
        return std::string();
    const std::string sOwn = GroupOf(ParseProcCgroup(Text("/proc/self/cgroup")), pszCtl, false);
    return CgroupJoin(CgroupJoin(it->second.sPath, sOwn), sName);
}

class CgroupE2eTest : public ::testing::Test {
protected:
    void Install(const char* pszFrom, const char* pszTo) {
        const std::string sTo = m_stDir.File(pszTo);
        WriteAll(sTo, ReadAll(pszFrom));
        chmod(sTo.c_str(), 0755);
    }
    bool AgentLogCount(const std::string& sText, int iTimes, int iMs) {
        const auto tEnd = std::chrono::steady_clock::now() + Ms(iMs);
        do {
            const std::string sLog = satest::AgentLog(m_stDir);
            int iCount = 0;
            for (size_t ul = sLog.find(sText); ul != std::string::npos;
                 ul = sLog.find(sText, ul + 1))
                ++iCount;
            if (iCount >= iTimes)
                return true;
            m_stServer.WaitJson([](const Json&) { return false; }, Ms(100));
        } while (std::chrono::steady_clock::now() < tEnd);
        return false;
    }
    bool ServerSaw(const std::function<bool(const Json&)>& fn, int iMs) {
        for (const Json& j : m_stServer.Lines())
            if (fn(j))
                return true;
        return m_stServer.WaitJson(fn, Ms(iMs));
    }

    cgtest::TestGroups m_oGroups;  // declared first: removed after the processes stop
    TempDir m_stDir{"sa_cg_e2e"};
    Proc m_stServer;
    Proc m_stAgent;
};

bool IsOpLog(const Json& j, uint32_t ulType) {
    return j.value("cmd", 0u) == 302 && j.contains("oplog") && j["oplog"].is_object() &&
           j["oplog"].value("type", 0u) == ulType;
}

TEST_F(CgroupE2eTest, APluginOverItsMemoryGroupIsStoppedByTheKernelAndStartedAgain) {
    if (geteuid() != 0)
        GTEST_SKIP() << "control groups need root";
    const std::string sTop = "sa-cg-e2e-" + std::to_string(getpid());
    const std::string sMemTop = OwnV1Dir("memory", sTop);
    const std::string sCpuTop = OwnV1Dir("cpu", sTop);
    if (sMemTop.empty() || sCpuTop.empty())
        GTEST_SKIP() << "no v1 cpu and memory hierarchies here";
    if (access(sMemTop.substr(0, sMemTop.rfind('/')).c_str(), W_OK) != 0 ||
        access(sCpuTop.substr(0, sCpuTop.rfind('/')).c_str(), W_OK) != 0)
        GTEST_SKIP() << "the test's own groups are not writable";
    tCgroupHostPaths stHost;
    if (DetectInContainer(stHost))
        GTEST_SKIP() << "the agent confines nothing inside a container";
    m_oGroups.Add(sMemTop);
    m_oGroups.Add(sCpuTop);

    const std::string sIp = "127.0.104.1";
    satest::LayOutBase(m_stDir, sIp, false);
    WriteAll(m_stDir.File("zuzazevu/brisca-agent-v5.cnf"),
             "ulLogLevel\t\t1\nulPlunInHBLostTime\t\t3\n");
    WriteAll(m_stDir.File("zuzazevu/cgroup_ctl_setting.cfg"),
             "plugin=sap1001\nparent=self/" + sTop +
                 "\ncpu=50\nmemory=64M\nmax_memory=64M\nmin_memory=16M\ninterval=10\n");
    for (const char* psz : {"log", "plugins", "plugins/tmp"})
        mkdir(m_stDir.File(psz).c_str(), 0700);
    Install(SA_AGENT_BIN, "brisca-agent");
    Install(SAMPLE_V5_BIN, "plugins/sap1001");
    const std::string sPlugin = ReadAll(SAMPLE_V5_BIN);
    char szMd5[33] = {};
    ASSERT_TRUE(Md5Hex(sPlugin.data(), sPlugin.size(), szMd5));
    const std::string sConf = m_stDir.File("remote_conf.json");
    WriteAll(sConf,
             "{\"global_cnf_ver\": 1, \"hb_interval\": 5, \"idc_id\": 1, \"conn_set_id\": 1, "
             "\"mana_zone_id\": 1, \"schedule\": [], \"plugins\": [{\"id\": 1001, \"version\": 1, "
             "\"md5\": \"" +
                 std::string(szMd5) + "\", \"cpu_limit\": 1000, \"mem_limit\": 1000}]}");
    ASSERT_TRUE(m_stServer.Start(CONN_SERVER_BIN, {"-l", sIp, "--conf", sConf}));
    ASSERT_TRUE(m_stServer.WaitJson(
        [](const Json& j) { return j.value("event", "") == "listening"; }, Ms(10000)));
    setenv("SAMPLE_PLUGIN_OPTS_1001", "-r 0 -b 1 -m 256", 1);
    setenv("SAMPLE_PLUGIN_LOG", m_stDir.Path().c_str(), 1);
    ASSERT_TRUE(m_stAgent.Start(m_stDir.File("brisca-agent"), {"-n"}));

    // The plugin's first heartbeat puts it in its groups with their limits.
    ASSERT_TRUE(AgentLogCount("plugin id[1001] become normal.", 1, 30000));
    const std::string sMem = sMemTop + "/tulip/sap1001";
    const std::string sCpu = sCpuTop + "/tulip/sap1001";
    ASSERT_TRUE(AgentLogCount("finish to set cgroup(tulip/sap1001)", 1, 10000));
    EXPECT_EQ(Text(sMem + "/memory.limit_in_bytes"), "67108864\n");
    EXPECT_EQ(Text(sCpu + "/cpu.cfs_quota_us"), "50000\n");

    // The kernel stops it at the limit; it never reports its allocation.
    uint32_t ulOom = 0;
    const auto tEnd = std::chrono::steady_clock::now() + Ms(30000);
    while (std::chrono::steady_clock::now() < tEnd &&
           !(CgroupKeyedValue(Text(sMem + "/memory.oom_control"), "oom_kill", &ulOom) && ulOom > 0))
        m_stServer.WaitJson([](const Json&) { return false; }, Ms(100));
    EXPECT_GE(ulOom, 1u);
    EXPECT_EQ(ReadAll(m_stDir.File("sap1001.out")).find("allocated="), std::string::npos);

    // Supervision passes run every minute: the lost heartbeat is seen at one,
    // the plugin started again at the next.
    EXPECT_TRUE(AgentLogCount("plugin id[1001] become normal.", 2, 200000));
    EXPECT_TRUE(AgentLogCount("finish to set cgroup(tulip/sap1001)", 2, 10000));

    // The state report names the plugin's groups on the hybrid or legacy
    // hierarchy.
    EXPECT_TRUE(ServerSaw(
        [](const Json& j) {
            return IsOpLog(j, 1561) && j["oplog"]["records"][0].value("ucCgroupVer", 0u) != 0;
        },
        5000));
    EXPECT_TRUE(ServerSaw([](const Json& j) { return IsOpLog(j, 16482); }, 5000));
    EXPECT_EQ(m_stAgent.Stop(Ms(10000)), 0);
}

}  // namespace
