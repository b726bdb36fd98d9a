#include "resource_module.h"

#include "agent/agent_hooks.h"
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
        CSelfThrottle::Instance().Check(g_stLoopClock.ullMonoMs);
    };
}
