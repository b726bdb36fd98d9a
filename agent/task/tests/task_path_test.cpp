// Names the server gives for files: only names that stay below their
// directory are accepted, whatever links lie on the way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "agent/task/task_path.h"
#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace {

TEST(TaskPathInside, AcceptsNamesBelowTheDirectoryAndNothingElse) {
    satest::TempDir oDir("task_path");
    const std::string sRoot = oDir.Path();
    ASSERT_EQ(0, mkdir(oDir.File("tmp").c_str(), 0700));
    ASSERT_EQ(0, mkdir(oDir.File("tmp/sub").c_str(), 0700));
    ASSERT_EQ(0, mkdir(oDir.File("outside").c_str(), 0700));
    satest::WriteAll(oDir.File("tmp/file"), "x");
    ASSERT_EQ(0, symlink("../outside", oDir.File("tmp/out_dir").c_str()));
    ASSERT_EQ(0, symlink("/etc/passwd", oDir.File("tmp/out_file").c_str()));
    ASSERT_EQ(0, symlink("file", oDir.File("tmp/in_link").c_str()));
    char szReal[PATH_MAX];
    ASSERT_NE(nullptr, realpath(oDir.File("tmp").c_str(), szReal));
    const std::string sTmp = szReal;

    struct Case {
        const char* pszName;
        const char* pszPath;  // the canonical path below tmp, or null: refused
    } const kCases[] = {
        {"file", "/file"},
        {"new_file", "/new_file"},
        {"sub/new/deeper", "/sub/new/deeper"},
        {"./file", "/file"},
        {"in_link", "/file"},          // a link that stays inside
        {"sub//file2", "/sub/file2"},  // a doubled separator is harmless
        {"", nullptr},
        {".", nullptr},  // the directory itself
        {"sub/..", nullptr},
        {"..", nullptr},
        {"../tmp/file", nullptr},  // ".." even when it would come back
        {"sub/../../outside/x", nullptr},
        {"/etc/passwd", nullptr},
        {"out_dir/x", nullptr},     // a link to a directory outside
        {"out_file", nullptr},      // a link to a file outside
        {"..hidden", "/..hidden"},  // not a ".." component
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        std::string sPath;
        const bool bInside = TaskPathInside(oDir.File("tmp").c_str(), c.pszName, &sPath);
        if (c.pszPath == nullptr) {
            EXPECT_FALSE(bInside);
        } else {
            EXPECT_TRUE(bInside);
            EXPECT_EQ(sTmp + c.pszPath, sPath);
        }
    }
    std::string sPath;
    EXPECT_FALSE(TaskPathInside(oDir.File("missing").c_str(), "file", &sPath));
}

}  // namespace
