// The protected connection setting: ip and mac lines, checked, decrypted in
// memory only.
#include <gtest/gtest.h>

#include <cstring>

#include "agent/protect/conn_config.h"
#include "protect_test_env.h"
#include "sa_test/files.h"
#include "sa_test/log_capture.h"

namespace {

using protect_test::ConfDir;

// Three tests drive CConnConfig. A table of texts goes through ParseConfig to check the ip and mac
// results. Changed is then followed across successive parses. Finally LoadConfig runs on sealed
// files in a temporary ConfDir while the log is captured. The table shows that blanks and carriage
// returns are trimmed, lines without "=" and unknown keys are ignored, and one refused line
// refuses the whole text.
TEST(ConnConfigTest, LinesSetOrRefuseTheAddress) {
    struct tCase {
        const char* pszText;
        bool bOk;
        const char* pszIp;  // "" when absent
        bool bMac;
    };
    // A refused line leaves no ip, even when an earlier line held a good one; see the ip followed
    // by a five-group mac. An empty text is accepted with nothing set.
    const tCase astCases[] = {
        {"ip=10.1.2.3\n", true, "10.1.2.3", false},
        {"ip=10.1.2.3\nmac=00:1a:2B:33:44:55\n", true, "10.1.2.3", true},
        {" ip = 10.1.2.3 \r\nname=x\nnoequals\n", true, "10.1.2.3", false},
        {"mac=00:1a:2b:33:44:55", true, "", true},
        {"ip=10.0.0.256\n", false, "", false},
        {"ip=10.0.0\n", false, "", false},
        {"ip=10.0.0.1.5\n", false, "", false},
        {"ip=10.0.0.1x\n", false, "", false},
        {"ip=-1.0.0.1\n", false, "", false},
        {"ip=\n", false, "", false},
        {"mac=00:11:22:33:44\n", false, "", false},
        {"mac=00:11:22:33:44:55:66\n", false, "", false},
        {"mac=00:11:22:33:44:5g\n", false, "", false},
        {"ip=10.1.2.3\nmac=00:11:22:33:44\n", false, "", false},
        {"", true, "", false},
    };
    for (const tCase& c : astCases) {
        CConnConfig o;
        EXPECT_EQ(o.ParseConfig(c.pszText), c.bOk) << c.pszText;
        EXPECT_STREQ(o.Ip(), c.pszIp) << c.pszText;
        // HasIp must agree with whether Ip() is empty.
        EXPECT_EQ(o.HasIp(), c.pszIp[0] != '\0') << c.pszText;
        EXPECT_EQ(o.HasMac(), c.bMac) << c.pszText;
    }
    CConnConfig o;
    ASSERT_TRUE(o.ParseConfig("mac=00:1a:2B:33:44:55"));
    const uint8_t aucWant[6] = {0x00, 0x1a, 0x2b, 0x33, 0x44, 0x55};
    // Hex digits of either case are accepted and stored as the six bytes.
    EXPECT_EQ(0, memcmp(o.Mac(), aucWant, 6));
}

TEST(ConnConfigTest, ChangedTellsWhetherAnythingMoved) {
    CConnConfig o;
    EXPECT_TRUE(o.ParseConfig("ip=10.1.2.3\n"));
    EXPECT_TRUE(o.Changed());
    EXPECT_TRUE(o.ParseConfig("ip=10.1.2.3\nother=1\n"));
    // Adding an unknown key while the ip and mac stay the same does not count as a change.
    EXPECT_FALSE(o.Changed());
    EXPECT_TRUE(o.ParseConfig("ip=10.1.2.3\nmac=00:00:00:00:00:01\n"));
    EXPECT_TRUE(o.Changed());
    EXPECT_FALSE(o.ParseConfig("ip=300.1.1.1\n"));
    // A refused parse also reports a change.
    EXPECT_TRUE(o.Changed());
}

TEST(ConnConfigTest, LoadDecryptsInMemoryAndLogsNoValue) {
    ConfDir stDir;
    stDir.WriteSealed("conn.sig", "ip=10.9.8.7\nmac=00:11:22:33:44:55\n");
    satest::LogCapture stLog;
    CConnConfig o;
    ASSERT_TRUE(o.LoadConfig(stDir.File("conn.sig").c_str()));
    EXPECT_STREQ(o.Ip(), "10.9.8.7");
    EXPECT_TRUE(o.HasMac());
    // Nothing but the protected file and its key material in the directory.
    EXPECT_FALSE(satest::Exists(stDir.File("conn.sig.tmp")));
    // Decrypting in memory leaves only the sealed file and its magic record in the directory.
    for (const std::string& s : stDir.List())
        EXPECT_TRUE(s == "conn.sig" || s == "tulip_magic_file.mgc") << s;

    stDir.WriteSealed("bad.sig", "ip=10.9.8.777\n");
    EXPECT_FALSE(o.LoadConfig(stDir.File("bad.sig").c_str()));
    EXPECT_FALSE(o.HasIp());
    // The failing line is named by its number only, and the ip from the earlier successful load
    // never reaches the log.
    EXPECT_TRUE(stLog.Has("Get ip address failed, sscanf error. data:[line 1]"));
    EXPECT_FALSE(stLog.Has("10.9.8.7"));

    EXPECT_FALSE(o.LoadConfig(stDir.File("missing.sig").c_str()));
    // A missing file shows up as a decryption failure for its path.
    EXPECT_TRUE(stLog.Has("Decrypt " + stDir.File("missing.sig") + " failed"));
}

}  // namespace
