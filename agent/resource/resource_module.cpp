/*
 * Fills two agent hooks: one runs the base-info report and then the digest report on the reporter
 * singleton; the other passes the configured processor limit and the loop time to the throttle.
 */
#include "resource_module.h"

#include "agent/agent_hooks.h"
#include "agent/conf/conf_mgr.h"
#include "base/loop_clock.h"
#include "plugin_report.h"
#include "self_throttle.h"

void FillResourceAgentHooks(tAgentHooks& stHooks) {
    stHooks.pfnReportPluginInfo = [] {
        CPlugInReporter& o = CPlugInReporter::Instance();
        o.ReportPlugInBaseInfo();
        o.ReportScriptInfo();
    };
    stHooks.pfnCheckAgentResource = [] {
        CSelfThrottle& o = CSelfThrottle::Instance();
        o.SetLimit(g_ConfMgr.m_stCnf.ulSelfCpuLimit);
        o.Check(g_stLoopClock.ullMonoMs);
    };
}
