// Protected files decrypt under the key of their directory's magic file, and
// every kind of damage makes them unreadable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agent/agent_files.h"
#include "agent/protect/protected_file.h"
#include "protect_test_env.h"
#include "sa_test/files.h"
#include "sa_test/log_capture.h"

namespace {

using protect_test::ConfDir;
using protect_test::kKey;

// secret-marker lets the tests check that the plaintext never appears on disk, in output strings
// or in logs.
const char kPlain[] = "mode_0_max_mem=2\nmode_1_max_mem=4\nsecret-marker\n";

TEST(ProtectedFileTest, EncryptedFileDecryptsToStringAndFile) {
    ConfDir stDir;
    satest::LogCapture stLog;
    const std::string sFile = stDir.File("run_mode.sig");
    ASSERT_EQ(EncryptStringToFile(kPlain, sFile.c_str()), 1);
    // The sealed file on disk must not contain the marker in clear text.
    EXPECT_EQ(satest::ReadAll(sFile).find("secret-marker"), std::string::npos);
    std::string sOut;
    ASSERT_EQ(DecryptFileToString(sFile.c_str(), sOut), 1);
    EXPECT_EQ(sOut, kPlain);

    const std::string sOutFile = stDir.File("plain.txt");
    ASSERT_EQ(DecryptFile(sFile.c_str(), sOutFile.c_str()), 1);
    EXPECT_EQ(satest::ReadAll(sOutFile), kPlain);
    struct stat st;
    ASSERT_EQ(stat(sOutFile.c_str(), &st), 0);
    // The decrypted file must grant no permission bits to group or others.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // Decryption must not log any of the plaintext.
    EXPECT_FALSE(stLog.Has("secret-marker"));

    // An empty plaintext is a valid protected file too.
    ASSERT_EQ(EncryptStringToFile("", sFile.c_str()), 1);
    // The previous sOut content must be replaced by the empty result, not left in place.
    ASSERT_EQ(DecryptFileToString(sFile.c_str(), sOut), 1);
    EXPECT_EQ(sOut, "");
}

TEST(ProtectedFileTest, DamagedMagicFileOrCipherTextIsRefused) {
    struct tCase {
        const char* pszWhat;
        // Changes the directory after the good file is written.
        void (*pfnDamage)(const ConfDir&);
    };
    // Each case starts from a good sealed file and one good magic record, then breaks exactly one
    // thing.
    const tCase astCases[] = {
        {"magic of 21 bytes",
         [](const ConfDir& d) { d.WriteMagic(ConfDir::MagicRecord(1, kKey).substr(0, 21)); }},
        {"magic marker",
         [](const ConfDir& d) {
             std::string s = ConfDir::MagicRecord(1, kKey);
             // Zeroing byte 0 spoils the record while keeping its length.
             s[0] = 0;
             d.WriteMagic(s);
         }},
        {"magic kind 4",
         [](const ConfDir& d) {
             std::string s = ConfDir::MagicRecord(1, kKey);
             // Only byte 2 changes, to 4. The rest of the record stays valid for kKey.
             s[2] = 4;
             d.WriteMagic(s);
         }},
        {"magic missing", [](const ConfDir& d) { unlink(d.File(SA_FILE_MAGIC).c_str()); }},
        {"magic of another key",
         [](const ConfDir& d) {
             // A key that differs from kKey, so the file sealed under kKey must not open.
             const uint8_t auc[16] = {1};
             d.WriteMagic(ConfDir::MagicRecord(1, auc));
         }},
        {"settings not private",
         [](const ConfDir& d) {
             // The same settings text as the next case, but with mode 0640. The group read bit
             // alone must cause refusal.
             satest::WriteAll(d.File(SA_FILE_KEY_CONF), "kind_1=0x5c,3\n");
             chmod(d.File(SA_FILE_KEY_CONF).c_str(), 0640);
         }},
        {"settings of other values",
         [](const ConfDir& d) {
             // Private mode, but values that differ from those the magic record was built with.
             satest::WriteAll(d.File(SA_FILE_KEY_CONF), "kind_1=0x5d,3\n");
             chmod(d.File(SA_FILE_KEY_CONF).c_str(), 0600);
         }},
        {"cut to a non-multiple of 8",
         [](const ConfDir& d) {
             const std::string s = satest::ReadAll(d.File("f.sig"));
             // Drops the last three bytes of the cipher text.
             satest::WriteAll(d.File("f.sig"), s.substr(0, s.size() - 3));
         }},
        {"cut to 8 bytes",
         [](const ConfDir& d) {
             // Keeps only the first 8 bytes of the cipher text.
             satest::WriteAll(d.File("f.sig"), satest::ReadAll(d.File("f.sig")).substr(0, 8));
         }},
        {"one byte altered",
         [](const ConfDir& d) {
             std::string s = satest::ReadAll(d.File("f.sig"));
             // Flips the lowest bit of the last byte.
             s[s.size() - 1] ^= 0x01;
             satest::WriteAll(d.File("f.sig"), s);
         }},
        {"empty file", [](const ConfDir& d) { satest::WriteAll(d.File("f.sig"), ""); }},
        {"missing file", [](const ConfDir& d) { unlink(d.File("f.sig").c_str()); }},
    };
    // Each case gets a fresh directory and a fresh sealed file, so damage from one case never
    // carries into the next.
    for (const tCase& c : astCases) {
        ConfDir stDir;
        stDir.WriteSealed("f.sig", kPlain);
        c.pfnDamage(stDir);
        // sOut starts non-empty, so the check below catches a partial plaintext being written into
        // it.
        std::string sOut = "x";
        EXPECT_EQ(DecryptFileToString(stDir.File("f.sig").c_str(), sOut), -1) << c.pszWhat;
        EXPECT_EQ(sOut.find("secret"), std::string::npos) << c.pszWhat;
        EXPECT_EQ(DecryptFile(stDir.File("f.sig").c_str(), stDir.File("out").c_str()), -1)
            << c.pszWhat;
        // A failed DecryptFile must leave no output file behind.
        EXPECT_FALSE(satest::Exists(stDir.File("out"))) << c.pszWhat;
    }
}

TEST(ProtectedFileTest, CipherFailureNamesFileAndLength) {
    ConfDir stDir;
    // Thirteen bytes that were never encrypted. The failure log must name the path and the length
    // 13.
    satest::WriteAll(stDir.File("f.sig"), std::string(13, 'x'));
    satest::LogCapture stLog;
    std::string sOut;
    EXPECT_EQ(DecryptFileToString(stDir.File("f.sig").c_str(), sOut), -1);
    EXPECT_TRUE(stLog.Has("restore file[" + stDir.File("f.sig") + "] fail, len: 13"));
    // A missing file fails at open, and the log names the path.
    EXPECT_EQ(DecryptFileToString(stDir.File("none.sig").c_str(), sOut), -1);
    EXPECT_TRUE(stLog.Has("Open sp config file failed. conf_file:[" + stDir.File("none.sig")));
}

TEST(ProtectedFileTest, OversizedProtectedFileIsNotRead) {
    ConfDir stDir;
    // A plaintext of exactly MAX_PROTECTED_FILE_LEN bytes, sealed, must be refused rather than
    // read.
    stDir.WriteSealed("big.sig", std::string(MAX_PROTECTED_FILE_LEN, 'a'));
    std::string sOut;
    EXPECT_EQ(DecryptFileToString(stDir.File("big.sig").c_str(), sOut), -1);
}

TEST(DirectReadFileTest, ReadsWholeFilesAndFallsBackForLengthlessOnes) {
    ConfDir stDir;
    satest::WriteAll(stDir.File("t.txt"), std::string(10000, 'q'));
    std::string sOut;
    // For a regular file with a known size, the bound 16 does not cut the read: all 10000 bytes
    // arrive.
    ASSERT_EQ(DirectReadFile(stDir.File("t.txt").c_str(), sOut, 16), 0);
    EXPECT_EQ(sOut.size(), 10000u);
    ASSERT_EQ(ReadFile(stDir.File("t.txt").c_str(), sOut), 0);
    EXPECT_EQ(sOut.size(), 10000u);
    // A /proc file reports length 0: the fallback bounds the read.
    ASSERT_EQ(DirectReadFile("/proc/self/status", sOut, 16), 0);
    // The bound applies here, giving exactly 16 bytes. The file starts with "Name:".
    EXPECT_EQ(sOut.size(), 16u);
    EXPECT_EQ(sOut.compare(0, 5, "Name:"), 0);
    // A missing path returns -1 rather than an empty result.
    EXPECT_EQ(DirectReadFile(stDir.File("none").c_str(), sOut, 16), -1);
    // A FIFO would block the loop, a device never ends: both refused.
    ASSERT_EQ(mkfifo(stDir.File("fifo").c_str(), 0600), 0);
    EXPECT_EQ(DirectReadFile(stDir.File("fifo").c_str(), sOut, 16), -1);
    // A character device is refused like the FIFO above.
    EXPECT_EQ(DirectReadFile("/dev/zero", sOut, 16), -1);
    EXPECT_EQ(ReadFile(stDir.File("none").c_str(), sOut), -1);
}

}  // namespace
