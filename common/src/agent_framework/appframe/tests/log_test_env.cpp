/*
 * Installs a gtest global environment that sets TZ to UTC and gives each test process a
 * monitor-segment key derived from its pid; it resets the logger and deletes that segment when the
 * run ends. SetFakeClock turns a calendar time into a timeval held in a file-static and installs
 * FakeClock through SetLogClock, so every log stamp reads that fixed time until ResetClock
 * restores the wall clock.
 */
#include "log_test_env.h"

#include <dirent.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "agent_framework/appframe/log.h"
#include "agent_framework/appframe/log_clock.h"
#include "agent_framework/appframe/mnt_attr.h"

namespace logtest {

namespace {
struct timeval s_stFakeNow;
void FakeClock(struct timeval* p) {
    *p = s_stFakeNow;
}

// Every test process gets its own monitor segment key, never the real 24555,
// and removes the segment it created.
class LogTestEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // With TZ set to UTC, the timegm conversion below and the logger's local-time stamps
        // agree.
        setenv("TZ", "UTC", 1);
        tzset();
        // The low 24 bits of the pid go under a fixed high byte, so concurrent test processes get
        // distinct keys unless their pids share those bits.
        m_iKey = (key_t)(0x5A000000 | (getpid() & 0xFFFFFF));
        SEC::SetMntAttrShmKey(m_iKey);
    }
    void TearDown() override {
        SEC::CLog::Instance().Reset();
        SEC::SetMntAttrShmKey(m_iKey);  // detaches
        int iId = shmget(m_iKey, 0, 0);
        if (iId >= 0)
            shmctl(iId, IPC_RMID, nullptr);
    }

private:
    key_t m_iKey = 0;
};

::testing::Environment* const s_pEnv = ::testing::AddGlobalTestEnvironment(new LogTestEnv);
}  // namespace

void SetFakeClock(int iYear, int iMon, int iDay, int iHour, int iMin, int iSec, long lUsec) {
    struct tm stTm = {};
    stTm.tm_year = iYear - 1900;
    stTm.tm_mon = iMon - 1;
    stTm.tm_mday = iDay;
    stTm.tm_hour = iHour;
    stTm.tm_min = iMin;
    stTm.tm_sec = iSec;
    // timegm reads the fields as UTC, so 2024-03-01 23:59:59 prints back unchanged under TZ=UTC.
    s_stFakeNow.tv_sec = timegm(&stTm);
    s_stFakeNow.tv_usec = lUsec;
    SEC::SetLogClock(FakeClock);
}

void ResetClock() {
    SEC::SetLogClock(nullptr);
}

}  // namespace logtest
