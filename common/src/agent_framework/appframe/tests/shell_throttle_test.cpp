// The throttle's settings and the interval timer's refusal of 0.
#include <gtest/gtest.h>

#include "agent_framework/appframe/cpu_throttle.h"
#include "agent_framework/appframe/svr_app.h"

namespace {

TEST(ShellThrottleTest, InitialisationBringsSettingsIntoRange) {
    struct Case {
        uint32_t uiPeriod, uiPercent, uiMaxOver;
        uint32_t uiWantPeriod, uiWantThreshold, uiWantMaxOver;
    } astCases[] = {
        {5, 150, 0, 50, 17, 20},    // all three out of range
        {100, 2, 3, 100, 1, 3},     // percent raised to 4
        {200000, 0, 7, 50, 17, 7},  // period too long, percent 0
        {10, 100, 1, 10, 97, 1},    // the limits themselves
        {100000, 4, 20, 100000, 1, 20},
    };
    for (const Case& c : astCases) {
        tCpuThrottle stT;
        CpuThrottleInit(stT, c.uiPeriod, c.uiPercent, c.uiMaxOver);
        EXPECT_TRUE(stT.bInit);
        EXPECT_EQ(c.uiWantPeriod, stT.uiPeriodMs) << c.uiPeriod;
        EXPECT_EQ(c.uiWantThreshold, stT.uiThreshold) << c.uiPercent;
        EXPECT_EQ(c.uiWantMaxOver, stT.uiMaxOver) << c.uiMaxOver;
    }
}

TEST(ShellThrottleTest, StepBelowThresholdDoesNotSleep) {
    tCpuThrottle stT;
    EXPECT_EQ(0u, CpuThrottleStep(stT));  // not initialised
    CpuThrottleInit(stT, 50, 100, 20);
    EXPECT_EQ(0u, CpuThrottleStep(stT));  // first sample has no window yet
}

TEST(ShellThrottleTest, TimerOfZeroStartsNothing) {
    CSvrApp oApp;
    EXPECT_FALSE(oApp.RigestTimer(0));
    EXPECT_EQ(0u, oApp.GetSleepTime());
}

}  // namespace
