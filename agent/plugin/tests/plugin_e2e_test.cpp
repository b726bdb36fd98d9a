// The whole path of a plugin: the real daemon in a temporary base directory,
// the real test connection server on its own loopback address, and the real
// sample V5 plugin as plugin 1001. The server's remote configuration names
// the plugin and its digest; the agent checks the digest, starts the plugin,
// relays its user data (encrypted and compressed on the link) and relays the
// server's answers back. Each test reads the server's JSON line per packet
// and the plugin's own output file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "agent/digest.h"
#include "agent/conn/net_data_compressor.h"
#include "sa_test/agent_base.h"
#include "sa_test/proc_json.h"

namespace {

using conn_test::Json;
using conn_test::Ms;
using conn_test::Proc;
using satest::Hex;
using satest::ReadAll;
using satest::TempDir;
using satest::WriteAll;

constexpr uint32_t kPluginId = 1001;
constexpr uint32_t kStartInfoType = 19155;

// The sample plugin's content of package ulSeq: the sequence big-endian,
// then letters.
std::string SampleContent(uint32_t ulSeq, uint32_t ulSize) {
    std::string s(ulSize, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(ulSeq >> (24 - 8 * i));
    for (uint32_t i = 4; i < ulSize; ++i) s[i] = static_cast<char>('a' + (ulSeq + i) % 26);
    return s;
}

// The content of a data record as the plugin wrote it: the agent may have
// compressed it on the link (flag DATA_FLAG_COMPRESSED).
std::string Content(const Json& jData) {
    const std::string sHex = jData.value("acContent", "");
    std::string sRaw;
    for (size_t ul = 0; ul + 1 < sHex.size(); ul += 2)
        sRaw += static_cast<char>(std::stoul(sHex.substr(ul, 2), nullptr, 16));
    if ((jData.value("ucFlags", 0u) & DATA_FLAG_COMPRESSED) == 0)
        return sRaw;
    std::string sOut(64 * 1024, '\0');
    const int iLen = NetDataCompressor::Decompress(sRaw.data(), static_cast<int>(sRaw.size()),
                                                   &sOut[0], static_cast<int>(sOut.size()));
    sOut.resize(iLen > 0 ? static_cast<size_t>(iLen) : 0);
    return sOut;
}

uint32_t Be32(const std::string& s, size_t ulOff) {
    uint32_t ul = 0;
    for (size_t i = 0; i < 4; ++i) ul = ul << 8 | static_cast<uint8_t>(s[ulOff + i]);
    return ul;
}

bool Is(const Json& j, uint32_t ulCmd) {
    return j.value("cmd", 0u) == ulCmd && j.value("req", 0u) == 1 && j.contains("body");
}

// The plugin id a start report (302, type 19155) names: content bytes 16-19.
uint32_t StartedPlugin(const Json& j) {
    if (!Is(j, 302) || j["body"].value("ulTblId", 0u) != kStartInfoType)
        return 0;
    const std::string sContent = Content(j["body"]["stData"]);
    return sContent.size() >= 20 ? Be32(sContent, 16) : 0;
}

class PluginE2eTest : public ::testing::Test {
protected:
    // Lays out the base with the sample as plugin 1001, starts the server
    // (with its extra options) and the agent. The plugin takes sPluginOpts.
    void Start(const std::string& sIp, bool bRightDigest, const std::string& sPluginOpts,
               const std::vector<std::string>& vecServerOpts = {}) {
        satest::LayOutBase(m_stDir, sIp);
        for (const char* psz : {"log", "plugins", "plugins/tmp"})
            mkdir(m_stDir.File(psz).c_str(), 0700);
        Install(SA_AGENT_BIN, "brisca-agent");
        const std::string sPlugin = ReadAll(SAMPLE_V5_BIN);
        Install(SAMPLE_V5_BIN, "plugins/sap1001");
        char szMd5[33] = {};
        ASSERT_TRUE(Md5Hex(sPlugin.data(), sPlugin.size(), szMd5));
        if (!bRightDigest)
            szMd5[0] = szMd5[0] == '0' ? '1' : '0';
        const std::string sConf = m_stDir.File("remote_conf.json");
        WriteAll(sConf, satest::PluginRemoteConf(szMd5, 5));
        std::vector<std::string> vecArgs = {"-l", sIp, "--conf", sConf};
        vecArgs.insert(vecArgs.end(), vecServerOpts.begin(), vecServerOpts.end());
        ASSERT_TRUE(m_stServer.Start(CONN_SERVER_BIN, vecArgs));
        // The agent gives up at start when its only address refuses.
        ASSERT_TRUE(m_stServer.WaitJson(
            [](const Json& j) { return j.value("event", "") == "listening"; }, Ms(10000)));
        // The agent's plugins inherit these; the test process runs one test.
        setenv("SAMPLE_PLUGIN_OPTS_1001", sPluginOpts.c_str(), 1);
        setenv("SAMPLE_PLUGIN_LOG", m_stDir.Path().c_str(), 1);
        ASSERT_TRUE(m_stAgent.Start(m_stDir.File("brisca-agent"), {"-n"}));
    }

    void Install(const char* pszFrom, const char* pszTo) {
        satest::InstallExe(pszFrom, m_stDir.File(pszTo));
    }

    // Waits until the plugin's output holds sText iTimes; the output so far.
    std::string PluginOut(const std::string& sText, int iTimes = 1, int iMs = 15000) {
        std::string sOut;
        const auto tEnd = std::chrono::steady_clock::now() + Ms(iMs);
        do {
            sOut = ReadAll(m_stDir.File("sap1001.out"));
            if (Count(sOut, sText) >= iTimes)
                return sOut;
            // Reading the server's lines paces the loop and keeps them.
            m_stServer.WaitJson([](const Json&) { return false; }, Ms(50));
        } while (std::chrono::steady_clock::now() < tEnd);
        return sOut;
    }

    static int Count(const std::string& s, const std::string& sText) {
        int iCount = 0;
        for (size_t ul = s.find(sText); ul != std::string::npos; ul = s.find(sText, ul + 1))
            ++iCount;
        return iCount;
    }

    // A server line seen so far or arriving within the deadline satisfies fn.
    bool ServerSaw(const std::function<bool(const Json&)>& fn, int iMs = 15000) {
        return m_stServer.Saw(fn, Ms(iMs));
    }

    bool AgentLogHas(const std::string& sText, int iMs = 15000) {
        return m_stServer.PollWhileReading(
            [&] { return satest::AgentLog(m_stDir).find(sText) != std::string::npos; }, Ms(iMs));
    }

    void Relay(const std::string& sIp, const std::vector<std::string>& vecServerOpts,
               uint32_t ulRet);

    // Declared first, removed last: the processes stop before their files go.
    TempDir m_stDir{"sa_plugin_e2e"};
    Proc m_stServer;
    Proc m_stAgent;
};

TEST_F(PluginE2eTest, RightDigestStartsThePluginAndReportsItsStartOnce) {
    Start("127.0.47.1", true, "-r 0 -b 1");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(AgentLogHas("plugin id[1001] become normal."));
    ASSERT_TRUE(ServerSaw([](const Json& x) { return StartedPlugin(x) == kPluginId; }));
    // Later heartbeats keep the plugin normal and report nothing again.
    EXPECT_GE(Count(PluginOut("hb-rsp ret=0", 4), "hb-rsp ret=0"), 4);
    int iStarts = 0;
    for (const Json& x : m_stServer.Lines()) iStarts += StartedPlugin(x) == kPluginId ? 1 : 0;
    EXPECT_EQ(1, iStarts);
}

TEST_F(PluginE2eTest, WrongDigestIsNeverStarted) {
    Start("127.0.47.2", false, "-r 0 -b 1");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(AgentLogHas("plugIn[1001], ValidCheck fail. should be md5 not match"));
    // A later supervision pass still finds it invalid (9) and forks nothing.
    ASSERT_TRUE(AgentLogHas("plugin[1001], status[9]"));
    EXPECT_EQ(std::string::npos, satest::AgentLog(m_stDir).find("plugin id[1001] become normal"));
    struct stat stSt;
    EXPECT_NE(0, stat(m_stDir.File("sap1001.out").c_str(), &stSt));
}

// N packages arrive whole and in order; every answer comes back with the
// server's result.
void PluginE2eTest::Relay(const std::string& sIp, const std::vector<std::string>& vecServerOpts,
                          uint32_t ulRet) {
    constexpr uint32_t kCount = 20, kSize = 1024;
    Start(sIp, true, "-r 50 -b 1 -z " + std::to_string(kSize) + " -n " + std::to_string(kCount),
          vecServerOpts);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint32_t> vecSeqs;
    ASSERT_TRUE(m_stServer.WaitJson(
        [&](const Json& j) {
            if (!Is(j, 301))
                return false;
            const Json& jData = j["body"]["stData"];
            const uint32_t ulSeq = jData.value("ulDataSeq", 0u);
            EXPECT_EQ(kPluginId, j["body"].value("ulPluginId", 0u));
            EXPECT_EQ(Hex(SampleContent(ulSeq, kSize)), Hex(Content(jData))) << ulSeq;
            vecSeqs.push_back(ulSeq);
            return vecSeqs.size() == kCount;
        },
        Ms(20000)));
    for (uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(i + 1, vecSeqs[i]);
    const std::string sRet = " ret=" + std::to_string(ulRet) + " ";
    const std::string sOut = PluginOut("data-rsp seq=" + std::to_string(kCount) + sRet);
    for (uint32_t i = 1; i <= kCount; ++i) {
        const std::string sRsp = "data-rsp seq=" + std::to_string(i) + sRet;
        EXPECT_NE(std::string::npos, sOut.find(sRsp)) << sRsp;
    }
}

TEST_F(PluginE2eTest, UserDataIsRelayedInOrderAndAnsweredWithTheServersResult) {
    Relay("127.0.47.3", {}, 0);
}

TEST_F(PluginE2eTest, ServerErrorResultReachesThePlugin) {
    Relay("127.0.47.4", {"--error", "301=15010"}, 15010);
}

}  // namespace
