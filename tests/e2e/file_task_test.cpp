// File tasks end to end: the agent downloads files from the test server
// section by section (601), checks and unpacks archives, and uploads files
// (603, then the server fetches them with 604); names that would lead out of
// the temporary or base directory are refused and nothing is written or read
// outside them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "agent/digest.h"
#include "e2e_env.h"
#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace e2e {
namespace {

std::string Md5(const std::string& s) {
    char sz[33];
    Md5Hex(s.data(), s.size(), sz);
    return sz;
}

// Bytes that do not repeat within a section, so a misplaced section shows.
std::string Pattern(size_t ulLen, uint32_t ulSeed) {
    std::string s(ulLen, '\0');
    for (size_t i = 0; i < ulLen; ++i)
        s[i] = static_cast<char>((i * 131 + ulSeed + i / 251) & 0xFF);
    return s;
}

struct ZipEntry {
    std::string sName;
    std::string sData;  // a link entry: the link's target
    bool bLink = false;
};

// Writes an archive whose entries are exactly these names (made by a Unix
// host, so a link entry carries the link's mode).
bool MakeZip(const std::string& sPath, const std::vector<ZipEntry>& vec) {
    zipFile pZip = zipOpen64(sPath.c_str(), APPEND_STATUS_CREATE);
    if (pZip == nullptr)
        return false;
    bool bOk = true;
    for (const ZipEntry& e : vec) {
        zip_fileinfo st = {};
        st.external_fa = static_cast<uLong>(e.bLink ? (S_IFLNK | 0777) : (S_IFREG | 0644)) << 16;
        bOk =
            bOk &&
            zipOpenNewFileInZip4_64(pZip, e.sName.c_str(), &st, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 0) == ZIP_OK &&
            zipWriteInFileInZip(pZip, e.sData.data(), static_cast<unsigned>(e.sData.size())) ==
                ZIP_OK &&
            zipCloseFileInZip(pZip) == ZIP_OK;
    }
    return zipClose(pZip, nullptr) == ZIP_OK && bOk;
}

std::vector<std::string> ListDir(const std::string& sDir) {
    std::vector<std::string> vec;
    if (DIR* pDir = opendir(sDir.c_str())) {
        for (dirent* p = readdir(pDir); p != nullptr; p = readdir(pDir))
            if (strcmp(p->d_name, ".") != 0 && strcmp(p->d_name, "..") != 0)
                vec.emplace_back(p->d_name);
        closedir(pDir);
    }
    std::sort(vec.begin(), vec.end());
    return vec;
}

std::string Task(uint64_t ullId, const std::string& sDesc) {
    return std::to_string(ullId) + ":" + sDesc;
}

// The 750 reports read so far, by task id.
std::map<uint64_t, Json> Reports(Server& srv, size_t nWanted, Ms timeout) {
    std::map<uint64_t, Json> map;
    srv.WaitPkt(
        [&](const Json& j) {
            if (j["cmd"] == 750 && j.contains("body"))
                map[j["body"]["ullTaskId"].get<uint64_t>()] = j["body"];
            return map.size() >= nWanted;
        },
        timeout);
    return map;
}

// The agent's base directory, laid out before it starts: plugins/tmp and
// what a test puts there.
std::string Tmp(const Agent& agent, const std::string& sName = "") {
    return agent.File("plugins/tmp") + (sName.empty() ? "" : "/" + sName);
}

void MakeTmp(const Agent& agent) {
    mkdir(agent.File("plugins").c_str(), 0700);
    mkdir(Tmp(agent).c_str(), 0700);
}

TEST(E2eFileTask, DownloadsUnpacksAndUploadsFilesWholeAndChecked) {
    satest::TempDir stFiles("e2e_files"), stUp("e2e_up");
    // Three sections, the last one short; an archive with a folder.
    const std::string sData = Pattern(2 * 10240 + 4321, 7);
    const std::string sTool = Pattern(70000, 3);
    satest::WriteAll(stFiles.File("data.bin"), sData);
    // More entries than one step checks or opens.
    std::vector<ZipEntry> vecPkg = {{"bin/", ""}, {"bin/tool", sTool}, {"conf/a.txt", "a=1\n"}};
    for (int i = 0; i < 600; ++i)
        vecPkg.push_back({"many/f" + std::to_string(i), std::to_string(i)});
    ASSERT_TRUE(MakeZip(stFiles.File("pkg.zip"), vecPkg));
    const std::string sZipMd5 = Md5(satest::ReadAll(stFiles.File("pkg.zip")));
    const std::string sReady = "already here\n";

    Agent agent;
    MakeTmp(agent);
    satest::WriteAll(Tmp(agent, "ready.bin"), sReady);
    mkdir(agent.File("data").c_str(), 0700);
    const std::string sReport = Pattern(15000, 9);
    satest::WriteAll(agent.File("data/report.txt"), sReport);

    const Args vecArgs = {
        "--files",
        stFiles.Path(),
        "--upload-dir",
        stUp.Path(),
        "--task",
        Task(1, "download -f pkg.zip -m " + sZipMd5 + "\\nuncompress -f pkg.zip -m " + sZipMd5 +
                    " -d out\\ndownload -f sub/data.bin -m " + Md5(sData)),
        "--task",
        Task(2, "download -f ready.bin -m " + Md5(sReady)),
        "--task",
        Task(3, "upload -f data/report.txt"),
        "--task",
        Task(4, "upload -z -f data/report.txt")};
    // The server serves sub/data.bin from its own folder.
    mkdir(stFiles.File("sub").c_str(), 0700);
    satest::WriteAll(stFiles.File("sub/data.bin"), sData);
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.101.1", vecArgs));
    ASSERT_TRUE(agent.Start({"127.0.101.1"}));

    const std::map<uint64_t, Json> map = Reports(srv, 4, Ms(40000));
    ASSERT_EQ(map.size(), 4u) << agent.Log();
    for (const auto& [ullId, j] : map) {
        SCOPED_TRACE(ullId);
        EXPECT_EQ(j["ucState"], 1);
        EXPECT_EQ(j["ulRet"], 0);
    }
    // Downloaded and unpacked whole; no part file left behind.
    EXPECT_EQ(satest::ReadAll(Tmp(agent, "pkg.zip")), satest::ReadAll(stFiles.File("pkg.zip")));
    EXPECT_EQ(satest::ReadAll(Tmp(agent, "out/bin/tool")), sTool);
    EXPECT_EQ(satest::ReadAll(Tmp(agent, "out/conf/a.txt")), "a=1\n");
    EXPECT_EQ(ListDir(Tmp(agent, "out/many")).size(), 600u);
    EXPECT_EQ(satest::ReadAll(Tmp(agent, "out/many/f599")), "599");
    EXPECT_EQ(satest::ReadAll(Tmp(agent, "sub/data.bin")), sData);
    for (const std::string& s : ListDir(Tmp(agent, "sub"))) EXPECT_EQ(s, "data.bin");
    // The file already there with the right digest was not asked for.
    for (const Json& j : srv.PktsOf(601, Ms(0))) EXPECT_NE(j["body"]["ullTaskId"], 2u);
    EXPECT_TRUE(agent.LogHas("file exist and md5 equal: ready.bin", Ms(0)));
    // Both uploads arrived whole: the copy as it is, and the zipped copy.
    Json jEv;
    ASSERT_TRUE(srv.WaitEvent("upload-stored", Ms(1000)));
    EXPECT_EQ(satest::ReadAll(stUp.File("report.txt_3")), sReport);
    const std::string sZipped = satest::ReadAll(stUp.File("report.txt_4.zip"));
    EXPECT_EQ(sZipped.substr(0, 2), "PK");
    EXPECT_TRUE(agent.LogHas("Upload file succ. ulAgentId:", Ms(0)));
    EXPECT_EQ(0, agent.Term());
}

TEST(E2eFileTask, NamesLeadingOutOfTheirFolderAreRefusedAndNothingOutsideIsTouched) {
    satest::TempDir stFiles("e2e_files"), stUp("e2e_up"), stOut("e2e_outside");
    const std::string sSecret = "secret\n";
    satest::WriteAll(stOut.File("secret"), sSecret);
    satest::WriteAll(stFiles.File("x"), "payload\n");
    const std::string sThree = Pattern(3 * 10240, 5);  // its section 1 comes as section 2
    satest::WriteAll(stFiles.File("three.bin"), sThree);
    const std::string sX = Md5("payload\n");
    const std::vector<std::pair<std::string, std::vector<ZipEntry>>> vecZips = {
        {"dotdot.zip", {{"ok.txt", "1"}, {"../../evil", "2"}}},
        {"abs.zip", {{"/tmp/evil_abs", "3"}}},
        {"link.zip", {{"lnk", stOut.Path(), true}}},
        {"through.zip", {{"escape/evil", "4"}}},
    };
    std::map<std::string, std::string> mapMd5;
    for (const auto& [sName, vec] : vecZips) {
        ASSERT_TRUE(MakeZip(stFiles.File(sName), vec));
        mapMd5[sName] = Md5(satest::ReadAll(stFiles.File(sName)));
    }
    // The next id, with its expected result; every archive is downloaded
    // first (ids 100 + n) so that the refusal comes from unpacking.
    struct Case {
        const char* pszDesc;
        uint32_t ulRet;
    };
    const auto fnUnzip = [&](const std::string& sZip, const std::string& sDir) {
        return "download -f " + sZip + " -m " + mapMd5[sZip] + "\\nuncompress -f " + sZip + " -m " +
               mapMd5[sZip] + " -d " + sDir;
    };
    const std::vector<std::pair<std::string, uint32_t>> vecCases = {
        {"download -f /etc/x -m " + sX, 10003},
        {"download -f ../x -m " + sX, 10003},
        {"download -f sub/../../x -m " + sX, 10003},
        {"download -f escape/x -m " + sX, 15003},  // a link in tmp to the outside
        {"download -f x -m " + Md5("other"), 10006},
        {"download -f missing -m " + sX, 15037},
        {"download -f three.bin -m " + Md5(sThree), 10005},
        {"uncompress -f x -m " + sX + " -d ../up", 10003},
        {fnUnzip("dotdot.zip", "d1"), 15018},
        {fnUnzip("abs.zip", "d2"), 15018},
        {fnUnzip("link.zip", "d3"), 15018},
        {fnUnzip("through.zip", "d4"), 15018},  // d4/escape is a link to the outside
        {"upload -f /etc/passwd", 15050},
        {"upload -f data/../../secret", 15050},
        {"upload -f escape/secret", 15050},  // base/escape is a link to the outside
        {"upload -f data/missing", 15037},
        {"upload -f noslash", 10003},
    };
    Agent agent;
    MakeTmp(agent);
    mkdir(agent.File("data").c_str(), 0700);
    mkdir(Tmp(agent, "d4").c_str(), 0700);
    for (const std::string& s :
         {Tmp(agent, "escape"), Tmp(agent, "d4/escape"), agent.File("escape")})
        ASSERT_EQ(0, symlink(stOut.Path().c_str(), s.c_str()));
    Args vecArgs = {"--files",   stFiles.Path(),      "--upload-dir",
                    stUp.Path(), "--dl-skip-section", "1"};
    for (size_t i = 0; i < vecCases.size(); ++i) {
        vecArgs.push_back("--task");
        vecArgs.push_back(Task(100 + i, vecCases[i].first));
    }
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.101.2", vecArgs));
    ASSERT_TRUE(agent.Start({"127.0.101.2"}));
    const std::map<uint64_t, Json> map = Reports(srv, vecCases.size(), Ms(40000));
    for (size_t i = 0; i < vecCases.size(); ++i) {
        SCOPED_TRACE(vecCases[i].first);
        const auto it = map.find(100 + i);
        ASSERT_NE(it, map.end());
        EXPECT_EQ(it->second["ulRet"], vecCases[i].second);
    }
    // Nothing was written outside, nothing was uploaded, no link was made.
    EXPECT_EQ(ListDir(stOut.Path()), std::vector<std::string>{"secret"});
    EXPECT_EQ(satest::ReadAll(stOut.File("secret")), sSecret);
    EXPECT_TRUE(stUp.List().empty());
    EXPECT_FALSE(satest::Exists("/tmp/evil_abs"));
    struct stat st;
    EXPECT_NE(0, lstat(Tmp(agent, "d3/lnk").c_str(), &st));
    EXPECT_FALSE(satest::Exists(Tmp(agent, "x")));  // the mismatching download is not kept
    EXPECT_FALSE(satest::Exists(Tmp(agent, "three.bin")));
    EXPECT_EQ(0, agent.Term());
}

TEST(E2eFileTask, SectionRequestForAFileNoUploadRegisteredIsNotServed) {
    satest::TempDir stUp("e2e_up");
    Agent agent;
    MakeTmp(agent);
    mkdir(agent.File("data").c_str(), 0700);
    satest::WriteAll(agent.File("data/report.txt"), "report\n");
    // A file of the temporary directory no upload announced.
    satest::WriteAll(Tmp(agent, "other"), "not for the server\n");
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.101.3", {"--upload-dir", stUp.Path(), "--fetch-as", "other",
                                          "--task", Task(7, "upload -f data/report.txt")}));
    ASSERT_TRUE(agent.Start({"127.0.101.3"}));
    ASSERT_TRUE(agent.LogHas(
        "call UploadFile fail, file other is no upload of a running task_id[7]", Ms(20000)));
    // No section answer went out.
    for (const Json& j : srv.PktsOf(604, Ms(200)))
        EXPECT_EQ(j["req"], 1) << "a section was answered";
    EXPECT_TRUE(stUp.List().empty());
    EXPECT_EQ(0, agent.Term());
}

}  // namespace
}  // namespace e2e
