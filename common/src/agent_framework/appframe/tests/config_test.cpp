// SEC::Config and SEC::CConfig: the parsing rules as a table of files, then
// the facade's loading, reloading and look-ups, then hostile files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "agent_framework/appframe/config.h"
#include "agent_framework/appframe/log.h"

namespace {

// A file written for one test and removed afterwards.
class TempFile {
public:
    // mkstemp replaces the six X's with a unique name and creates the file; the descriptor is
    // closed at once because the file is rewritten by path through Write.
    explicit TempFile(const std::string& sText) {
        char szTmpl[] = "/tmp/sa_config_test.XXXXXX";
        int iFd = mkstemp(szTmpl);
        m_sPath = szTmpl;
        if (iFd >= 0)
            close(iFd);
        Write(sText);
    }
    ~TempFile() { unlink(m_sPath.c_str()); }
    void Write(const std::string& sText) const {
        // Truncates on each call, so a later Write replaces the whole text; binary mode keeps CR
        // and NUL bytes as given.
        std::ofstream(m_sPath, std::ios::binary | std::ios::trunc) << sText;
    }
    const std::string& Path() const { return m_sPath; }

private:
    std::string m_sPath;
};

// The parsed list in a compact form: H<block>[name] K<block>[key] V<block>[value].
std::string Dump(const SEC::Config& stConfig) {
    // Indexed by the node's type, so the node types must stay in this order for the dumps below to
    // match.
    static const char acType[] = {'E', 'V', 'K', 'H'};
    std::string s;
    for (const SEC::Config::tNode& st : stConfig.GetNodes()) {
        if (!s.empty())
            s += ' ';
        s += acType[st.iType] + std::to_string(st.iBlockIdx) + "[" + st.sText + "]";
    }
    return s;
}

// One parser case: the file text, the value limit passed to Config and the dump expected from it.
struct tParseCase {
    const char* pszName;
    std::string sText;
    int iMaxVal;
    std::string sDump;
};

// Each case is read with '=' as separator. The limit is how many values one key may keep; the last
// kept value takes the rest of the line.
const tParseCase g_astParseCases[] = {
    {"three characters is the shortest line; two are ignored; a leading separator too",
     "[B]\na=1\nb=\n=xy\n", 1, "H1[B] K1[a] V1[1]"},
    {"blanks around key and value are trimmed", "[B]\n   key   =   some value   \n", 1,
     "H1[B] K1[key] V1[some value]"},
    {"double quotes are removed, inner blanks kept", "[B]\nk = \"  a b  \"\n", 1,
     "H1[B] K1[k] V1[  a b  ]"},
    {"an escaped hash stays, an unescaped one starts a comment",
     "[B]\nk = a\\#b # comment\n# whole line\n", 1, "H1[B] K1[k] V1[a#b]"},
    {"a quoted hash still starts a comment", "[B]\nk = \"a#b\"\n", 1, "H1[B] K1[k] V1[\"a]"},
    {"backslash t becomes a tab", "[B]\nk = a\\tb\n", 1, "H1[B] K1[k] V1[a\tb]"},
    {"escapes r n b, escaped separator and backslash", "[B]\nk = \\r\\n\\b\\=\\\\x\n", 1,
     "H1[B] K1[k] V1[\r\n\b=\\x]"},
    {"an escaped separator belongs to the key", "[B]\na\\=b = c\n", 1, "H1[B] K1[a=b] V1[c]"},
    {"a single trailing backslash joins the next line after its comment and trim",
     "[B]\nk = abc \\\n   def  # tail\nz=1\n", 1, "H1[B] K1[k] V1[abc def] K1[z] V1[1]"},
    {"two trailing backslashes do not join", "[B]\nk = abc\\\\\nz=1\n", 1,
     "H1[B] K1[k] V1[abc\\] K1[z] V1[1]"},
    {"continuation over three lines", "[B]\nk = a\\\nb\\\nc\n", 1, "H1[B] K1[k] V1[abc]"},
    {"a line too short to parse never continues", "[B]\nk\\\n\nx=1\n", 1, "H1[B] K1[x] V1[1]"},
    {"a continuation pending at end of file is dropped", "[B]\nk = a\\\n", 1, "H1[B]"},
    {"several values up to the limit", "[B]\nk = a = b = c\n", 100,
     "H1[B] K1[k] V1[a] V1[b] V1[c]"},
    {"the last kept value takes the rest of the line", "[B]\nk = a = b = c\n", 2,
     "H1[B] K1[k] V1[a] V1[b = c]"},
    {"limit 1 keeps separators in the value", "[B]\nk=a=b\n", 1, "H1[B] K1[k] V1[a=b]"},
    {"a trailing separator gives an empty value", "[B]\nk = a =\n", 100, "H1[B] K1[k] V1[a] V1[]"},
    {"lines without separator are skipped", "[B]\nnoseparator\nk=v\n", 1, "H1[B] K1[k] V1[v]"},
    {"CR LF line ends", "[B]\r\nk = v\r\n", 1, "H1[B] K1[k] V1[v]"},
    {"keys before the first header belong to block 0", "x=1\n[A]\ny=2\n", 1,
     "K0[x] V0[1] H1[A] K1[y] V1[2]"},
    {"duplicate headers make two blocks", "[A]\nx=1\n[A]\nx=2\ny=3\n", 1,
     "H1[A] K1[x] V1[1] H2[A] K2[x] V2[2] K2[y] V2[3]"},
    {"a header keeps its inner text as written", "[ A ]\n[]\n[x]y\n", 1, "H1[ A ]"},
    {"empty file", "", 1, ""},
    {"no final line feed", "[B]\nk=v", 1, "H1[B] K1[k] V1[v]"},
};

TEST(ConfigParseTest, Table) {
    for (const tParseCase& st : g_astParseCases) {
        TempFile stFile(st.sText);
        SEC::Config stConfig(stFile.Path(), '=', st.iMaxVal);
        // ASSERT stops the test at the first file that fails to open, since the dump of an
        // unopened file would say nothing.
        ASSERT_TRUE(stConfig.IsOpen());
        EXPECT_EQ(Dump(stConfig), st.sDump) << st.pszName;
    }
}

struct tLookUpCase {
    const char* pszBlock;
    const char* pszName;
    int iIdx;  // 0-based, as CConfig::GetValEx
    bool bFound;
    const char* pszValue;
    int iValCnt;
};

TEST(CConfigTest, LookUpTable) {
    TempFile stFile(
        "top = 0\n"
        "[A]\n"
        "k = a = b = c\n"
        "one = 1\n"
        "one = 2\n"
        "n = 42\n"
        "neg = -7\n"
        "junk = abc\n"
        "[A]\n"
        "later = x\n"
        "[B]\n"
        "one = b1\n");
    SEC::CConfig stConf;
    ASSERT_TRUE(stConf.LoadFile(stFile.Path(), 100));
    // Each case also checks the value count. The second [A] block is not searched, so "later" is
    // missing under A.
    const tLookUpCase astCases[] = {
        {"A", "k", 0, true, "a", 3},       {"A", "k", 2, true, "c", 3},
        {"A", "k", 3, false, "", 3},       {"A", "one", 0, true, "1", 1},    // first wins
        {"B", "one", 0, true, "b1", 1},    {"A", "later", 0, false, "", 0},  // second [A]
        {"A", "top", 0, false, "", 0},     {"C", "one", 0, false, "", 0},
        {"A", "missing", 0, false, "", 0},
    };
    for (const tLookUpCase& st : astCases) {
        // Starts at the opposite of the expected flag, so the check below fails unless GetValEx
        // writes it.
        bool bFound = !st.bFound;
        EXPECT_EQ(stConf.GetValEx(st.pszBlock, st.pszName, st.iIdx, &bFound), st.pszValue)
            << st.pszBlock << "/" << st.pszName << "#" << st.iIdx;
        EXPECT_EQ(bFound, st.bFound) << st.pszBlock << "/" << st.pszName << "#" << st.iIdx;
        EXPECT_EQ(stConf.GetValCnt(st.pszBlock, st.pszName), st.iValCnt)
            << st.pszBlock << "/" << st.pszName;
    }
    EXPECT_EQ(stConf.GetVal("A", "k"), "a");
    bool bFound = false;
    EXPECT_EQ(stConf.GetIntVal("A", "n", 0, &bFound), 42);
    EXPECT_TRUE(bFound);
    EXPECT_EQ(stConf.GetIntVal("A", "neg"), -7);
    // A value that is not a number gives the default 0, yet still counts as found.
    EXPECT_EQ(stConf.GetIntVal("A", "junk", 0, &bFound), 0);
    EXPECT_TRUE(bFound);
    EXPECT_EQ(stConf.GetIntVal("A", "none", 0, &bFound), 0);
    EXPECT_FALSE(bFound);
    EXPECT_TRUE(stConf.IsBlockExist("A"));
    EXPECT_TRUE(stConf.IsBlockExist("B"));
    EXPECT_FALSE(stConf.IsBlockExist("C"));

    // The raw parser is checked apart from the facade; "top" sits before the first header, in
    // block 0, which GetValueAnyBlock still searches.
    SEC::Config stRaw(stFile.Path(), '=', 100);
    std::string sValue;
    EXPECT_TRUE(stRaw.GetValueAnyBlock("top", 1, sValue));
    EXPECT_EQ(sValue, "0");
    ::testing::internal::CaptureStdout();
    // With the last argument true, a missing key is reported on stdout, and the captured text is
    // checked word for word.
    EXPECT_FALSE(stRaw.GetValue("A", "nothing", 1, sValue, true));
    EXPECT_FALSE(stRaw.GetValueAnyBlock("nothing", 1, sValue, true));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "config block=A name=nothing not exist\nconfig name=nothing not exist\n");
}

struct tKeyCharCase {
    std::string s;
    char c;
    int iBeg;
    int iPos;
};

TEST(ConfigHelpersTest, FindKeyCharAndTrim) {
    // Each case gives the string, the character, the start position and the expected index, with
    // -1 when none is found. An escaped separator is skipped, so a\=b=c finds the second '=' at 4.
    const tKeyCharCase astCases[] = {
        {"a=b", '=', 0, 1},  {"a\\=b=c", '=', 0, 4},
        {"=x", '=', 0, 0},   {"\\=", '=', 1, 1},  // the start position itself always counts
        {"abc", '=', 0, -1}, {"a=b", '=', 5, -1},
    };
    for (const tKeyCharCase& st : astCases)
        EXPECT_EQ(SEC::Config::findKeyChar(st.s, st.c, st.iBeg), st.iPos) << st.s;
    ::testing::internal::CaptureStdout();
    // A negative start is refused with -1 and an assertion line on stdout.
    EXPECT_EQ(SEC::Config::findKeyChar("a=b", '=', -1), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "assert \"iBegPos >= 0\" failed\n");
    // Only the two unescaped separators count.
    EXPECT_EQ(SEC::Config::CountKeyChar("k = a \\= b = c", '='), 2);

    // Trim strips blanks, tab and CR, then one pair of surrounding quotes; a lone or unmatched
    // quote stays.
    const std::pair<std::string, std::string> astTrim[] = {
        {"  a b \t\r", "a b"}, {"\"x\"", "x"}, {"\"", "\""},   {"\"\"", ""},
        {" \" q \" ", " q "},  {"", ""},       {"\"a", "\"a"},
    };
    for (const auto& st : astTrim) {
        std::string s = st.first;
        SEC::Config::Trim(s);
        EXPECT_EQ(s, st.second) << "[" << st.first << "]";
    }
    // A trailing lone backslash is dropped.
    EXPECT_EQ(SEC::Config::Unescape("a\\"), "a");
}

class CConfigLoadTest : public ::testing::Test {
protected:
    // Reset before each test, so no log setting left by an earlier test changes where the captured
    // lines go.
    void SetUp() override { SEC::CLog::Instance().Reset(); }  // lines go to stderr
};

TEST_F(CConfigLoadTest, MissingFileLogsFileOpenErrorAndDropsOldParse) {
    TempFile stFile("[A]\nk=v\n");
    SEC::CConfig stConf;
    ASSERT_TRUE(stConf.LoadFile(stFile.Path(), 1));
    ASSERT_EQ(stConf.GetVal("A", "k"), "v");

    ::testing::internal::CaptureStderr();
    // The failed load also drops the previous parse, as the look-ups below show.
    EXPECT_FALSE(stConf.LoadFile("/nonexistent/dir/file.cnf", 1));
    std::string sErr = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(sErr.find("ASSERT|config.cpp|"), std::string::npos);
    EXPECT_NE(sErr.find("|assert \"0\" failed:[CConfig::LoadFile]File Open Error\n"),
              std::string::npos);

    ::testing::internal::CaptureStderr();
    // With no parse left, every look-up asserts on the missing config object and returns empty,
    // zero or false.
    EXPECT_EQ(stConf.GetVal("A", "k"), "");
    EXPECT_EQ(stConf.GetValCnt("A", "k"), 0);
    EXPECT_FALSE(stConf.IsBlockExist("A"));
    sErr = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(sErr.find("|assert \"m_pConfig != NULL\" failed\n"), std::string::npos);

    ::testing::internal::CaptureStderr();
    // ReLoad refuses because the last load did not succeed.
    EXPECT_FALSE(stConf.ReLoad());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("|reload failed, not once load\n"),
              std::string::npos);
}

TEST_F(CConfigLoadTest, LookUpPreconditionsAreLogged) {
    TempFile stFile("[A]\nk=v\n");
    SEC::CConfig stConf;
    ASSERT_TRUE(stConf.LoadFile(stFile.Path(), 1));
    ::testing::internal::CaptureStderr();
    // An empty block, an empty name and a negative index are each refused with an assertion.
    EXPECT_EQ(stConf.GetVal("", "k"), "");
    EXPECT_EQ(stConf.GetVal("A", ""), "");
    EXPECT_EQ(stConf.GetValEx("A", "k", -1), "");
    std::string sErr = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(sErr.find("assert \"!sBlockName.empty()\" failed"), std::string::npos);
    EXPECT_NE(sErr.find("assert \"!sName.empty()\" failed"), std::string::npos);
    EXPECT_NE(sErr.find("assert \"iIdx >= 0\" failed"), std::string::npos);
}

TEST_F(CConfigLoadTest, ReloadFollowsSizeAndModificationTime) {
    TempFile stFile("[A]\nk = old\n");
    SEC::CConfig stConf;
    ASSERT_TRUE(stConf.LoadFile(stFile.Path(), 1));
    EXPECT_FALSE(stConf.IsModify());

    // Same size, time put back: the old parse stays.
    struct stat stBefore;
    ASSERT_EQ(stat(stFile.Path().c_str(), &stBefore), 0);
    stFile.Write("[A]\nk = new\n");
    // utimensat restores the old access and modification times, so size and time both match the
    // first load.
    struct timespec astTimes[2] = {stBefore.st_atim, stBefore.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, stFile.Path().c_str(), astTimes, 0), 0);
    EXPECT_FALSE(stConf.IsModify());
    EXPECT_TRUE(stConf.ReLoad());
    EXPECT_EQ(stConf.GetVal("A", "k"), "old");

    // A new modification time: reloaded.
    astTimes[1].tv_sec += 10;
    // Moving the time ten seconds on makes it differ from the stored one, so IsModify turns true.
    ASSERT_EQ(utimensat(AT_FDCWD, stFile.Path().c_str(), astTimes, 0), 0);
    EXPECT_TRUE(stConf.IsModify());
    EXPECT_TRUE(stConf.ReLoad());
    EXPECT_EQ(stConf.GetVal("A", "k"), "new");
    // Reload stores the new size and time, so the same file no longer counts as modified.
    EXPECT_FALSE(stConf.IsModify());

    // A different size: reloaded even with the time put back.
    ASSERT_EQ(stat(stFile.Path().c_str(), &stBefore), 0);
    stFile.Write("[A]\nk = longer\n");
    astTimes[0] = stBefore.st_atim;
    astTimes[1] = stBefore.st_mtim;
    ASSERT_EQ(utimensat(AT_FDCWD, stFile.Path().c_str(), astTimes, 0), 0);
    // "longer" changes the size, which is enough on its own.
    EXPECT_TRUE(stConf.ReLoad());
    EXPECT_EQ(stConf.GetVal("A", "k"), "longer");
}

TEST_F(CConfigLoadTest, VanishedFileCountsAsModified) {
    std::string sPath;
    SEC::CConfig stConf;
    {
        TempFile stFile("[A]\nk=v\n");
        sPath = stFile.Path();
        ASSERT_TRUE(stConf.LoadFile(sPath, 1));
    }
    ::testing::internal::CaptureStderr();
    // A file that cannot be stat'ed counts as modified; the reload then fails to open it and logs
    // both errors.
    EXPECT_TRUE(stConf.IsModify());
    EXPECT_FALSE(stConf.ReLoad());
    std::string sErr = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(sErr.find("|stat failed! " + sPath + "\n"), std::string::npos);
    EXPECT_NE(sErr.find("File Open Error"), std::string::npos);
}

// Hostile files: none may crash, overflow or grow a line past the bound.
TEST(ConfigHostileTest, BinaryHugeAndOverlongFiles) {
    // A fixed seed makes the random file the same on every run.
    std::mt19937 stRng(20240301);
    std::string sBinary(1 << 20, '\0');
    for (char& c : sBinary) c = (char)(stRng() & 0xFF);
    // Sprinkle the characters the parser reacts to.
    const char acSpecial[] = {'=', '[', ']', '#', '\\', '"', '\n', '\r', ' '};
    // Every seventh byte is a character the parser reacts to, so the random file still forms
    // headers, separators, escapes and lines.
    for (size_t i = 0; i < sBinary.size(); i += 7)
        sBinary[i] = acSpecial[stRng() % sizeof(acSpecial)];

    const size_t uiMax = SEC::Config::MAX_LINE_LEN;
    std::string sContinued;
    // 50000 continued lines all join into one line, which tests that joining stops at the bound.
    for (int i = 0; i < 50000; ++i) sContinued += "k = aaaa\\\n";
    const std::pair<const char*, std::string> astFiles[] = {
        {"random bytes", sBinary},
        {"one 10 MiB line", "[A]\nk = " + std::string(10 << 20, 'v')},
        {"NUL bytes in a line", std::string("[A]\nk = a\0b\n", 12)},
        {"endless continuation", "[A]\n" + sContinued + "\n"},
        {"many separators", "[A]\nk" + std::string(200000, '=') + "\n"},
        {"only backslashes", std::string(100000, '\\')},
    };
    for (const auto& st : astFiles) {
        TempFile stFile(st.second);
        SEC::CConfig stConf;
        // Loading must succeed on each file, and no node of the raw parse may be longer than
        // MAX_LINE_LEN.
        ASSERT_TRUE(stConf.LoadFile(stFile.Path(), 100)) << st.first;
        SEC::Config stRaw(stFile.Path(), '=', 100);
        for (const SEC::Config::tNode& stNode : stRaw.GetNodes())
            ASSERT_LE(stNode.sText.size(), uiMax) << st.first;
    }

    TempFile stLong("[A]\nk = " + std::string(10 << 20, 'v') + "\nnext = 1\n");
    SEC::CConfig stConf;
    ASSERT_TRUE(stConf.LoadFile(stLong.Path(), 1));
    // The 10 MiB line is cut to MAX_LINE_LEN bytes; after "k = " that leaves MAX_LINE_LEN - 4 for
    // the value, and the next line is still parsed.
    EXPECT_EQ(stConf.GetVal("A", "k").size(), uiMax - 4);  // "k = " took four bytes
    EXPECT_EQ(stConf.GetVal("A", "next"), "1");

    // The length 12 keeps the NUL inside the string, and the value comes back with it, three bytes
    // long.
    TempFile stNul(std::string("[A]\nk = a\0b\n", 12));
    ASSERT_TRUE(stConf.LoadFile(stNul.Path(), 1));
    EXPECT_EQ(stConf.GetVal("A", "k"), std::string("a\0b", 3));
}

}  // namespace
