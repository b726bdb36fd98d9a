// The framework's rotating log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <set>

#include "srvfw_fixture.h"
#include "socket_framework/srvfw_log.h"

namespace srvfw_test {
namespace {

// Holds names only, in a set, so the comparison ignores directory order.
std::set<std::string> FilesIn(const std::string& sDir) {
    std::set<std::string> oNames;
    for (const auto& oEntry : std::filesystem::directory_iterator(sDir)) {
        oNames.insert(oEntry.path().filename().string());
    }
    return oNames;
}

TEST(SrvFwLogTest, RotationKeepsExactlyNFilesWithTheirNames) {
    struct Case {
        int iFiles;
        std::set<std::string> oExpected;
    } astCases[] = {
        {3, {"fw.log", "fw1.log", "fw2.log"}},
        {1, {"fw.log"}},
    };
    for (const Case& stCase : astCases) {
        TempDir oDir;
        LogFile stLog;
        // A 1000-byte limit with 100 lines of about 60 bytes each forces several rotations; with 3
        // files only fw.log, fw1.log and fw2.log may remain.
        ASSERT_EQ(0, SrvFwLogInit(&stLog, oDir.File("fw").c_str(), 0, stCase.iFiles, 1000));
        for (int i = 0; i < 100; i++) {  // about 6000 bytes
            SrvFwLogMsg(&stLog, "%s:%d(%s): line %d", "f.c", 1, "Fn", i);
        }
        EXPECT_EQ(stCase.oExpected, FilesIn(oDir.Path())) << stCase.iFiles;
        // A null pstFile after logging shows that each line opens and closes the file.
        EXPECT_EQ(nullptr, stLog.pstFile);  // nothing stays open between lines
    }
}

// "[YYYY-MM-DD HH:MM:SS.uuuuuu] " followed by sMsg.
bool IsStamped(const std::string& sLine, const std::string& sMsg) {
    const std::string sShape = "[dddd-dd-dd dd:dd:dd.dddddd] ";
    // Checking the length first keeps the indexed loop inside sLine.
    if (sLine.size() != sShape.size() + sMsg.size())
        return false;
    for (size_t i = 0; i < sShape.size(); i++) {
        // Each 'd' position must hold a digit, and every other position must match the shape
        // literally.
        bool bOk = sShape[i] == 'd' ? isdigit(static_cast<unsigned char>(sLine[i])) != 0
                                    : sLine[i] == sShape[i];
        if (!bOk)
            return false;
    }
    return sLine.compare(sShape.size(), std::string::npos, sMsg) == 0;
}

TEST(SrvFwLogTest, LineHasMicrosecondStampAndOneLineFeed) {
    TempDir oDir;
    LogFile stLog;
    ASSERT_EQ(0, SrvFwLogInit(&stLog, oDir.File("fw").c_str(), 0, 3, 100000));
    SrvFwLogMsg(&stLog, "a %d", 1);
    // A message that already ends in a line feed gets no second one, so the file holds exactly two
    // lines.
    SrvFwLogMsg(&stLog, "b\n");
    std::ifstream oIn(oDir.File("fw.log"));
    std::string sAll((std::istreambuf_iterator<char>(oIn)), std::istreambuf_iterator<char>());
    size_t ulEnd = sAll.find('\n');
    ASSERT_NE(std::string::npos, ulEnd) << sAll;
    EXPECT_TRUE(IsStamped(sAll.substr(0, ulEnd + 1), "a 1\n")) << sAll;
    EXPECT_TRUE(IsStamped(sAll.substr(ulEnd + 1), "b\n")) << sAll;
    // A null path is refused with -1.
    EXPECT_EQ(-1, SrvFwLogInit(&stLog, nullptr, 0, 3, 1000));
}

}  // namespace
}  // namespace srvfw_test
