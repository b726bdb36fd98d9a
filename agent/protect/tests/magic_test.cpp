// The file key hidden in the magic file, and the root-only settings that say
// how it is hidden.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "agent/agent_files.h"
#include "agent/protect/file_key_conf.h"
#include "agent/protect/key_magic.h"
#include "protect_test_env.h"
#include "sa_test/files.h"
#include "sa_test/log_capture.h"

namespace {

using protect_test::ConfDir;
using protect_test::kKey;

// Tests the scrambling round trip, the record layout with one error code per kind of damage, and
// the key settings reader. ConfDir::MagicRecord builds the records and DefaultFileKeyConf supplies
// the masks and rotations. The settings tests check the text parser case by case, then the checks
// FileKeyConfAt makes on the file's owner, mode and type, and that it reads each file only once.
TEST(KeyMagicTest, RevertUndoesDoForEveryRotationAndMask) {
    uint8_t aucSrc[256];
    for (int i = 0; i < 256; ++i) aucSrc[i] = static_cast<uint8_t>(i);
    // All eight rotations are combined with masks of no bits, some bits and all bits, over every
    // byte value.
    for (uint32_t n = 0; n < 8; ++n) {
        for (int iMask : {0x00, 0x5c, 0xff}) {
            uint8_t aucMid[256], aucBack[256];
            // Both lengths start with full room, and RevertMagic receives the length DoMagic
            // reported.
            uint32_t uiMid = sizeof(aucMid), uiBack = sizeof(aucBack);
            ASSERT_TRUE(
                KeyMagic::DoMagic(n, static_cast<uint8_t>(iMask), aucSrc, 256, aucMid, &uiMid));
            ASSERT_TRUE(KeyMagic::RevertMagic(n, static_cast<uint8_t>(iMask), aucMid, uiMid,
                                              aucBack, &uiBack));
            EXPECT_EQ(uiBack, 256u);
            EXPECT_EQ(0, memcmp(aucSrc, aucBack, sizeof(aucSrc))) << "rotation " << n;
        }
    }
}

TEST(KeyMagicTest, RestoredByteIsRotatedLeftAfterTheMask) {
    // 0x81 ^ 0x0f = 0x8e, rotated left by 1 = 0x1d.
    const uint8_t ucIn = 0x81;
    uint8_t ucOut = 0;
    uint32_t uiLen = 1;
    ASSERT_TRUE(KeyMagic::RevertMagic(1, 0x0f, &ucIn, 1, &ucOut, &uiLen));
    EXPECT_EQ(ucOut, 0x1d);
}

TEST(KeyMagicTest, ShortDestinationIsRefusedUntouched) {
    satest::LogCapture stLog;
    const uint8_t aucSrc[4] = {1, 2, 3, 4};
    uint8_t aucDst[4] = {9, 9, 9, 9};
    // The room is 3 for 4 source bytes, while the real buffer is 4 bytes. Any write despite the
    // refusal would therefore show up in aucDst.
    uint32_t uiLen = 3;
    EXPECT_FALSE(KeyMagic::DoMagic(1, 1, aucSrc, 4, aucDst, &uiLen));
    EXPECT_FALSE(KeyMagic::RevertMagic(1, 1, aucSrc, 4, aucDst, &uiLen));
    EXPECT_EQ(aucDst[0], 9);
    // Each function's failed assertion is logged with its own condition text.
    EXPECT_TRUE(stLog.Has("assert \"uiDstLen >= uiSrcLen\" failed"));
    EXPECT_TRUE(stLog.Has("assert \"uiDstLen >= uiMagicLen\" failed"));
}

TEST(RestoreFileKeyTest, EachKindRestoresItsKeyAndDamageHasItsCode) {
    const tFileKeyConf stConf = DefaultFileKeyConf();
    for (uint32_t ulKind = 1; ulKind <= 3; ++ulKind) {
        const std::string sRec = ConfDir::MagicRecord(ulKind, kKey);
        uint8_t aucKey[16] = {};
        ASSERT_EQ(RestoreFileKey(reinterpret_cast<const uint8_t*>(sRec.data()), sRec.size(),
                                 &stConf, aucKey, sizeof(aucKey)),
                  MAGIC_OK);
        EXPECT_EQ(0, memcmp(aucKey, kKey, 16)) << "kind " << ulKind;
        // Stored scrambled: the key itself does not appear in the record.
        EXPECT_NE(0, memcmp(sRec.data() + MAGIC_KEY_OFF, kKey, 16));
    }
    struct tCase {
        const char* pszWhat;
        size_t ulLen;
        size_t ulOut;
        int iByte;  // offset changed, or -1
        uint8_t ucValue;
        int iWant;
    };
    // Each case starts from a good kind-1 record plus one extra zero byte, so the 23-byte case
    // still reads inside the string. Only the length passed, the output room or one byte changes.
    // Setting offset 3 to 1 makes the kind bytes 01 01 00 00, which is 257.
    const tCase astCases[] = {
        {"21 bytes", 21, 16, -1, 0, MAGIC_BAD_LEN},
        {"23 bytes", 23, 16, -1, 0, MAGIC_BAD_LEN},
        {"output of 15", 22, 15, -1, 0, MAGIC_SHORT_OUT},
        {"marker", 22, 16, 0, 0xDC, MAGIC_BAD_MARKER},
        {"kind 4", 22, 16, 2, 4, MAGIC_BAD_KIND},
        {"kind 0", 22, 16, 2, 0, MAGIC_BAD_KIND},
        {"kind 1 + 2^8", 22, 16, 3, 1, MAGIC_BAD_KIND},
    };
    for (const tCase& c : astCases) {
        std::string sRec = ConfDir::MagicRecord(1, kKey) + std::string(1, '\0');
        if (c.iByte >= 0)
            sRec[static_cast<size_t>(c.iByte)] = static_cast<char>(c.ucValue);
        uint8_t aucKey[16] = {};
        EXPECT_EQ(RestoreFileKey(reinterpret_cast<const uint8_t*>(sRec.data()), c.ulLen, &stConf,
                                 aucKey, c.ulOut),
                  c.iWant)
            << c.pszWhat;
    }
    uint8_t aucKey[16];
    // The null record pointer is caught before anything else is checked.
    EXPECT_EQ(RestoreFileKey(nullptr, 22, &stConf, aucKey, 16), MAGIC_NULL_ARG);
}

TEST(FileKeyConfTest, LinesParseOrTheWholeFileIsRefused) {
    struct tCase {
        const char* pszText;
        bool bOk;
        uint8_t ucMask2;
        uint8_t ucRot2;
    };
    // A line starting with # is a comment even when it holds "=". Values may be decimal or 0x hex
    // with blanks around them. Any bad line refuses the whole file: a mask over 255, a rotation
    // over 7, a single field, an unknown kind or key, a sign, or trailing letters.
    const tCase astCases[] = {
        {"# comment=x\nkind_2=0x11,7\n", true, 0x11, 7},
        {"kind_2 = 200 , 0\r\n", true, 200, 0},
        {"kind_1=1,1\n", true, 0xA3, 5},  // kind 2 keeps its default
        {"kind_2=256,1\n", false, 0, 0},
        {"kind_2=1,8\n", false, 0, 0},
        {"kind_2=1\n", false, 0, 0},
        {"kind_4=1,1\n", false, 0, 0},
        {"kind_2=-1,1\n", false, 0, 0},
        {"kind_2=1,1x\n", false, 0, 0},
        {"colour=1,1\n", false, 0, 0},
    };
    for (const tCase& c : astCases) {
        tFileKeyConf st = DefaultFileKeyConf();
        ASSERT_EQ(ParseFileKeyConf(c.pszText, &st), c.bOk) << c.pszText;
        if (c.bOk) {
            // astKind is indexed by kind minus one, so index 1 is kind 2. For refused texts the
            // struct is not examined.
            EXPECT_EQ(st.astKind[1].ucMask, c.ucMask2) << c.pszText;
            EXPECT_EQ(st.astKind[1].ucRotation, c.ucRot2) << c.pszText;
        }
    }
}

TEST(FileKeyConfTest, OnlyARootOwnedPrivateFileIsTrusted) {
    ConfDir stDir;
    // No file: the defaults.
    const tFileKeyConf* pst = FileKeyConfAt(stDir.File("absent.cfg"));
    ASSERT_NE(pst, nullptr);
    EXPECT_EQ(pst->astKind[0].ucMask, DefaultFileKeyConf().astKind[0].ucMask);

    tFileKeyConf stMine = DefaultFileKeyConf();
    stMine.astKind[0] = {0x42, 2};
    ASSERT_TRUE(WriteFileKeyConf(stDir.File("good.cfg"), stMine));
    struct stat st;
    ASSERT_EQ(stat(stDir.File("good.cfg").c_str(), &st), 0);
    // WriteFileKeyConf creates the file with mode 0600 exactly.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    pst = FileKeyConfAt(stDir.File("good.cfg"));
    ASSERT_NE(pst, nullptr);
    EXPECT_EQ(pst->astKind[0].ucMask, 0x42);

    // Read once: a later change of the same file is not seen.
    satest::WriteAll(stDir.File("good.cfg"), "kind_1=1,1\n");
    // Results are kept per path, so the rewritten contents are not seen.
    EXPECT_EQ(FileKeyConfAt(stDir.File("good.cfg"))->astKind[0].ucMask, 0x42);

    satest::LogCapture stLog;
    ASSERT_TRUE(WriteFileKeyConf(stDir.File("open.cfg"), stMine));
    // Read permission for group and others is enough to refuse the file.
    chmod(stDir.File("open.cfg").c_str(), 0644);
    EXPECT_EQ(FileKeyConfAt(stDir.File("open.cfg")), nullptr);
    ASSERT_TRUE(WriteFileKeyConf(stDir.File("other.cfg"), stMine));
    // This chown succeeds only when the test runs as root. A file owned by another user is
    // refused.
    ASSERT_EQ(chown(stDir.File("other.cfg").c_str(), 65534, 65534), 0);
    EXPECT_EQ(FileKeyConfAt(stDir.File("other.cfg")), nullptr);
    symlink(stDir.File("good.cfg").c_str(), stDir.File("link.cfg").c_str());
    // A symbolic link is refused even though its target is accepted under its own name.
    EXPECT_EQ(FileKeyConfAt(stDir.File("link.cfg")), nullptr);
    EXPECT_TRUE(stLog.Has("want root and 0600"));
    // The values never reach the log.
    EXPECT_FALSE(stLog.Has("0x42"));
}

}  // namespace
