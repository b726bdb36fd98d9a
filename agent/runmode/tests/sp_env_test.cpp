// Environment identification: ALL_AND and ALL_OR over file and pattern
// checks, the first passing environment's plugins, and the fallbacks.
#include <gtest/gtest.h>

#include <string>

#include "agent/runmode/sp_env_config.h"
#include "protect_test_env.h"
#include "sa_test/files.h"
#include "sa_test/log_capture.h"

namespace {

using protect_test::ConfDir;

class SpEnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A file whose text the pattern cases search, and an empty file for the existence checks.
        satest::WriteAll(m_stDir.File("release"), "distro ver 7.4 (edge)\n");
        satest::WriteAll(m_stDir.File("empty"), "");
    }
    // The singleton keeps its last result, so each test resets it.
    void TearDown() override { CSpEnvConfig::Instance().Reset(); }

    // <file name=...> for a file of the test directory (or an absolute
    // path) with an optional pattern.
    std::string File(const std::string& sName, const char* pszRegex = nullptr) const {
        // Names starting with '/' are used as they stand, for example /proc/self/status.
        const std::string sPath = sName[0] == '/' ? sName : m_stDir.File(sName);
        std::string s = "<file name=\"" + sPath + "\"";
        // A null pattern leaves out the attribute, which is not the same as writing regex=""
        // explicitly.
        if (pszRegex != nullptr)
            s += std::string(" regex=\"") + pszRegex + "\"";
        return s + "/>";
    }
    static std::string Env(const std::string& sLogic, const std::string& sFiles,
                           const std::string& sPlugins = "<plugin name=\"sap1005\"/>") {
        // Every env is named e; the default plugin sap1005 is the one the cases expect to be
        // allowed.
        return "<env name=\"e\" logic=\"" + sLogic + "\"><files>" + sFiles + "</files><plugins>" +
               sPlugins + "</plugins></env>";
    }
    static std::string Doc(const std::string& sEnvs) {
        return "<agent_conf><envs>" + sEnvs + "</envs></agent_conf>";
    }

    ConfDir m_stDir;
};

TEST_F(SpEnvTest, LogicCombinesFileAndPatternChecks) {
    struct tCase {
        const char* pszWhat;
        std::string sXml;
        bool bIdentified;
    };
    // Patterns are searched in the file text: "ver [0-9]+\\.4" matches inside the line, while
    // "^edge" fails because edge is not at its start. ALL_AND passes with no files and ALL_OR
    // fails with none. A bad pattern, an unknown logic, a file without a usable name, no logic, no
    // plugins node or a nameless plugin leaves the env unidentified.
    const tCase astCases[] = {
        {"AND: file exists", Doc(Env("ALL_AND", File("release"))), true},
        {"AND: file missing", Doc(Env("ALL_AND", File("release") + File("none"))), false},
        {"AND: pattern matches", Doc(Env("ALL_AND", File("release", "ver [0-9]+\\.4"))), true},
        {"AND: pattern fails", Doc(Env("ALL_AND", File("release", "ver 8") + File("empty"))),
         false},
        {"AND: empty pattern is existence", Doc(Env("ALL_AND", File("empty", ""))), true},
        {"AND: no files", Doc(Env("ALL_AND", "")), true},
        {"AND: bad pattern", Doc(Env("ALL_AND", File("release", "(ver"))), false},
        {"AND: /proc file", Doc(Env("ALL_AND", File("/proc/self/status", "^Name:"))), true},
        {"OR: one of two", Doc(Env("ALL_OR", File("none") + File("release", "edge"))), true},
        {"OR: none", Doc(Env("ALL_OR", File("none") + File("release", "^edge"))), false},
        {"OR: no files", Doc(Env("ALL_OR", "")), false},
        {"ANY never matches", Doc(Env("ANY", File("release"))), false},
        {"file without name", Doc(Env("ALL_AND", "<file regex=\"x\"/>")), false},
        {"file with empty name", Doc(Env("ALL_OR", "<file name=\"\"/>")), false},
        {"no logic",
         Doc("<env name=\"e\"><files/><plugins><plugin name=\"sap1005\"/></plugins></env>"), false},
        {"no plugins node", Doc("<env name=\"e\" logic=\"ALL_AND\"><files/></env>"), false},
        {"plugin without name", Doc(Env("ALL_AND", "", "<plugin/>")), false},
        {"no env", Doc(""), false},
    };
    for (const tCase& c : astCases) {
        CSpEnvConfig& o = CSpEnvConfig::Instance();
        // Parsing succeeds in every case; only the identification differs.
        ASSERT_TRUE(o.ParseConfig(c.sXml)) << c.pszWhat;
        EXPECT_EQ(o.Identified(), c.bIdentified) << c.pszWhat;
        // When identified, 1005 is allowed and 1006 refused; when not identified, both give -1,
        // meaning no restriction.
        EXPECT_EQ(o.Allows(1005), c.bIdentified ? 1 : -1) << c.pszWhat;
        EXPECT_EQ(o.Allows(1006), c.bIdentified ? 0 : -1) << c.pszWhat;
    }
}

TEST_F(SpEnvTest, FirstPassingEnvironmentDecidesThePlugins) {
    CSpEnvConfig& o = CSpEnvConfig::Instance();
    // Env 1 fails on a missing file and env 2 on a file without a name, even under ALL_OR. Env 3
    // passes, so env 4 is never checked even though it would pass, and its sap1001 stays refused.
    ASSERT_TRUE(o.ParseConfig(
        Doc(Env("ALL_AND", File("none"), "<plugin name=\"sap1001\"/>") +
            Env("ALL_OR", "<file/>", "<plugin name=\"sap1002\"/>") +
            Env("ALL_OR", File("release"), "<plugin name=\"sap1003\"/><plugin name=\"sap1004\"/>") +
            Env("ALL_AND", "", "<plugin name=\"sap1001\"/>"))));
    EXPECT_EQ(o.EnvIndex(), 3);
    EXPECT_EQ(o.Allows(1003), 1);
    EXPECT_EQ(o.Allows(1004), 1);
    EXPECT_EQ(o.Allows(1001), 0);
    EXPECT_EQ(o.Allows(1002), 0);
}

TEST_F(SpEnvTest, SealedFileIsReadAndFailuresLiftTheRestriction) {
    satest::LogCapture stLog;
    CSpEnvConfig& o = CSpEnvConfig::Instance();
    // The pattern and the file path are inside the sealed settings, and the log must show neither.
    m_stDir.WriteSealed("sp_env.sig", Doc(Env("ALL_AND", File("release", "secret-pattern|edge"))));
    ASSERT_TRUE(o.LoadConfig(m_stDir.File("sp_env.sig").c_str()));
    EXPECT_EQ(o.Allows(1005), 1);
    EXPECT_EQ(o.Allows(1001), 0);
    EXPECT_FALSE(stLog.Has("secret-pattern"));
    EXPECT_FALSE(stLog.Has(m_stDir.File("release")));

    // Missing, unsealed and unparsable settings: no environment, no limit.
    EXPECT_FALSE(o.LoadConfig(m_stDir.File("none.sig").c_str()));
    EXPECT_EQ(o.Allows(1001), -1);
    // Identifies again so that the next failure can be seen to clear it.
    ASSERT_TRUE(o.LoadConfig(m_stDir.File("sp_env.sig").c_str()));
    satest::WriteAll(m_stDir.File("plain.sig"), Doc(Env("ALL_AND", "")));
    // Plain XML that is not sealed fails to load.
    EXPECT_FALSE(o.LoadConfig(m_stDir.File("plain.sig").c_str()));
    EXPECT_EQ(o.Allows(1005), -1);
    m_stDir.WriteSealed("broken.sig", "<agent_conf><envs secret-text");
    EXPECT_FALSE(o.LoadConfig(m_stDir.File("broken.sig").c_str()));
    // Only the length of the decrypted text is logged: "<agent_conf><envs secret-text" is 29
    // bytes.
    EXPECT_TRUE(stLog.Has("Load config string failed. conf_string:[29 bytes]"));
    EXPECT_FALSE(stLog.Has("secret-text"));
    EXPECT_EQ(o.Allows(1005), -1);
}

}  // namespace
