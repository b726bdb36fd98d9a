/*
 * Sets up the shared test environment and the helpers that read it. A global gtest environment is
 * registered during static initialisation, so its SetUp runs before any test. That SetUp creates a
 * private directory, sends every log level to a file there, gives the monitor a shared-memory key
 * built from the process id, and installs the fake clocks. Tests read the log back from an offset
 * saved by MarkLog. The clock setters change the fake values and take a new loop-clock snapshot.
 * TearDown restores the system clocks and removes the monitor segment.
 */
#include "svc_test_env.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "sa_test/temp_dir.h"

#include "agent_framework/appframe/log.h"
#include "agent_framework/appframe/mnt_attr.h"
#include "base/loop_clock.h"
#include "agent_framework/appframe/service_clock.h"

namespace svctest {
namespace {

std::unique_ptr<satest::TempDir> g_pDir;
std::string g_sDir;
std::string g_sLogFile;
// Byte offset into the log file that LogSince starts from.
size_t g_uiMark = 0;
// Start values of the fake clocks, used until a test sets them.
int64_t g_iNowMs = 1000000;
uint32_t g_dwNowSec = 1700000000;

std::string ReadAll() {
    std::ifstream in(g_sLogFile, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

uint64_t FakeMonoMs() {
    return static_cast<uint64_t>(g_iNowMs);
}

uint64_t FakeHostMs() {
    // Whole seconds times 1000, so the host clock never has a millisecond part.
    return uint64_t{g_dwNowSec} * 1000u;
}

key_t TestShmKey() {
    // The low 24 bits of the pid under a fixed upper byte, so test processes whose pids differ in
    // those bits use separate segments.
    return static_cast<key_t>(0x5B000000 | (getpid() & 0xFFFFFF));
}

// One log file per test process in a private directory; the fake clocks are
// installed for every test.
class SvcTestEnv : public ::testing::Environment {
public:
    void SetUp() override {
        g_pDir = std::make_unique<satest::TempDir>("sa_svc_test");
        ASSERT_FALSE(g_pDir->Path().empty());
        g_sDir = g_pDir->Path();
        g_sLogFile = g_sDir + "/svc.log";
        SEC::CFileLogConfig stConf;
        stConf.SetFilePath(g_sDir + "/svc");
        SEC::CLog& log = SEC::CLog::Instance();
        ASSERT_TRUE(log.SetFileLogConfig(SEC::LOG_LVL_ALL, stConf));
        log.SetLevel(LOG_LVL_TRACE);
        // The key is set before any test can attach to the monitor segment.
        SEC::SetMntAttrShmKey(TestShmKey());
        LoopClockSetSource(FakeHostMs, FakeMonoMs);
    }
    void TearDown() override {
        LoopClockSetSource(nullptr, nullptr);
        SEC::CLog::Instance().Reset();
        // The segment is detached first, then looked up with size 0 and removed so it does not
        // outlive the process.
        SEC::SetMntAttrShmKey(TestShmKey());  // detaches
        const int iId = shmget(TestShmKey(), 0, 0);
        if (iId >= 0)
            shmctl(iId, IPC_RMID, nullptr);
        g_pDir.reset();
    }
};

const ::testing::Environment* const g_pEnv = ::testing::AddGlobalTestEnvironment(new SvcTestEnv);

}  // namespace

void MarkLog() {
    g_uiMark = ReadAll().size();
}

std::string LogSince() {
    const std::string s = ReadAll();
    // If the file is now shorter than the mark, the whole text is returned instead of an
    // out-of-range substr.
    return g_uiMark <= s.size() ? s.substr(g_uiMark) : s;
}

bool LogHas(const std::string& sText) {
    return LogSince().find(sText) != std::string::npos;
}

int LogCount(const std::string& sText) {
    const std::string s = LogSince();
    int n = 0;
    // The search resumes one byte after each hit, so overlapping matches count: "aa" in "aaa"
    // gives 2.
    for (size_t i = s.find(sText); i != std::string::npos; i = s.find(sText, i + 1)) ++n;
    return n;
}

std::string AssertText(const std::string& sExpr) {
    return "assert \"" + sExpr + "\" failed";
}

// Each step takes a new snapshot, as the loop's next turn would.
void SetNowMs(int64_t iMs) {
    g_iNowMs = iMs;
    // LoopClockTick only reads the mono and host sources; the agent clock fields keep their values
    // until LoopClockUpdateAgent runs.
    LoopClockTick();
}
void AdvanceMs(int64_t iMs) {
    g_iNowMs += iMs;
    LoopClockTick();
}
void SetNowSec(uint32_t dwSec) {
    g_dwNowSec = dwSec;
    LoopClockTick();
}

}  // namespace svctest
