// Splitting task descriptions into actions and the actions' option scanning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sa_test/log_capture.h"
#include "agent/task/task_action.h"
#include "agent/task/task_desc.h"

namespace {

struct DescCase {
    const char* pszName;
    std::string sText;
    // Good descriptions: the words of each action, joined by one blank.
    std::vector<std::string> vActions;
    // Bad descriptions: the line that says why.
    const char* pszError;
};

// Joins the action's argument words with one blank, so "sleep \t -t\t5" parsed into three words
// reads back as "sleep -t 5" and compares directly with the table.
std::string Words(const tTaskActionEntry& st) {
    std::string s;
    for (uint32_t i = 0; i < st.ucArgc; ++i) s += (i ? " " : "") + std::string(st.apszArgv[i]);
    return s;
}

// Joins n copies of sLine with pszSep between them, none before the first: Repeat("sleep -t 1", 2,
// "\n") gives "sleep -t 1\nsleep -t 1", and "exec" + Repeat(" w", 31, "") gives a line of 32
// words.
std::string Repeat(const std::string& sLine, int n, const char* pszSep) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? pszSep : "") + sLine;
    return s;
}

// The cases sit on both sides of each limit: 8 actions are accepted and 9 refused, 32 words are
// accepted and 33 refused. Every good case has pszError null and every bad case has an empty
// vActions.
const DescCase kCases[] = {
    {"OneLine", "sleep -t 10", {"sleep -t 10"}, nullptr},
    {"CrLfAndEmptyLineBetweenTwoActions",
     "download -f a.zip -m 0123\r\n\r\nrestart -p 1001",
     {"download -f a.zip -m 0123", "restart -p 1001"},
     nullptr},
    {"BlanksAndTabsAreSeparators",
     " \tsleep \t -t\t5  \nshow_conf",
     {"sleep -t 5", "show_conf"},
     nullptr},
    {"EightActions", Repeat("sleep -t 1", 8, "\n"), std::vector<std::string>(8, "sleep -t 1"),
     nullptr},
    {"ThirtyTwoWords", "exec" + Repeat(" w", 31, ""), {"exec" + Repeat(" w", 31, "")}, nullptr},
    {"Empty", "", {}, "action num == 0"},
    {"NineActions", Repeat("sleep -t 1", 9, "\n"), {}, "too many action: 8"},
    {"ThirtyThreeWords", "exec" + Repeat(" w", 32, ""), {}, "too many argv. parse fail."},
    {"OnlySeparators", "sleep\n \t ", {}, "empty action. parse fail."},
    {"UnknownName", "sleep\nreboot now", {}, "unkown action: reboot."},
};

class TaskDescTest : public ::testing::TestWithParam<DescCase> {
protected:
    static void SetUpTestSuite() { satest::StartSuiteLog(); }
};

// ParseTaskDesc gets a writable copy of the text ending in a NUL, while the length passed leaves
// that NUL out.
TEST_P(TaskDescTest, SplitsOrRefusesWithItsReason) {
    const DescCase& c = GetParam();
    std::vector<char> vText(c.sText.begin(), c.sText.end());
    vText.push_back('\0');
    tTaskDesc stDesc = {};
    // The mark is set right before the parse, so the expected reason is searched for among the
    // lines this case writes.
    satest::MarkLog();
    const bool bOk = ParseTaskDesc(vText.data(), static_cast<uint32_t>(c.sText.size()), &stDesc);
    // A refused description is judged only by the result and the logged reason; stDesc is not
    // inspected.
    if (c.pszError != nullptr) {
        EXPECT_FALSE(bOk);
        EXPECT_TRUE(satest::LogHas(c.pszError)) << c.pszError;
        return;
    }
    ASSERT_TRUE(bOk);
    // Each parsed action must come back with its words intact, the state TASK_ACTION_NOT_STARTED,
    // and the handler that FindTaskAction returns for its first word, which must not be null.
    ASSERT_EQ(stDesc.ucActionCnt, c.vActions.size());
    for (size_t i = 0; i < c.vActions.size(); ++i) {
        const tTaskActionEntry& st = stDesc.astAction[i];
        EXPECT_EQ(Words(st), c.vActions[i]);
        EXPECT_EQ(st.ucState, TASK_ACTION_NOT_STARTED);
        EXPECT_EQ(st.pAction, FindTaskAction(st.apszArgv[0]));
        EXPECT_NE(st.pAction, nullptr);
    }
}

// Each case is named by its pszName, so a failure report names the description that broke.
INSTANTIATE_TEST_SUITE_P(Descriptions, TaskDescTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The scanner used by the actions: letters of the option string with their
// arguments in the same or the next word; other letters and words skipped;
// nothing carried from one call to the next.
class OptProbe : public CTaskAction {
public:
    // Parses sLine, points m_pstTaskAction at its first action so that ForEachOpt scans those
    // words, and records every letter it reports as "c=arg;", with an empty arg for a letter that
    // takes none.
    std::string Scan(const std::string& sLine, const char* pszOpts, bool* pbOk) {
        std::vector<char> vText(sLine.begin(), sLine.end());
        vText.push_back('\0');
        tTaskDesc stDesc = {};
        if (!ParseTaskDesc(vText.data(), static_cast<uint32_t>(sLine.size()), &stDesc))
            return "parse failed";
        // stDesc lives only for this call, and so does the action entry the pointer refers to; the
        // scan must finish before returning.
        m_pstTaskAction = &stDesc.astAction[0];
        std::string sSeen;
        *pbOk = ForEachOpt(pszOpts, [&](char c, const char* pszArg) {
            sSeen += std::string(1, c) + "=" + (pszArg ? pszArg : "") + ";";
        });
        return sSeen;
    }
};

// "-za.log" with "zf:" gives only "z=;", because the 'a' after z is not an option letter.
// "-zfa.log" gives f the rest of the word, "a.log". "-q" and "stray" are skipped, and a trailing
// "-t" without its argument makes the scan fail with nothing recorded.
TEST(TaskActionOpts, ScansOptionsWithoutGlobalState) {
    struct {
        const char* pszLine;
        const char* pszOpts;
        const char* pszSeen;
        bool bOk;
    } const kOpts[] = {
        {"upload -z -f a.log -d /x", "zf:d:", "z=;f=a.log;d=/x;", true},
        {"upload -za.log", "zf:", "z=;", true},
        {"upload -zfa.log", "zf:", "z=;f=a.log;", true},
        {"sleep -q -t 7 stray", "t:", "t=7;", true},
        {"sleep -t", "t:", "", false},
        {"sleep -t 7", "t:", "t=7;", true},  // the same scan again: no state left behind
    };
    // One probe object serves every row, so the last row, a repeat of an earlier scan, shows that
    // no state survives from one call to the next.
    OptProbe o;
    for (const auto& c : kOpts) {
        // bOk starts as the opposite of the expected value, so the check only passes if Scan
        // really writes it.
        bool bOk = !c.bOk;
        EXPECT_EQ(o.Scan(c.pszLine, c.pszOpts, &bOk), c.pszSeen) << c.pszLine;
        EXPECT_EQ(bOk, c.bOk) << c.pszLine;
    }
}

}  // namespace
