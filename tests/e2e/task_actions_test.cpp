// The task actions end to end: the agent in its own base directory, the
// files an action works on laid in its temporary directory, the tasks sent
// by the test server; each task's result is read from its report (750).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "agent/digest.h"
#include "e2e_env.h"
#include "sa_test/files.h"

namespace e2e {
namespace {

using satest::Exists;

std::string Md5Of(const std::string& s) {
    char sz[33] = {};
    Md5Hex(s.data(), s.size(), sz);
    return sz;
}

std::string ReadLink(const std::string& sPath) {
    char sz[PATH_MAX] = {};
    const ssize_t l = readlink(sPath.c_str(), sz, sizeof(sz) - 1);
    return l > 0 ? std::string(sz, static_cast<size_t>(l)) : "";
}

mode_t ModeOf(const std::string& sPath) {
    struct stat st = {};
    return stat(sPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The agent's base directory with its temporary directory made before the
// agent starts, so the test can lay files there.
void MakeTmp(const Agent& agent) {
    mkdir(agent.File("plugins").c_str(), 0700);
    mkdir(agent.File("plugins/tmp").c_str(), 0700);
}

void PutTmp(const Agent& agent, const std::string& sName, const std::string& sData,
            mode_t iMode = 0600) {
    const std::string sPath = agent.File("plugins/tmp/" + sName);
    satest::WriteAll(sPath, sData);
    chmod(sPath.c_str(), iMode);
}

struct TaskCase {
    uint64_t ullId;
    std::string sDesc;
    uint32_t ulRet;  // reported in 750
};

Args TaskArgs(const std::vector<TaskCase>& vec) {
    Args v;
    for (const TaskCase& c : vec) {
        v.push_back("--task");
        v.push_back(std::to_string(c.ullId) + ":" + c.sDesc);
    }
    return v;
}

// Waits for the reports of all cases; the reported result by task id.
std::map<uint64_t, uint32_t> Reports(Server& srv, size_t nTasks, Ms timeout) {
    std::map<uint64_t, uint32_t> map;
    const auto fnTake = [&](const Json& j) {
        if (j["cmd"] == 750 && j.value("req", 0) == 1 && j.contains("body"))
            map[j["body"]["ullTaskId"].get<uint64_t>()] = j["body"]["ulRet"].get<uint32_t>();
        return map.size() >= nTasks;
    };
    for (const Json& j : srv.PktsOf(750, Ms(0))) fnTake(j);  // the reports read before
    if (map.size() < nTasks)
        srv.WaitPkt(fnTake, timeout);
    return map;
}

void ExpectResults(const std::vector<TaskCase>& vec, const std::map<uint64_t, uint32_t>& map) {
    for (const TaskCase& c : vec) {
        SCOPED_TRACE(c.sDesc);
        const auto it = map.find(c.ullId);
        ASSERT_NE(it, map.end());
        EXPECT_EQ(c.ulRet, it->second);
    }
}

// A remote configuration for the test server naming one plugin with its
// version and digest, written in oDir; its path.
std::string OnePluginConf(const satest::TempDir& oDir, uint32_t ulId, uint32_t ulVer,
                          const std::string& sMd5) {
    const std::string sPath = oDir.File("remote_conf.json");
    satest::WriteAll(sPath,
                     "{\"global_cnf_ver\": 1, \"hb_interval\": 1, \"idc_id\": 1, "
                     "\"conn_set_id\": 1, \"mana_zone_id\": 1, \"schedule\": [], "
                     "\"plugins\": [{\"id\": " +
                         std::to_string(ulId) + ", \"version\": " + std::to_string(ulVer) +
                         ", \"md5\": \"" + sMd5 + "\", \"cpu_limit\": 50, \"mem_limit\": 200}]}");
    return sPath;
}

// The bytes of the file chunks (304) of a task, in sequence order.
std::string Chunks(Server& srv, uint64_t ullId, size_t* pnChunks) {
    std::map<uint32_t, std::string> map;
    for (const Json& j : srv.PktsOf(304, Ms(200))) {
        if (!j.contains("body") || j["body"]["ullTaskId"] != ullId)
            continue;
        const Json& jData = j["body"]["stData"];
        const std::string sHex = jData.value("acContent", "");
        std::string sRaw;
        for (size_t ul = 0; ul + 1 < sHex.size(); ul += 2)
            sRaw += static_cast<char>(std::stoul(sHex.substr(ul, 2), nullptr, 16));
        map[jData["ulDataSeq"].get<uint32_t>()] = sRaw;
    }
    *pnChunks = map.size();
    std::string s;
    for (const auto& st : map) s += st.second;
    return s;
}

// Installing files and running programs from the temporary directory, and
// what the server may not make the agent do with names, digests and
// commands: nothing is written outside the base directory.
TEST(E2eTaskActions, FilesProgramsAndCommandsAndTheirRefusals) {
    Agent agent;
    MakeTmp(agent);
    const std::string sCnf = "key\tvalue\n";
    const std::string sCnfMd5 = Md5Of(sCnf);
    PutTmp(agent, "extra.cfg", sCnf);
    satest::TempDir oOutside("e2e_outside");
    const std::string sMarker = agent.File("exec_ran");
    const std::string sProg = "#!/bin/sh\necho ran > '" + sMarker + "'\n";
    const std::string sProgMd5 = Md5Of(sProg);
    PutTmp(agent, "prog.sh", sProg);
    const std::string sEvil = "#!/bin/sh\necho ran > '" + oOutside.File("evil_ran") + "'\n";
    satest::WriteAll(oOutside.File("evil.sh"), sEvil);
    chmod(oOutside.File("evil.sh").c_str(), 0700);
    symlink(oOutside.File("evil.sh").c_str(), agent.File("plugins/tmp/evil_link").c_str());
    symlink(oOutside.Path().c_str(), agent.File("outside_dir").c_str());
    const std::string sBig(1536 * 1024, 'b');
    PutTmp(agent, "big.txt", sBig);
    const std::string sTmpDir = agent.File("plugins/tmp");
    const std::string sBad(32, '0');

    const std::vector<TaskCase> vCases = {
        {1, "upgrade_cnf -s extra.cfg -d zuzazevu/extra.cfg -m " + sCnfMd5, 0},
        {2, "upgrade_cnf -s extra.cfg -d conf/deep/x.cfg -m " + sCnfMd5 + " -q 0600", 0},
        {3, "upgrade_cnf -s extra.cfg -d ../escaped.cfg -m " + sCnfMd5, 10003},
        {4, "upgrade_cnf -s extra.cfg -d " + oOutside.File("abs.cfg") + " -m " + sCnfMd5, 10003},
        {5, "upgrade_cnf -s extra.cfg -d outside_dir/linked.cfg -m " + sCnfMd5, 10003},
        {6, "upgrade_cnf -s ../../zuzazevu/brisca-agent-v5.cnf -d a.cfg -m " + sCnfMd5, 10003},
        {7, "upgrade_cnf -s extra.cfg -d b.cfg -m " + sBad, 10006},
        {8, "upgrade_cnf -s extra.cfg -d c.cfg -m " + sCnfMd5 + " -q 755", 10003},
        {9, "exec -e prog.sh -m " + sProgMd5, 0},
        {10, "exec -e ../../brisca-agent -m " + sProgMd5, 10003},
        {11, "exec -e evil_link -m " + Md5Of(sEvil), 10003},
        {12, "exec -e prog.sh -m " + sBad, 10006},
        {13, "exec -e missing.sh -m " + sProgMd5, 10007},
        {14, "linux_vcmd -c rm -rf " + sTmpDir, 10003},
        {15, "linux_vcmd -c /usr/bin/ls " + sTmpDir, 10003},
        {16, "linux_vcmd -c ls -cls", 10003},
        {17, "linux_vcmd -c ls " + sTmpDir, 0},
        {18, "linux_vcmd -c cat " + sTmpDir + "/big.txt", 0},
        {19, "linux_vcmd -c", 10003},
        // The reading forms only: no clock set, no interface configured.
        {20, "linux_vcmd -c date -s 2001-01-01", 10003},
        {21, "linux_vcmd -c date 010100002001", 10003},
        {22, "linux_vcmd -c ifconfig lo down", 10003},
        {23, "linux_vcmd -c date -u +%Y", 0},
    };
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.102.1", TaskArgs(vCases)));
    ASSERT_TRUE(agent.Start({"127.0.102.1"}));
    const std::map<uint64_t, uint32_t> map = Reports(srv, vCases.size(), Ms(30000));
    ExpectResults(vCases, map);

    EXPECT_EQ(sCnf, satest::ReadAll(agent.File("zuzazevu/extra.cfg")));
    EXPECT_EQ(0644u, ModeOf(agent.File("zuzazevu/extra.cfg")));  // whatever the umask
    EXPECT_EQ(sCnf, satest::ReadAll(agent.File("conf/deep/x.cfg")));
    EXPECT_EQ(0600u, ModeOf(agent.File("conf/deep/x.cfg")));
    EXPECT_TRUE(WaitFor([&] { return Exists(sMarker); }, Ms(5000)));
    for (const char* psz : {"b.cfg", "c.cfg", "a.cfg"}) EXPECT_FALSE(Exists(agent.File(psz)));
    EXPECT_EQ(std::vector<std::string>({"evil.sh"}), oOutside.List());
    EXPECT_TRUE(agent.LogHas("not support linux cmd: rm", Ms(0)));

    size_t nChunks = 0;
    const std::string sListing = Chunks(srv, 17, &nChunks);
    EXPECT_NE(std::string::npos, sListing.find("prog.sh"));
    EXPECT_NE(std::string::npos, sListing.find("big.txt"));
    // The output is cut at 1 MiB, sent in chunks of 10240 bytes.
    const std::string sCat = Chunks(srv, 18, &nChunks);
    EXPECT_EQ(std::string(1024 * 1024, 'b'), sCat);
    EXPECT_EQ((1024 * 1024 + 10239) / 10240, static_cast<int>(nChunks));
    EXPECT_FALSE(Exists(agent.File("plugins/tmp/17.tmp ")));
    EXPECT_EQ(0, agent.Term());
}

// Settings and the local disaster policy change the agent's files; refused
// values change nothing.
TEST(E2eTaskActions, SettingsAndDisasterPolicy) {
    const std::vector<TaskCase> vCases = {
        {31, "set_cnf -k net_timeout -v 100", 0},
        {32, "set_cnf -k plugin_hb_timeout -v 20000", 0},
        {33, "set_cnf -k allow_send_limit -v maybe", 0},
        {34, "set_cnf -k no_such_key -v 1", 10003},
        {35, "disaster_policy -o on -t spec -p 40 -l {1001,2}{1003,7}", 0},
        {36, "disaster_policy -o on -t spec -p 40", 10003},
        {37, "disaster_policy -o maybe", 10003},
        {38, "disaster_policy -o on -t all -p 101", 10003},
        {39, "restart -p 1032", 10001},
        {40, "remove -p 1002", 10002},
        {41, "upgrade_policy -p 1002 -f x.pol", 10003},
    };
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.102.2", TaskArgs(vCases)));
    Agent agent;
    ASSERT_TRUE(agent.Start({"127.0.102.2"}));
    ExpectResults(vCases, Reports(srv, vCases.size(), Ms(20000)));
    const std::string sCnf = satest::ReadAll(agent.File("zuzazevu/brisca-agent-v5.cnf"));
    EXPECT_NE(std::string::npos, sCnf.find("ulNetTimeOut\t\t500\n")) << sCnf;
    EXPECT_NE(std::string::npos, sCnf.find("ulSessTimeout\t\t500\n")) << sCnf;
    EXPECT_NE(std::string::npos, sCnf.find("ulPlunInHBLostTime\t\t3600\n")) << sCnf;
    EXPECT_NE(std::string::npos, sCnf.find("allow_send_limit\t\tno\n")) << sCnf;
    const std::string sTmp = satest::ReadAll(agent.File("zuzazevu/brisca-agent-v5.tmp"));
    EXPECT_NE(std::string::npos, sTmp.find("bDisasterMode\t\ty\n")) << sTmp;
    EXPECT_NE(std::string::npos, sTmp.find("ulDisasterPolicy\t\t2\n")) << sTmp;
    EXPECT_NE(std::string::npos, sTmp.find("ulDiscardPercent\t\t40\n")) << sTmp;
    EXPECT_NE(std::string::npos, sTmp.find("{1001,2}{1003,7}")) << sTmp;
    EXPECT_EQ(0, agent.Term());
}

// A plugin executable installed by a task runs as the plugin; the name of
// the plugin's own link is refused as the file to install.
TEST(E2eTaskActions, UpgradeBinInstallsAndStartsAPlugin) {
    Agent agent;
    MakeTmp(agent);
    const std::string sPlugin = satest::ReadAll(SAMPLE_V5_BIN);
    const std::string sMd5 = Md5Of(sPlugin);
    PutTmp(agent, "sap1002_v2", sPlugin);
    PutTmp(agent, "sap1003", sPlugin);
    const std::vector<TaskCase> vCases = {
        {51, "upgrade_bin -p 1002 -f sap1002_v2 -m " + sMd5 + " -v 3", 0},
        {52, "upgrade_bin -p 1003 -f sap1003 -m " + sMd5, 10008},
        {53, "upgrade_bin -p 1033 -f sap1003 -m " + sMd5, 10003},
        // Once the plugin runs it is removed again.
        {54, "sleep -t 10000\nremove -p 1002", 0},
    };
    // The server's configuration names the plugin, so that its later
    // configuration updates keep it installed until it is removed.
    satest::TempDir oConf("e2e_conf");
    Args vArgs = TaskArgs(vCases);
    vArgs.insert(vArgs.end(), {"--conf", OnePluginConf(oConf, 1002, 3, sMd5)});
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.102.3", vArgs));
    ASSERT_TRUE(agent.Start({"127.0.102.3"}));
    ExpectResults(vCases, Reports(srv, vCases.size(), Ms(30000)));
    EXPECT_EQ(agent.File("plugins/sap1002_v2"), ReadLink(agent.File("plugins/sap1002")));
    EXPECT_EQ(0700u, ModeOf(agent.File("plugins/sap1002_v2")));
    EXPECT_FALSE(Exists(agent.File("plugins/sap1003")));
    // The plugin ran, and the server heard of its configuration (403: 1
    // and 1), then of its removal (1 and 2, the plugin out of the mask).
    EXPECT_TRUE(agent.LogHas("plugin id[1002] become normal.", Ms(0)));
    const std::vector<Json> v403 = srv.PktsOf(403);
    ASSERT_EQ(2u, v403.size());
    const Json& jUp = v403[0]["body"];
    EXPECT_EQ(jUp["ucPlugInCnt"], 1);
    EXPECT_EQ(jUp["astPlugIn"][0]["ulPluginId"], 1002);
    EXPECT_EQ(jUp["astPlugIn"][0]["ulVersion"], 3);
    EXPECT_EQ(jUp["astPlugIn"][0]["sMd5"], satest::Hex(sMd5));  // the server prints bytes as hex
    EXPECT_NE(0u, jUp["ulValue2"].get<uint32_t>() & (1u << 2));
    const Json& jRm = v403[1]["body"];
    EXPECT_EQ(jRm["ucPlugInCnt"], 2);
    EXPECT_EQ(jRm["astPlugIn"][0]["ulPluginId"], 1002);
    EXPECT_EQ(0u, jRm["ulValue2"].get<uint32_t>() & (1u << 2));
    EXPECT_TRUE(agent.LogHas("remove plunin[1002] info ok.", Ms(0)));
    EXPECT_EQ(0, agent.Term());
}

// The agent upgrades itself: the running executable is kept as the backup,
// the new one is checked and then runs in the same process.
TEST(E2eTaskActions, UpgradeBinOfTheAgentRunsTheNewExecutable) {
    Agent agent;
    MakeTmp(agent);
    const std::string sOld = satest::ReadAll(SA_AGENT_BIN);
    const std::string sNew = sOld + std::string("\nsecond build\n");  // another digest
    PutTmp(agent, "brisca-agent_v2", sNew);
    const std::string sTask = "61:upgrade_bin -p 1000 -f brisca-agent_v2 -m " + Md5Of(sNew);
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.102.4", {"--task", sTask}));
    ASSERT_TRUE(agent.Start({"127.0.102.4"}));
    ASSERT_TRUE(agent.LogHas("agent restart: exec ", Ms(20000)));
    // The new image starts over: a second key exchange on the same server.
    ASSERT_TRUE(WaitFor([&] { return srv.PktsOf(201, Ms(50)).size() >= 2; }, Ms(20000)));
    EXPECT_EQ(agent.File("brisca-agent_v2"),
              ReadLink("/proc/" + std::to_string(agent.Pid()) + "/exe"));
    EXPECT_EQ(agent.File("brisca-agent_v2"), ReadLink(agent.File("brisca-agent")));
    EXPECT_EQ(Md5Of(sOld), Md5Of(satest::ReadAll(agent.File("brisca-agent-avail-bk"))));
    EXPECT_EQ(sOld, satest::ReadAll(agent.File("brisca-agent.link_bak")));
    EXPECT_EQ(0, agent.Term());
}

// A restart of the agent runs the installed executable again in the same
// process.
TEST(E2eTaskActions, RestartOfTheAgentRunsItAgain) {
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.102.8", {"--task", "91:restart -p 1000"}));
    Agent agent;
    ASSERT_TRUE(agent.Start({"127.0.102.8"}));
    ASSERT_TRUE(agent.LogHas("agent restart: exec ", Ms(20000)));
    ASSERT_TRUE(WaitFor([&] { return srv.PktsOf(201, Ms(50)).size() >= 2; }, Ms(20000)));
    EXPECT_EQ(agent.File("brisca-agent"),
              ReadLink("/proc/" + std::to_string(agent.Pid()) + "/exe"));
    EXPECT_EQ(0, agent.Term());
}

// With a public key configured, programs run only with a good signature.
TEST(E2eTaskActions, SignedProgramsOnceAKeyIsConfigured) {
    Agent agent;
    MakeTmp(agent);
    mkdir(agent.File("zuzazevu").c_str(), 0700);
    EVP_PKEY* pKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ASSERT_NE(nullptr, pKey);
    FILE* pPub = fopen(agent.File("zuzazevu/task_sign_pub.pem").c_str(), "w");
    ASSERT_NE(nullptr, pPub);
    EXPECT_EQ(1, PEM_write_PUBKEY(pPub, pKey));
    fclose(pPub);
    const std::string sMarker = agent.File("signed_ran");
    const std::string sProg = "#!/bin/sh\necho ran > '" + sMarker + "'\n";
    const std::string sOther = "#!/bin/sh\necho other > '" + sMarker + ".other'\n";
    std::string sSig(64, '\0');
    size_t ulLen = sSig.size();
    EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
    ASSERT_EQ(1, EVP_DigestSignInit(pCtx, nullptr, nullptr, nullptr, pKey));
    ASSERT_EQ(1,
              EVP_DigestSign(pCtx, reinterpret_cast<unsigned char*>(&sSig[0]), &ulLen,
                             reinterpret_cast<const unsigned char*>(sProg.data()), sProg.size()));
    EVP_MD_CTX_free(pCtx);
    EVP_PKEY_free(pKey);
    PutTmp(agent, "signed.sh", sProg);
    PutTmp(agent, "signed.sh.sig", sSig);
    PutTmp(agent, "unsigned.sh", sOther);
    PutTmp(agent, "wrongly.sh", sOther);
    PutTmp(agent, "wrongly.sh.sig", sSig);
    const std::vector<TaskCase> vCases = {
        {101, "exec -e signed.sh -m " + Md5Of(sProg), 0},
        {102, "exec -e unsigned.sh -m " + Md5Of(sOther), 15015},
        {103, "exec -e wrongly.sh -m " + Md5Of(sOther), 10006},
    };
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.102.9", TaskArgs(vCases)));
    ASSERT_TRUE(agent.Start({"127.0.102.9"}));
    ExpectResults(vCases, Reports(srv, vCases.size(), Ms(20000)));
    EXPECT_TRUE(WaitFor([&] { return Exists(sMarker); }, Ms(5000)));
    EXPECT_FALSE(Exists(sMarker + ".other"));
    EXPECT_EQ(0, agent.Term());
}

std::string Be(uint64_t ull, int iBytes) {
    std::string s;
    for (int i = iBytes - 1; i >= 0; --i) s += static_cast<char>(ull >> (8 * i));
    return s;
}

// The request plugin 1013 gets to run a program: the word count, the words
// each with its NUL in 1024 bytes, the task's plugin and id, the path in
// 1024 bytes.
std::string RunRequest(const std::vector<std::string>& vWords, uint64_t ullTaskId,
                       const std::string& sPath) {
    std::string sWords;
    for (const std::string& s : vWords) sWords += s + '\0';
    sWords.resize(1024, '\0');
    std::string sPathField = sPath;
    sPathField.resize(1024, '\0');
    return Be(vWords.size(), 1) + sWords + Be(1000, 4) + Be(ullTaskId, 8) + sPathField;
}

// What the old-protocol sample printed for each task message with content:
// "task func=F len=N md5=M" by function id, every line kept.
std::multimap<uint32_t, std::string> TaskLines(const std::string& sOut) {
    std::multimap<uint32_t, std::string> map;
    std::istringstream ss(sOut);
    for (std::string sLine; std::getline(ss, sLine);) {
        unsigned uFunc = 0;
        if (sscanf(sLine.c_str(), "task func=%u ", &uFunc) == 1)
            map.emplace(uFunc, sLine);
    }
    return map;
}

std::string TaskLine(uint32_t ulFunc, const std::string& sContent) {
    return "task func=" + std::to_string(ulFunc) + " len=" + std::to_string(sContent.size()) +
           " md5=" + Md5Of(sContent);
}

// Work handed to an old-protocol plugin (the sample as 1013): a program to
// run under a processor limit and policy files, whole and in order, with
// and without the version block; refused digests and an oversized file
// deliver nothing.
TEST(E2eTaskActions, OldProtocolPluginGetsRunRequestsAndPolicyFiles) {
    Agent agent;
    MakeTmp(agent);
    satest::InstallExe(SAMPLE_OLD_BIN, agent.File("plugins/sap1013"));
    const std::string sProg = "#!/bin/sh\nexit 0\n";
    PutTmp(agent, "prog.sh", sProg);
    std::string sPolicy(40000, '\0');  // two whole pieces and a part
    for (size_t ul = 0; ul < sPolicy.size(); ++ul)
        sPolicy[ul] = static_cast<char>(ul * 7 + ul / 251);
    PutTmp(agent, "pol.bin", sPolicy);
    // One byte over the limit, sparse.
    const std::string sHuge = agent.File("plugins/tmp/huge.pol");
    const int iFd = open(sHuge.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(iFd, 0);
    ASSERT_EQ(0, ftruncate(iFd, 52428801));
    char szHugeMd5[33] = {};
    ASSERT_TRUE(Md5HexOfFd(iFd, szHugeMd5));
    close(iFd);

    const std::string sProgMd5 = Md5Of(sProg);
    const std::string sPolMd5 = Md5Of(sPolicy);
    const std::vector<std::string> vExec = {"exec", "-e", "prog.sh", "-m", sProgMd5, "-l", "50"};
    std::string sExec;
    for (const std::string& s : vExec) sExec += (sExec.empty() ? "" : " ") + s;
    // The plugin is started once the agent has its configuration; each task
    // first gives it time to connect.
    const std::string sWait = "sleep -t 5000\n";
    const std::vector<TaskCase> vCases = {
        {201, sWait + sExec, 0},
        {202, sWait + "exec -e prog.sh -m " + std::string(32, 'a') + " -l 50", 10006},
        {203, sWait + "upgrade_policy -p 1013 -f pol.bin -m " + sPolMd5 + " -i 21", 0},
        {204, sWait + "upgrade_policy -p 1013 -f pol.bin -m " + sPolMd5 + " -i 22 -v 7", 0},
        {205, sWait + "upgrade_policy -p 1013 -f huge.pol -m " + szHugeMd5 + " -i 23", 15032},
        {206, sWait + "upgrade_policy -p 1013 -f pol.bin -m " + std::string(32, 'b') + " -i 24",
         10006},
        {207, sWait + "upgrade_policy -p 1013 -i 25", 0},  // a trigger alone
    };
    satest::TempDir oConf("e2e_conf");
    Args vArgs = TaskArgs(vCases);
    vArgs.insert(vArgs.end(),
                 {"--conf", OnePluginConf(oConf, 1013, 1, Md5Of(satest::ReadAll(SAMPLE_OLD_BIN)))});
    // The plugin inherits these from the agent; its output goes to
    // "<base>/sap1013.out".
    const std::string sOutDir = agent.File("out");
    mkdir(sOutDir.c_str(), 0700);
    setenv("SAMPLE_PLUGIN_LOG", sOutDir.c_str(), 1);
    setenv("SAMPLE_PLUGIN_OPTS_1013", "-r 0 -b 1", 1);
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.107.1", vArgs));
    ASSERT_TRUE(agent.Start({"127.0.107.1"}));
    const std::map<uint64_t, uint32_t> map = Reports(srv, vCases.size(), Ms(40000));
    EXPECT_TRUE(agent.LogHas("plugin id[1013] become normal.", Ms(0)));
    ExpectResults(vCases, map);

    const std::string sOut = sOutDir + "/sap1013.out";
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string s = satest::ReadAll(sOut);
            return TaskLines(s).size() >= 3 && s.find("trigger func=25") != std::string::npos;
        },
        Ms(10000)));
    const std::multimap<uint32_t, std::string> mapLines = TaskLines(satest::ReadAll(sOut));
    const std::multimap<uint32_t, std::string> mapWant = {
        {1, TaskLine(1, RunRequest(vExec, 201, agent.File("plugins/tmp/prog.sh")))},
        {21, TaskLine(21, sPolicy)},
        {22, TaskLine(22, Be(7, 4) + Be(sPolicy.size(), 4) + sPolicy)},
    };
    EXPECT_EQ(mapWant, mapLines) << satest::ReadAll(sOut);
    EXPECT_EQ(0, agent.Term());
    unsetenv("SAMPLE_PLUGIN_LOG");
    unsetenv("SAMPLE_PLUGIN_OPTS_1013");
}

// A command that runs long neither stops the heartbeats nor the tasks; it
// is killed at its time limit and its output so far is sent.
TEST(E2eTaskActions, LongLinuxVcmdLeavesTheLoopRunning) {
    Agent agent;
    MakeTmp(agent);
    PutTmp(agent, "grows.log", "first line\n");
    const std::string sTask = "71:linux_vcmd -c tail -f " + agent.File("plugins/tmp/grows.log");
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.102.5", {"--task", sTask, "--task", "72:sleep -t 500"}));
    ASSERT_TRUE(agent.Start({"127.0.102.5"}));
    ASSERT_TRUE(srv.WaitCmd(101, Ms(15000)));
    const size_t nHb = srv.PktsOf(801, Ms(0)).size();
    // The sleep beside it finishes and heartbeats keep coming while tail runs.
    const std::map<uint64_t, uint32_t> mapFirst = Reports(srv, 1, Ms(10000));
    EXPECT_EQ(1u, mapFirst.count(72));
    EXPECT_TRUE(WaitFor([&] { return srv.PktsOf(801, Ms(50)).size() >= nHb + 5; }, Ms(15000)));
    const std::map<uint64_t, uint32_t> map = Reports(srv, 2, Ms(40000));
    ASSERT_EQ(1u, map.count(71));
    EXPECT_EQ(15010u, map.at(71));
    size_t nChunks = 0;
    EXPECT_EQ("first line\n", Chunks(srv, 71, &nChunks));
    EXPECT_TRUE(agent.LogHas("linux vcmd tail killed after", Ms(0)));
    EXPECT_EQ(0, agent.Term());
}

// The agent moves to the server a task names and reports the task there.
TEST(E2eTaskActions, AgentMovesToTheGivenServer) {
    Server srvOld;
    Server srvNew;
    ASSERT_TRUE(srvNew.Start("127.0.102.7"));
    ASSERT_TRUE(srvOld.Start("127.0.102.6", {"--task", "81:agent -c 127.0.102.7"}));
    Agent agent;
    ASSERT_TRUE(agent.Start({"127.0.102.6"}));
    const std::map<uint64_t, uint32_t> map = Reports(srvNew, 1, Ms(30000));
    ASSERT_EQ(1u, map.count(81));
    EXPECT_EQ(0u, map.at(81));
    EXPECT_TRUE(agent.LogHas("retry new conn ip:127.0.102.7", Ms(0)));
    EXPECT_EQ(0, agent.Term());
}

}  // namespace
}  // namespace e2e
