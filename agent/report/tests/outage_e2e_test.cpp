// The real daemon, the real test connection server and the real sample V5
// plugin through a server outage: while the server answers the plugin's data
// with an error the packages wait in the data cache; once it behaves again
// every one of them reaches it exactly once, even when the plugin has fallen
// quiet and only a heartbeat answer shows the server is back. The agent's own operation logs
// arrive decoded under their field names. An outage longer than the cache
// holds loses packages, and every one of them shows in the per-minute
// data-flow record and the status counters. An agent restarted during an
// outage keeps its cached packages across the restart.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent/digest.h"
#include "sa_test/agent_base.h"
#include "sa_test/files.h"
#include "sa_test/proc_json.h"
#include "sa_test/temp_dir.h"

namespace {

using conn_test::Json;
using conn_test::Ms;
using conn_test::Proc;
namespace fs = std::filesystem;

// Each test its own server address: ctest runs them side by side.
constexpr const char* kAddr = "127.0.14.1";
constexpr const char* kCapacityAddr = "127.0.14.2";
constexpr const char* kQuietAddr = "127.0.14.3";
constexpr const char* kFloodAddr = "127.0.14.4";
constexpr const char* kRestartAddr = "127.0.14.7";
constexpr uint32_t kPluginId = 1001;
constexpr uint32_t kPkgCnt = 60;
constexpr uint32_t kRefused = 25;  // the first 301 answers carry an error

// A base directory with the daemon, the sample plugin as plugin 1001 and the
// test server's address; the server's remote configuration lists the plugin
// under its digest.
class OutageE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string sBase = m_oDir.Path();
        for (const char* psz : {"log", "plugins/tmp", "zuzazevu"})
            fs::create_directories(sBase + "/" + psz);
        fs::copy_file(AGENT_PATH, sBase + "/brisca-agent");
        fs::copy_file(SAMPLE_V5_PATH, sBase + "/plugins/sap1001");
        satest::WriteAll(sBase + "/zuzazevu/test_fix_conn_set.cnf", std::string(Addr()) + "\n");
        satest::KeepCgroupsAlone(sBase + "/zuzazevu");
        const std::string sPlugin = satest::ReadAll(sBase + "/plugins/sap1001");
        char szMd5[33] = {};
        ASSERT_TRUE(Md5Hex(sPlugin.data(), sPlugin.size(), szMd5));
        Json j = {{"global_cnf_ver", 1}, {"hb_interval", 5},  {"idc_id", 1},
                  {"conn_set_id", 1},    {"mana_zone_id", 1}, {"schedule", Json::array()}};
        j["plugins"] = Json::array({{{"id", kPluginId},
                                     {"version", 1},
                                     {"md5", szMd5},
                                     {"cpu_limit", 50},
                                     {"mem_limit", 200}}});
        satest::WriteAll(m_oDir.File("remote_conf.json"), j.dump());
    }

    virtual const char* Addr() const { return kAddr; }

    // The test server on Addr(), answering the first ulRefused 301s with
    // 15010, then the daemon with the sample plugin run with sPluginOpts.
    // 15010 (0: always).
    void StartOutage(Proc* pServer, Proc* pAgent, uint32_t ulRefused,
                     const std::string& sPluginOpts) {
        ASSERT_NO_FATAL_FAILURE(StartServer(
            pServer, {"--error", "301=15010", "--misbehave-limit", std::to_string(ulRefused)}));
        ASSERT_NO_FATAL_FAILURE(StartAgent(pAgent, sPluginOpts));
    }

    // The test server on Addr() with the remote configuration and vArgs.
    void StartServer(Proc* pServer, const std::vector<std::string>& vArgs) {
        std::vector<std::string> v = {"-l", Addr(), "--conf", m_oDir.File("remote_conf.json")};
        v.insert(v.end(), vArgs.begin(), vArgs.end());
        ASSERT_TRUE(pServer->Start(CONN_SERVER_PATH, v));
        ASSERT_TRUE(pServer->WaitJson(
            [](const Json& j) { return j.value("event", std::string()) == "listening"; },
            Ms(5000)));
    }

    void StartAgent(Proc* pAgent, const std::string& sPluginOpts) {
        setenv("SAMPLE_PLUGIN_OPTS", sPluginOpts.c_str(), 1);
        ASSERT_TRUE(pAgent->Start(m_oDir.File("brisca-agent"), {"-n"}));
    }

    satest::TempDir m_oDir{"sa_outage_e2e"};
};

class OutageCapacityE2eTest : public OutageE2eTest {
protected:
    const char* Addr() const override { return kCapacityAddr; }
};

class OutageQuietE2eTest : public OutageE2eTest {
protected:
    const char* Addr() const override { return kQuietAddr; }
};

class StatFloodE2eTest : public OutageE2eTest {
protected:
    const char* Addr() const override { return kFloodAddr; }
};

class OutageRestartE2eTest : public OutageE2eTest {
protected:
    const char* Addr() const override { return kRestartAddr; }
};

std::string LogTail(const std::string& sPath) {
    const std::string s = satest::Exists(sPath) ? satest::ReadAll(sPath) : "(no log)";
    return s.size() > 3000 ? s.substr(s.size() - 3000) : s;
}

bool IsOwnLog(const Json& j, uint32_t ulType) {
    return j.value("cmd", 0u) == 302 && j.contains("oplog") &&
           j["oplog"].value("type", 0u) == ulType;
}

// The sample plugin's sequence number, which it puts in the record's data
// sequence (and in the first content bytes, which travel compressed).
bool PluginSeq(const Json& j, uint32_t* pulSeq) {
    if (j.value("cmd", 0u) != 301 || !j.contains("body") ||
        j["body"].value("ulPluginId", 0u) != kPluginId)
        return false;
    *pulSeq = j["body"]["stData"].value("ulDataSeq", 0u);
    return true;
}

TEST_F(OutageE2eTest, RefusedDataWaitsInTheCacheAndArrivesOnceWhenTheServerBehaves) {
    Proc oServer, oAgent;
    // 20 packages of 1 KiB a second, kPkgCnt in all.
    ASSERT_NO_FATAL_FAILURE(
        StartOutage(&oServer, &oAgent, kRefused, "-r 20 -z 1024 -n " + std::to_string(kPkgCnt)));

    std::map<uint32_t, int> mapOk;
    uint32_t ulRefused = 0;
    auto fnCount = [&](const Json& j) {
        uint32_t ulSeq = 0;
        if (!PluginSeq(j, &ulSeq))
            return false;
        if (j.value("answer", std::string()) == "ok")
            ++mapOk[ulSeq];
        else
            ++ulRefused;
        return mapOk.size() == kPkgCnt;
    };
    ASSERT_TRUE(oServer.WaitJson(fnCount, Ms(25000)))
        << "delivered " << mapOk.size() << " of " << kPkgCnt << ", refused " << ulRefused
        << "\nagent log ends:\n"
        << LogTail(m_oDir.File("log/brisca-agent-v5.log"));

    // The exit reports the status; late duplicates would show before it.
    ASSERT_EQ(oAgent.Stop(Ms(10000)), 0);
    Json jStatus;
    EXPECT_TRUE(oServer.WaitJson(
        [&](const Json& j) {
            fnCount(j);
            return IsOwnLog(j, 739);
        },
        Ms(5000), &jStatus));
    oServer.Stop();

    EXPECT_EQ(ulRefused, kRefused);
    for (uint32_t ulSeq = 1; ulSeq <= kPkgCnt; ++ulSeq)
        EXPECT_EQ(mapOk[ulSeq], 1) << "seq " << ulSeq;

    // The agent's start (plugin start record of plugin 1000) and its exit
    // status decode to their fields.
    const Json* pjStart = nullptr;
    const Json* pjAgentStart = nullptr;
    uint64_t ullUserDataCnt = 0;  // hourly statistics, all sent at exit
    for (const Json& j : oServer.Lines()) {
        if (IsOwnLog(j, 19155) && pjStart == nullptr)
            pjStart = &j;
        if (IsOwnLog(j, 778) && pjAgentStart == nullptr)
            pjAgentStart = &j;
        if (IsOwnLog(j, 697))
            for (const Json& jUnit : j["oplog"]["records"])
                if (jUnit["ulPluginId"] == kPluginId)
                    ullUserDataCnt += jUnit["ulCnt"].get<uint64_t>();
    }
    ASSERT_NE(pjStart, nullptr);
    EXPECT_EQ((*pjStart)["oplog"]["records"][0]["ulPluginId"], 1000);
    ASSERT_NE(pjAgentStart, nullptr);
    const Json& jStart = (*pjAgentStart)["oplog"]["records"][0];
    EXPECT_EQ(jStart["ulPluginId"], 1000);
    EXPECT_EQ(jStart["ucType"], 1);
    EXPECT_EQ(jStart["ulVersion"], 50809);
    EXPECT_EQ(ullUserDataCnt, kPkgCnt);
    ASSERT_TRUE(jStatus.is_object());
    const Json& jRec = jStatus["oplog"]["records"][0];
    EXPECT_NE(jRec["ulAgentId"], 0);
    EXPECT_EQ(jRec["ulCnfPluginBits"], 1u << (kPluginId - 1000));
    EXPECT_EQ(jRec["ulConnIp"], 0x7F000E01u);
    EXPECT_EQ(jRec["sMac"].get<std::string>().size(), 17u);
}

// A plugin sends a few packages during an outage and then falls quiet. The
// cached packages must not wait for more plugin data (or for the exit, which
// drops them): the next answer of any kind, here a heartbeat's, shows the
// server takes requests again and the replay resumes.
TEST_F(OutageQuietE2eTest, CachedDataLeavesAfterAHeartbeatAnswerWithoutMorePluginData) {
    constexpr uint32_t kPkgs = 5;
    Proc oServer, oAgent;
    ASSERT_NO_FATAL_FAILURE(
        StartOutage(&oServer, &oAgent, kPkgs, "-r 20 -z 100 -n " + std::to_string(kPkgs)));

    std::map<uint32_t, int> mapOk;
    int iLine = 0, iLastRefused = -1, iFirstOk = -1;
    std::vector<int> vHbOk;
    auto fnSeen = [&](const Json& j) {
        ++iLine;
        const bool bOk = j.value("answer", std::string()) == "ok";
        if (j.value("cmd", 0u) == 801 && bOk)
            vHbOk.push_back(iLine);
        uint32_t ulSeq = 0;
        if (!PluginSeq(j, &ulSeq))
            return false;
        if (!bOk) {
            iLastRefused = iLine;
        } else {
            ++mapOk[ulSeq];
            if (iFirstOk < 0)
                iFirstOk = iLine;
        }
        return mapOk.size() == kPkgs;
    };
    // Heartbeats every 5 s, the replay 2 s after the link is known good.
    ASSERT_TRUE(oServer.WaitJson(fnSeen, Ms(20000)))
        << "delivered " << mapOk.size() << " of " << kPkgs << "\nagent log ends:\n"
        << LogTail(m_oDir.File("log/brisca-agent-v5.log"));
    ASSERT_EQ(oAgent.Stop(Ms(10000)), 0);
    oServer.Stop();

    for (uint32_t ulSeq = 1; ulSeq <= kPkgs; ++ulSeq) EXPECT_EQ(mapOk[ulSeq], 1) << "seq " << ulSeq;
    // Every package was refused first; a heartbeat answer came between the
    // last refusal and the first delivery.
    EXPECT_LT(iLastRefused, iFirstOk);
    EXPECT_TRUE(std::any_of(vHbOk.begin(), vHbOk.end(),
                            [&](int i) { return i > iLastRefused && i < iFirstOk; }));
}

// A bare V5 user-data request as any local program can write it: the head
// names the plugin id and (acEcho bytes 2-3) the sysid; no record follows.
// The data-flow statistics count it on arrival.
std::string BareUserData(uint32_t ulPluginId, uint16_t usSysId) {
    constexpr size_t kLen = 75;  // 74-byte head and the end byte
    std::string s(kLen, '\0');
    auto fnPut32 = [&s](size_t ulOff, uint32_t ul) {
        for (size_t i = 0; i < 4; ++i) s[ulOff + i] = static_cast<char>(ul >> (24 - 8 * i));
    };
    s[0] = '\x08';
    fnPut32(1, kLen);
    fnPut32(9, 301);
    fnPut32(17, ulPluginId);
    s[24] = 1;  // request
    s[58] = 1;  // one record
    s[60] = static_cast<char>(usSysId & 0xFF);
    s[61] = static_cast<char>(usSysId >> 8);
    s[kLen - 1] = '\x09';
    return s;
}

// Thousands of made-up plugin ids and sysids from a local program do not
// grow the statistics: the next per-minute report (so this test takes a
// little over a minute) carries every package, those without a key of their
// own under the overflow key, and no record is dropped for lack of room.
TEST_F(StatFloodE2eTest, ManyMadeUpIdsArriveAsOverflowInTheNextDataFlowReport) {
    constexpr uint32_t kForeignIds = 5000, kSysIds = 400;
    Proc oServer, oAgent;
    ASSERT_NO_FATAL_FAILURE(StartOutage(&oServer, &oAgent, 1, "-n 1"));
    ASSERT_TRUE(
        oServer.WaitJson([](const Json& j) { return j.value("cmd", 0u) == 801; }, Ms(15000)));
    const int iFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(iFd, 0);
    sockaddr_un stAddr = {};
    stAddr.sun_family = AF_UNIX;
    const std::string sSock = m_oDir.File("zuzazevu/brisca-agent-v5.unix");
    ASSERT_LT(sSock.size(), sizeof(stAddr.sun_path));
    memcpy(stAddr.sun_path, sSock.c_str(), sSock.size());
    ASSERT_EQ(connect(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)), 0);
    std::string sAll;
    for (uint32_t i = 0; i < kForeignIds; ++i) sAll += BareUserData(5000 + i, 0);
    for (uint32_t i = 0; i < kSysIds; ++i)
        sAll += BareUserData(1002 + i % 29, static_cast<uint16_t>(i + 1));
    for (size_t ulSent = 0; ulSent < sAll.size();) {
        const ssize_t n = send(iFd, sAll.data() + ulSent, sAll.size() - ulSent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << strerror(errno);
        ulSent += static_cast<size_t>(n);
    }

    uint64_t ullRecv = 0, ullOverflow = 0;
    auto fnSeen = [&](const Json& j) {
        if (!IsOwnLog(j, 1504))
            return false;
        for (const Json& r : j["oplog"]["records"]) {
            if (r["plugin_id"] == kPluginId)
                continue;  // the sample plugin's own package
            ullRecv += r["recvNum"].get<uint64_t>();
            if (r["plugin_id"] == 1000 && r["func_id"] == 0xFFFFFFFFu)
                ullOverflow += r["recvNum"].get<uint64_t>();
        }
        return ullRecv >= kForeignIds + kSysIds;
    };
    EXPECT_TRUE(oServer.WaitJson(fnSeen, Ms(100000)))
        << "received " << ullRecv << "\nagent log ends:\n"
        << LogTail(m_oDir.File("log/brisca-agent-v5.log"));
    close(iFd);
    ASSERT_EQ(oAgent.Stop(Ms(10000)), 0);
    oServer.Stop();

    EXPECT_EQ(ullRecv, kForeignIds + kSysIds);
    // At most 299 keys of their own between two reports.
    EXPECT_GE(ullOverflow, kForeignIds + kSysIds - 299);
    const std::string sLog = satest::ReadAll(m_oDir.File("log/brisca-agent-v5.log"));
    EXPECT_EQ(sLog.find("Drop a data statistic."), std::string::npos);
}

// Server refusing, plugin sending, agent restarted, server back: the packages
// cached before the restart are kept in a file at the exit and read back at
// the start, and each arrives exactly once.
TEST_F(OutageRestartE2eTest, PackagesCachedBeforeARestartArriveOnceAfterIt) {
    constexpr uint32_t kSent = 40;
    const std::string sFile = m_oDir.File("zuzazevu/brisca-agent-v5.cache");
    const std::string sLog = m_oDir.File("log/brisca-agent-v5.log");
    // Packages of function 7 before the restart, of function 8 after it.
    auto fnFunc = [](const Json& j) { return j["body"].value("ulFuncId", 0u); };
    {
        Proc oServer, oAgent;
        ASSERT_NO_FATAL_FAILURE(StartOutage(&oServer, &oAgent, 0, "-r 20 -z 1024 -f 7 -n 40"));
        std::set<uint32_t> setRefused;
        auto fnRefused = [&](const Json& j) {
            uint32_t ulSeq = 0;
            if (PluginSeq(j, &ulSeq) && fnFunc(j) == 7)
                setRefused.insert(ulSeq);
            return setRefused.size() == kSent;
        };
        ASSERT_TRUE(oServer.WaitJson(fnRefused, Ms(20000)))
            << "refused " << setRefused.size() << "\nagent log ends:\n"
            << LogTail(sLog);
        ASSERT_EQ(oAgent.Stop(Ms(10000)), 0);
        oServer.Stop();
        uint32_t ulSeq = 0;
        for (const Json& j : oServer.Lines())
            if (PluginSeq(j, &ulSeq)) {
                EXPECT_NE(j.value("answer", std::string()), "ok") << "seq " << ulSeq;
            }
    }
    ASSERT_TRUE(satest::Exists(sFile)) << LogTail(sLog);
    EXPECT_NE(satest::ReadAll(sLog).find("kept 40 cached data packages"), std::string::npos);

    Proc oServer, oAgent;
    ASSERT_NO_FATAL_FAILURE(StartServer(&oServer, {}));
    ASSERT_NO_FATAL_FAILURE(StartAgent(&oAgent, "-r 20 -z 1024 -f 8 -n 5"));
    std::map<uint32_t, int> mapOk;
    auto fnCount = [&](const Json& j) {
        uint32_t ulSeq = 0;
        if (PluginSeq(j, &ulSeq) && fnFunc(j) == 7 && j.value("answer", std::string()) == "ok")
            ++mapOk[ulSeq];
        return mapOk.size() == kSent;
    };
    ASSERT_TRUE(oServer.WaitJson(fnCount, Ms(30000)))
        << "delivered " << mapOk.size() << " of " << kSent << "\nagent log ends:\n"
        << LogTail(sLog);
    EXPECT_FALSE(satest::Exists(sFile)) << "read once, then removed";
    // The exit reports the status; late duplicates would show before it.
    ASSERT_EQ(oAgent.Stop(Ms(10000)), 0);
    EXPECT_TRUE(oServer.WaitJson(
        [&](const Json& j) {
            fnCount(j);
            return IsOwnLog(j, 739);
        },
        Ms(5000)));
    oServer.Stop();
    for (uint32_t ulSeq = 1; ulSeq <= kSent; ++ulSeq) EXPECT_EQ(mapOk[ulSeq], 1) << "seq " << ulSeq;
    EXPECT_NE(satest::ReadAll(sLog).find("restored 40 of 40 cached data packages"),
              std::string::npos);
}

// Sums of the data-flow records (1504) of one plugin over every report.
struct tFlowSums {
    uint64_t ullRecv = 0, ullReal = 0, ullResend = 0, ullDrop = 0;
    void Add(const Json& j) {
        if (!IsOwnLog(j, 1504))
            return;
        for (const Json& r : j["oplog"]["records"]) {
            if (r["plugin_id"] != kPluginId)
                continue;
            ullRecv += r["recvNum"].get<uint64_t>();
            ullReal += r["realNum"].get<uint64_t>();
            ullResend += r["resendNum"].get<uint64_t>();
            ullDrop += r["dropNum"].get<uint64_t>();
        }
    }
};

// A 1 MiB cache holds about a hundred user-data packages of 10 KiB content
// (the cache keeps the used bytes of each). The server refuses 150 of 200: what
// fits waits and arrives later, the rest is lost, and the data-flow record
// (sent once a minute, so this test takes a little over a minute) accounts
// for every package exactly once: sent, resent from the cache or dropped.
TEST_F(OutageCapacityE2eTest, LossesBeyondTheCacheAreCountedOnceInTheDataFlowRecord) {
    constexpr uint32_t kSent = 200, kRefusedHere = 150;
    satest::WriteAll(m_oDir.File("zuzazevu/brisca-agent-v5.cnf"), "ulDataCacheSize\t\t1048576\n");
    Proc oServer, oAgent;
    ASSERT_NO_FATAL_FAILURE(
        StartOutage(&oServer, &oAgent, kRefusedHere, "-r 50 -z 10240 -n " + std::to_string(kSent)));

    std::map<uint32_t, int> mapOk;
    tFlowSums stSums;
    auto fnSeen = [&](const Json& j) {
        uint32_t ulSeq = 0;
        if (PluginSeq(j, &ulSeq) && j.value("answer", std::string()) == "ok")
            ++mapOk[ulSeq];
        stSums.Add(j);
        return stSums.ullRecv == kSent &&
               stSums.ullReal + stSums.ullResend + stSums.ullDrop == kSent;
    };
    ASSERT_TRUE(oServer.WaitJson(fnSeen, Ms(100000)))
        << "data-flow sums: recv " << stSums.ullRecv << " real " << stSums.ullReal << " resend "
        << stSums.ullResend << " drop " << stSums.ullDrop << "; delivered " << mapOk.size()
        << "\nagent log ends:\n"
        << LogTail(m_oDir.File("log/brisca-agent-v5.log"));
    ASSERT_EQ(oAgent.Stop(Ms(10000)), 0);
    EXPECT_TRUE(oServer.WaitJson([](const Json& j) { return IsOwnLog(j, 739); }, Ms(5000)));
    oServer.Stop();

    // The cache took part of the refused packages, and lost the rest.
    EXPECT_EQ(stSums.ullReal, kSent - kRefusedHere);
    EXPECT_GT(stSums.ullResend, 50u);
    EXPECT_GT(stSums.ullDrop, 0u);
    EXPECT_EQ(stSums.ullResend + stSums.ullDrop, kRefusedHere);
    // What arrived is what the record says was sent or resent, each once.
    EXPECT_EQ(mapOk.size(), stSums.ullReal + stSums.ullResend);
    for (const auto& [ulSeq, iTimes] : mapOk) EXPECT_EQ(iTimes, 1) << "seq " << ulSeq;
    // The status counters saw the same losses.
    uint64_t ullDiscarded = 0;
    for (const Json& j : oServer.Lines())
        if (IsOwnLog(j, 739))
            ullDiscarded += j["oplog"]["records"][0]["ulDiscardUserData"].get<uint64_t>();
    EXPECT_EQ(ullDiscarded, stSums.ullDrop);
}

}  // namespace
