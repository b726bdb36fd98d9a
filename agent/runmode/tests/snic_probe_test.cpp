// The smart-card status byte from the three files of the card's driver.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agent/runmode/snic_probe.h"
#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace {

TEST(SnicProbeTest, FilesGiveTypeAndSide) {
    struct tCase {
        const char* pszType;  // null: file absent; "-": unreadable (a directory)
        const char* pszEnv;
        bool bVersion;
        uint8_t ucWant;
    };
    // The expected byte for each layout of the three files. A missing type, env or version file,
    // or the type none, gives 0. A type without a line end gives a different byte from the same
    // type with one, and directories in place of the files give their own non-zero byte.
    const tCase astCases[] = {
        {"tsnic-a\n", "host\n", true, 0x21},
        {"tsnic-b\n", "snic\n", true, 0x32},
        {"tsnic-e\n", "other\n", true, 0x15},
        {"tsnic-a", "host\n", true, 0x23},  // no line end: another type
        {"unknown\n", "host", true, 0x13},
        {"-", "-", true, 0x14},
        {"none\n", "host\n", true, 0x00},
        {nullptr, "host\n", true, 0x00},
        {"tsnic-a\n", nullptr, true, 0x00},
        {"tsnic-a\n", "host\n", false, 0x00},
    };
    for (const tCase& c : astCases) {
        satest::TempDir stDir("sa_snic");
        // Writes one driver file. Null leaves it absent, and "-" makes a directory of that name so
        // that reading it fails.
        auto Put = [&](const char* pszName, const char* pszText) {
            if (pszText == nullptr)
                return;
            if (std::string(pszText) == "-")
                mkdir(stDir.File(pszName).c_str(), 0700);
            else
                satest::WriteAll(stDir.File(pszName), pszText);
        };
        Put("snicType", c.pszType);
        Put("env", c.pszEnv);
        if (c.bVersion)
            satest::WriteAll(stDir.File("snicVersion"), "1\n");
        // Starts true so that the cases where the probe must clear it can be seen.
        bool bPresent = true;
        EXPECT_EQ(ProbeSnic(stDir.Path(), &bPresent), c.ucWant)
            << (c.pszType ? c.pszType : "(none)") << " / " << (c.pszEnv ? c.pszEnv : "(none)");
        // The presence flag is set exactly when the byte is non-zero.
        EXPECT_EQ(bPresent, c.ucWant != 0);
    }
    // With no presence pointer given, a directory that does not exist gives 0.
    EXPECT_EQ(ProbeSnic("/nonexistent/snic/"), 0);
}

}  // namespace
