// The operator tool against the agent's own reader: what the tool seals the
// agent opens, what the agent's writer seals the tool opens, and damage is
// refused by both.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/agent_files.h"
#include "agent/protect/protected_file.h"
#include "protect_test_env.h"
#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace {

using satest::ReadAll;
using satest::WriteAll;

struct tRun {
    int iExit;
    std::string sOut;
};

// Runs the tool with stdin from sInFile (or /dev/null) and its output kept.
tRun Seal(const satest::TempDir& stDir, const std::vector<std::string>& vecArgs,
          const std::string& sInFile = "/dev/null") {
    // The tool's standard output goes to this file in the test directory, and is read back after
    // the run.
    const std::string sOut = stDir.File("tool.out");
    const int iExit = protect_test::RunProgram(TULIP_SEAL_BIN, vecArgs, sInFile, sOut);
    // Returns the exit code together with everything the tool printed.
    return {iExit, ReadAll(sOut)};
}

const char kSettings[] = "ip=10.20.30.40\nmac=00:11:22:33:44:55\n";

TEST(TulipSealTest, ToolSealsWhatTheAgentOpensForEveryKind) {
    // Each pass uses a new temporary directory, so keys, magic file and seals of one kind never
    // meet another kind.
    for (const char* pszKind : {"1", "2", "3"}) {
        satest::TempDir stDir("sa_seal");
        ASSERT_EQ(Seal(stDir, {"keys", stDir.Path()}).iExit, 0);
        struct stat st;
        ASSERT_EQ(stat(stDir.File(SA_FILE_KEY_CONF).c_str(), &st), 0);
        // Only the permission bits are compared; the key settings must be private to their owner.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(Seal(stDir, {"magic", "-k", pszKind, stDir.Path()}).iExit, 0);
        ASSERT_EQ(stat(stDir.File(SA_FILE_MAGIC).c_str(), &st), 0);
        // The test pins the magic file's size and first byte as the tool writes them.
        EXPECT_EQ(st.st_size, 22);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(static_cast<uint8_t>(ReadAll(stDir.File(SA_FILE_MAGIC))[0]), 0xDD);

        WriteAll(stDir.File("plain"), kSettings);
        ASSERT_EQ(Seal(stDir, {"encrypt", stDir.File("plain"), stDir.File("conn.sig")}).iExit, 0);
        // The sealed file must not contain the plain address text from kSettings.
        EXPECT_EQ(ReadAll(stDir.File("conn.sig")).find("10.20.30.40"), std::string::npos);
        std::string sOut;
        // The agent's reader opens what the tool sealed; a failure names the kind.
        ASSERT_EQ(DecryptFileToString(stDir.File("conn.sig").c_str(), sOut), 1) << pszKind;
        EXPECT_EQ(sOut, kSettings);

        // From standard input, and back to standard output.
        ASSERT_EQ(
            Seal(stDir, {"encrypt", "-", stDir.File("run_mode.sig")}, stDir.File("plain")).iExit,
            0);
        // With no OUT argument, decrypt writes the plain text to standard output, which Seal
        // captures.
        const tRun stRun = Seal(stDir, {"decrypt", stDir.File("run_mode.sig")});
        EXPECT_EQ(stRun.iExit, 0);
        EXPECT_EQ(stRun.sOut, kSettings);
    }
}

TEST(TulipSealTest, ToolOpensWhatTheAgentSeals) {
    satest::TempDir stDir("sa_seal");
    ASSERT_EQ(Seal(stDir, {"magic", stDir.Path()}).iExit, 0);  // default settings
    // With no keys command run first, the agent's writer seals using the directory's magic file.
    ASSERT_EQ(EncryptStringToFile("<agent_conf/>", stDir.File("sp_env.sig").c_str()), 1);
    ASSERT_EQ(Seal(stDir, {"decrypt", stDir.File("sp_env.sig"), stDir.File("out.xml")}).iExit, 0);
    EXPECT_EQ(ReadAll(stDir.File("out.xml")), "<agent_conf/>");
}

TEST(TulipSealTest, DamagedOrForeignFilesAreRefusedByToolAndAgent) {
    satest::TempDir stDir("sa_seal");
    ASSERT_EQ(Seal(stDir, {"magic", stDir.Path()}).iExit, 0);
    WriteAll(stDir.File("plain"), kSettings);
    ASSERT_EQ(Seal(stDir, {"encrypt", stDir.File("plain"), stDir.File("good.sig")}).iExit, 0);
    const std::string sGood = ReadAll(stDir.File("good.sig"));
    std::string sFlip = sGood;
    // Flips one bit of the middle byte.
    sFlip[sFlip.size() / 2] ^= 0x40;
    const std::pair<const char*, std::string> astCases[] = {
        {"truncated", sGood.substr(0, sGood.size() - 8)},
        {"cut mid-block", sGood.substr(0, sGood.size() - 1)},
        {"bit flipped", sFlip},
        {"plain text", kSettings},
    };
    // For each case, the tool exits 1 and the agent's reader returns -1.
    for (const auto& c : astCases) {
        WriteAll(stDir.File("bad.sig"), c.second);
        EXPECT_EQ(Seal(stDir, {"decrypt", stDir.File("bad.sig")}).iExit, 1) << c.first;
        std::string sOut;
        EXPECT_EQ(DecryptFileToString(stDir.File("bad.sig").c_str(), sOut), -1) << c.first;
    }
    // A new magic file needs -f, and then the old seals no longer open.
    EXPECT_EQ(Seal(stDir, {"magic", stDir.Path()}).iExit, 1);
    ASSERT_EQ(Seal(stDir, {"magic", "-f", stDir.Path()}).iExit, 0);
    EXPECT_EQ(Seal(stDir, {"decrypt", stDir.File("good.sig")}).iExit, 1);
    // Settings that are not root's private file are refused.
    chmod(stDir.File(SA_FILE_MAGIC).c_str(), 0600);
    WriteAll(stDir.File(SA_FILE_KEY_CONF), "kind_1=1,1\n");
    chmod(stDir.File(SA_FILE_KEY_CONF).c_str(), 0666);
    EXPECT_EQ(Seal(stDir, {"encrypt", stDir.File("plain"), stDir.File("x.sig")}).iExit, 1);
    // A refused seal leaves no output file behind.
    EXPECT_FALSE(satest::Exists(stDir.File("x.sig")));
}

TEST(TulipSealTest, BadCommandLinesAreUsageErrors) {
    satest::TempDir stDir("sa_seal");
    for (const std::vector<std::string>& v :
         std::vector<std::vector<std::string>>{{},
                                               {"seal"},
                                               {"magic"},
                                               {"magic", "-k", "4", stDir.Path()},
                                               {"encrypt", "a"},
                                               {"decrypt", "a", "b", "c"}}) {
        // Each of these command lines must give exit code 2. A failure is labelled with the
        // argument count.
        EXPECT_EQ(Seal(stDir, v).iExit, 2) << v.size();
    }
    // The rejected -k 4 run must not have created a magic file.
    EXPECT_FALSE(satest::Exists(stDir.File(SA_FILE_MAGIC)));
}

}  // namespace
