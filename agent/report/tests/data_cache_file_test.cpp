// The data cache across an orderly restart: the exit keeps the waiting
// packages in one file, the next start reads them back once; a bad file is
// ignored, removed and counted as loss; without the setting, or when the file
// cannot be written, the exit drops and counts them as before.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/agent_clock.h"
#include "agent/agent_hooks.h"
#include "agent/conf/conf_mgr.h"
#include "agent/report/data_cache_file.h"
#include "agent/report/data_cache_mgr.h"
#include "agent/report/data_statistic.h"
#include "agent/report/report_hooks.h"
#include "report_test_env.h"
#include "sa_test/files.h"
#include "base/result_codes.h"
#include "agent/status_mgr.h"

using namespace reporttest;

namespace {

constexpr uint32_t CACHE_1M = CDataCacheMgr::MIN_SIZE;

std::vector<std::vector<char>> g_vReplayed;

bool Replay(const char* pPkg, int iLen) {
    g_vReplayed.emplace_back(pPkg, pPkg + iLen);
    return true;
}

class DataCacheFileTest : public ReportTest {
protected:
    void SetUp() override {
        ReportTest::SetUp();
        g_vReplayed.clear();
        mkdir((TestDir() + "/zuzazevu").c_str(), 0700);
        unlink(Path());
        g_ConfMgr.m_stCnf.bKeepDataCache = true;
        FillReportAgentHooks(m_stHooks);
        ASSERT_TRUE(Cache().Init(CACHE_1M));
        Cache().SetReplayFn(Replay);
    }
    void TearDown() override {
        unlink(Path());
        g_ConfMgr.m_stCnf.bKeepDataCache = true;
        ReportTest::TearDown();
    }
    static CDataCacheMgr& Cache() { return CDataCacheMgr::Instance(); }
    static const char* Path() { return g_ConfMgr.Paths().szDataCacheFile; }
    // Packages 0..ulCnt-1 of every shape in turn.
    static std::vector<char> Pkg(uint32_t ulNo) {
        switch (ulNo % 3) {
            case 0:
                return MakeHostDataPkg(301, 1024, ulNo);
            case 1:
                return MakeHostDataPkg(302, ulNo % 700, ulNo);
            default:
                return MakeDataPkg(1000, 301, 1001, ulNo);  // a record cut short
        }
    }
    static void AddPkgs(uint32_t ulFrom, uint32_t ulTo) {
        for (uint32_t i = ulFrom; i < ulTo; ++i) {
            const std::vector<char> v = Pkg(i);
            ASSERT_EQ(Cache().AddDataPkg(v.data(), static_cast<int>(v.size())), AG_RT_OK);
        }
    }
    // Exit, then a start with a fresh cache of ulSize bytes.
    uint32_t Restart(uint32_t ulSize = CACHE_1M) {
        const uint32_t ulDropped = m_stHooks.pfnDropCachedData();
        m_stHooks.pfnInitDataCache(ulSize);
        Cache().SetReplayFn(Replay);
        return ulDropped;
    }
    static void OpenReplay() {
        Cache().SetConnSendResult(true);
        Cache().SetDataRspResult(true);
        DrainCache();
    }
    static uint32_t AgentDrops() {
        uint32_t ulNum = 0, ulSize = 0, ulRec = 0;
        DataStatisticManager::Instance().Peek(1000, 0, STAT_DROP, &ulNum, &ulSize, &ulRec);
        return ulNum;
    }
    tAgentHooks m_stHooks;
};

TEST_F(DataCacheFileTest, WaitingPackagesSurviveARestartAndAreReplayedOnceExactly) {
    ASSERT_NO_FATAL_FAILURE(AddPkgs(0, 30));
    // Ten go out before the exit: only the twenty still waiting are kept.
    Cache().SetConnSendResult(true);
    Cache().SetDataRspResult(true);
    g_ullSysTime64 += 2000;
    Cache().SendDataCachePkg();
    ASSERT_EQ(g_vReplayed.size(), 10u);
    ASSERT_NO_FATAL_FAILURE(AddPkgs(30, 35));  // behind a partly consumed cache

    EXPECT_EQ(Restart(), 0u);
    EXPECT_TRUE(LogHas("kept 25 cached data packages"));
    EXPECT_EQ(g_StatusMgr.stMonitor.ulDiscardUserData, 0u);
    EXPECT_TRUE(LogHas("restored 25 of 25 cached data packages"));
    EXPECT_FALSE(satest::Exists(Path())) << "read once, then removed";
    ASSERT_EQ(Cache().GetPkgCnt(), 25u);

    // Read once: another load finds nothing.
    EXPECT_EQ(DataCacheFile::Load(Cache(), Path()), 0u);
    OpenReplay();
    ASSERT_EQ(g_vReplayed.size(), 35u);
    for (uint32_t i = 0; i < 35; ++i) EXPECT_EQ(g_vReplayed[i], Pkg(i)) << "package " << i;
    EXPECT_EQ(g_StatusMgr.stMonitor.ulDiscardUserData, 0u);
}

TEST_F(DataCacheFileTest, TheFileIsPrivateAndWrittenWhole) {
    ASSERT_NO_FATAL_FAILURE(AddPkgs(0, 3));
    ASSERT_EQ(DataCacheFile::Save(Cache(), Path()), 3u);
    struct stat st = {};
    ASSERT_EQ(stat(Path(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_FALSE(satest::Exists(std::string(Path()) + ".tmp"));
}

// Each bad file: its packages are counted once as lost (as drops of the
// agent itself when the count can be read), never replayed in part.
TEST_F(DataCacheFileTest, BadFilesAreIgnoredRemovedAndCountedAsLoss) {
    struct tCase {
        const char* pszName;
        void (*pfnSpoil)(std::string* ps);
        const char* pszLog;
        uint32_t ulLost;
    };
    const tCase astCases[] = {
        {"cut", [](std::string* ps) { ps->pop_back(); }, "(truncated or overlong): 4 packages", 4},
        {"longer", [](std::string* ps) { ps->push_back('x'); }, "(truncated or overlong)", 4},
        {"flipped", [](std::string* ps) { (*ps)[ps->size() / 2] ^= 1; }, "(checksum mismatch)", 4},
        {"count", [](std::string* ps) { (*ps)[16] = 3; }, "(checksum mismatch)", 3},
        {"version",
         [](std::string* ps) { (*ps)[12] = static_cast<char>(DataCacheFile::VERSION + 1); },
         "(another format version)", 4},
        {"magic", [](std::string* ps) { (*ps)[0] = 'X'; }, "(not a cache file)", 4},
        {"head", [](std::string* ps) { ps->resize(10); }, "(truncated head): 0 packages", 0},
    };
    for (const tCase& c : astCases) {
        SCOPED_TRACE(c.pszName);
        g_StatusMgr.stMonitor = {};
        DataStatisticManager::Instance().Clear();
        ASSERT_TRUE(Cache().Init(CACHE_1M));
        ASSERT_NO_FATAL_FAILURE(AddPkgs(0, 4));
        ASSERT_EQ(DataCacheFile::Save(Cache(), Path()), 4u);
        std::string sFile = satest::ReadAll(Path());
        c.pfnSpoil(&sFile);
        satest::WriteAll(Path(), sFile);
        MarkLog();

        ASSERT_TRUE(Cache().Init(CACHE_1M));
        EXPECT_EQ(DataCacheFile::Load(Cache(), Path()), 0u);
        EXPECT_EQ(Cache().GetPkgCnt(), 0u);
        EXPECT_FALSE(satest::Exists(Path()));
        EXPECT_TRUE(LogHas(c.pszLog));
        EXPECT_EQ(LogCount("cached data file"), 1);
        EXPECT_EQ(g_StatusMgr.stMonitor.ulDiscardUserData, c.ulLost);
        EXPECT_EQ(g_StatusMgr.stMonitor.ulDropUserDataCnt, c.ulLost);
        EXPECT_EQ(AgentDrops(), c.ulLost);
    }
}

TEST_F(DataCacheFileTest, PackagesBeyondASmallerCacheAreCountedAsLoss) {
    ASSERT_TRUE(Cache().Init(2 * CACHE_1M));
    uint32_t ulCnt = 0;
    for (; Cache().Head()->ulUsedDataSize < CACHE_1M + 100000; ++ulCnt) {
        const std::vector<char> v = Pkg(ulCnt);
        ASSERT_EQ(Cache().AddDataPkg(v.data(), static_cast<int>(v.size())), AG_RT_OK);
    }
    EXPECT_EQ(Restart(CACHE_1M), 0u);
    const uint32_t ulKept = Cache().GetPkgCnt();
    EXPECT_LT(ulKept, ulCnt);
    EXPECT_EQ(g_StatusMgr.stMonitor.ulDiscardUserData, ulCnt - ulKept);
    EXPECT_EQ(AgentDrops(), ulCnt - ulKept);
    OpenReplay();
    ASSERT_EQ(g_vReplayed.size(), ulKept);
    for (uint32_t i = 0; i < ulKept; ++i) EXPECT_EQ(g_vReplayed[i], Pkg(i)) << "package " << i;
}

// Without the setting, or when the file cannot be written, the exit drops
// the packages and counts them as before; no file is left.
TEST_F(DataCacheFileTest, UnkeptPackagesAreDroppedAndCountedAtExit) {
    struct {
        const char* pszName;
        bool bKeep;
        bool bDirGone;
    } const astCases[] = {{"setting off", false, false}, {"no directory", true, true}};
    for (const auto& c : astCases) {
        SCOPED_TRACE(c.pszName);
        g_StatusMgr.stMonitor = {};
        ASSERT_TRUE(Cache().Init(CACHE_1M));
        ASSERT_NO_FATAL_FAILURE(AddPkgs(0, 6));
        g_ConfMgr.m_stCnf.bKeepDataCache = c.bKeep;
        if (c.bDirGone) {
            ASSERT_EQ(rmdir((TestDir() + "/zuzazevu").c_str()), 0);
        }
        EXPECT_EQ(Restart(), 6u);
        EXPECT_EQ(g_StatusMgr.stMonitor.ulDiscardUserData, 6u);
        EXPECT_EQ(Cache().GetPkgCnt(), 0u);
        EXPECT_FALSE(satest::Exists(Path()));
        mkdir((TestDir() + "/zuzazevu").c_str(), 0700);
    }
}

}  // namespace
