// CFileOper and the name checks: real files in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "agent/digest.h"
#include "agent/task/file_oper.h"
#include "base/result_codes.h"
#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace {

// Md5Hex writes 32 hex characters and a NUL into the 33-byte buffer, which the returned string
// copies.
std::string Md5Of(const std::string& s) {
    char sz[33];
    Md5Hex(s.data(), s.size(), sz);
    return sz;
}

TEST(SafeName, OnlyPlainRelativeNamesPass) {
    struct Case {
        const char* pszName;
        bool bSafe;
    } const kCases[] = {
        {"a", true},       {"a/b.zip", true}, {"..a/b..", true}, {".hidden", true}, {"", false},
        {"/etc/x", false}, {"..", false},     {"a/../b", false}, {"a/..", false},   {"./a", false},
        {"a//b", false},   {"a/", false},     {"a/./b", false},
    };
    // Dots pass only inside a word; the empty name, leading or trailing slashes, and empty, "." or
    // ".." components fail.
    for (const Case& c : kCases) EXPECT_EQ(IsSafeRelName(c.pszName), c.bSafe) << c.pszName;
    // A name exactly SAFE_NAME_MAX characters long is refused, so accepted names are shorter.
    EXPECT_FALSE(IsSafeRelName(std::string(SAFE_NAME_MAX, 'a').c_str()));
}

TEST(SafeName, OpenBeneathFollowsLinksOnlyWhileTheyStayInside) {
    satest::TempDir stRoot, stOut;
    satest::WriteAll(stOut.File("secret"), "s");
    satest::WriteAll(stRoot.File("in"), "i");
    // Root holds "in", a link "out" to a directory outside it, and a relative link "alias" to
    // "in".
    ASSERT_EQ(0, symlink(stOut.Path().c_str(), stRoot.File("out").c_str()));
    ASSERT_EQ(0, symlink("in", stRoot.File("alias").c_str()));
    const int iRoot = open(stRoot.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(iRoot, 0);
    // A link that resolves inside the root is followed.
    const int iIn = OpenBeneath(iRoot, "alias", O_RDONLY);
    EXPECT_GE(iIn, 0);
    // Both paths pass through "out" and leave the root, so both calls fail and nothing is created
    // outside.
    EXPECT_EQ(-1, OpenBeneath(iRoot, "out/secret", O_RDONLY));
    EXPECT_EQ(-1, MkDirBeneath(iRoot, "out/sub"));
    EXPECT_FALSE(satest::Exists(stOut.File("sub")));
    // The missing parent "x" is created along the way, and a descriptor of "y" is returned.
    const int iSub = MkDirBeneath(iRoot, "x/y");
    EXPECT_GE(iSub, 0);
    EXPECT_TRUE(satest::Exists(stRoot.File("x/y")));
    for (int i : {iRoot, iIn, iSub}) close(i);
}

TEST(FileOper, IsFileOkChecksTheLinkTargetAndComparesTheDigestExactly) {
    satest::TempDir stDir;
    satest::WriteAll(stDir.File("f"), "content");
    ASSERT_EQ(0, symlink("f", stDir.File("l").c_str()));  // relative to the link's folder
    std::string sMd5 = Md5Of("content");
    // IsFileOk follows the link and digests the file it names.
    EXPECT_EQ(AG_RT_OK, CFileOper::IsFileOk(stDir.File("l").c_str(), sMd5.c_str()));
    // An uppercase digest no longer matches the one Md5Hex produced, so case counts.
    for (char& c : sMd5) c = static_cast<char>(toupper(c));
    EXPECT_EQ(AG_RT_MD5_NOT_MATCH, CFileOper::IsFileOk(stDir.File("f").c_str(), sMd5.c_str()));
    EXPECT_EQ(AG_RT_FILE_FAIL, CFileOper::IsFileOk(stDir.File("none").c_str(), sMd5.c_str()));
    EXPECT_EQ(AG_RT_NULL_ARG, CFileOper::IsFileOk(stDir.File("f").c_str(), nullptr));
    // Removing a file that does not exist still succeeds.
    EXPECT_EQ(AG_RT_OK, CFileOper::RmFile(stDir.File("none").c_str()));
}

TEST(FileOper, SysLinkKeepsARegularFileAndLeavesARightLinkAlone) {
    satest::TempDir stDir;
    satest::WriteAll(stDir.File("old"), "old");
    // The regular file is moved aside to "old.link_bak", and "old" becomes a link.
    EXPECT_EQ(AG_RT_OK, CFileOper::SysLink("new", stDir.File("old").c_str()));
    EXPECT_EQ(satest::ReadAll(stDir.File("old.link_bak")), "old");
    EXPECT_TRUE(CFileOper::IsLink(stDir.File("old").c_str()));
    struct stat st1, st2;
    ASSERT_EQ(0, lstat(stDir.File("old").c_str(), &st1));
    EXPECT_EQ(AG_RT_OK, CFileOper::SysLink("new", stDir.File("old").c_str()));
    ASSERT_EQ(0, lstat(stDir.File("old").c_str(), &st2));
    // A second call with the same target leaves the existing link in place, keeping its inode.
    EXPECT_EQ(st1.st_ino, st2.st_ino);
}

TEST(FileOper, ZipRoundTripKeepsNameAndContent) {
    satest::TempDir stDir;
    const std::string sData(300000, 'z');
    satest::WriteAll(stDir.File("data.txt"), sData);
    char szCwd[1024];
    ASSERT_NE(nullptr, getcwd(szCwd, sizeof(szCwd)));
    // CompressFile gets a relative name, so the test runs it from the directory. The working
    // directory is restored before the result is checked, so a failure does not leave it changed.
    ASSERT_EQ(0, chdir(stDir.Path().c_str()));
    const uint32_t ulZip = CFileOper::CompressFile("data.txt", stDir.File("a.zip").c_str());
    ASSERT_EQ(0, chdir(szCwd));
    ASSERT_EQ(AG_RT_OK, ulZip);
    EXPECT_EQ(AG_RT_OK,
              CFileOper::UncompressFile(stDir.File("a.zip").c_str(), stDir.File("out/x").c_str()));
    // The archive's member keeps its name "data.txt" below the extraction directory, which is
    // created.
    EXPECT_EQ(satest::ReadAll(stDir.File("out/x/data.txt")), sData);
    // A file that is not an archive gives AG_RT_UNZIP_ERR.
    EXPECT_EQ(AG_RT_UNZIP_ERR,
              CFileOper::UncompressFile(stDir.File("data.txt").c_str(), stDir.File("o2").c_str()));
}

TEST(FileOper, RangedReadsAndLengths) {
    satest::TempDir stDir;
    satest::WriteAll(stDir.File("f"), "0123456789");
    char ac[4] = {};
    // Four bytes from offset 6 of the 10-byte file are its last four; from offset 7 only three
    // remain, and the read fails.
    EXPECT_EQ(AG_RT_OK, CFileOper::ReadFixLenFromPos(stDir.File("f").c_str(), 6, ac, 4));
    EXPECT_EQ(std::string(ac, 4), "6789");
    EXPECT_EQ(AG_RT_FILE_READ_ERR, CFileOper::ReadFixLenFromPos(stDir.File("f").c_str(), 7, ac, 4));
    uint32_t ulLen = 0;
    EXPECT_EQ(AG_RT_OK, CFileOper::GetFileLen(stDir.File("f").c_str(), &ulLen));
    EXPECT_EQ(ulLen, 10u);
    // AppendFile creates the missing "a/b" and appends on the second call.
    EXPECT_EQ(AG_RT_OK, CFileOper::AppendFile(stDir.File("a/b/c").c_str(), "xy", 2));
    EXPECT_EQ(AG_RT_OK, CFileOper::AppendFile(stDir.File("a/b/c").c_str(), "z", 1));
    EXPECT_EQ(satest::ReadAll(stDir.File("a/b/c")), "xyz");
    EXPECT_EQ(AG_RT_FILE_FAIL, CFileOper::RenameFile(stDir.File("none").c_str(), "x"));
}

}  // namespace
