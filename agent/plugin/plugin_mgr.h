// CPlugInMgr: starts, supervises, limits, restarts and stops the plugin
// processes "<base>/plugins/sap<id>" (ids 1001..1031). Its tables are the
// remote configuration's plugin records and mask (RemoteCnf) and the status
// record's plugin states (g_StatusMgr.astPlugInStatus), whose times are the
// agent clock (g_ulSysTime) for the reports. Supervision measures ages on
// the monotonic clock (tPlugInMono), since the agent clock jumps whenever a
// server with another time is reached. Plugins are children of the agent;
// their pid and socket are learned from their heartbeats.
#pragma once

#include <cstdint>
#include <string>

#include "agent/plugin_status.h"
#include "util/tulip_records.h"

// A heartbeat as the heartbeat service hands it over.
struct tPlugInHb {
    int iSocket;
    uint32_t ulPluginId;
    uint32_t ulPid;
    uint32_t ulTime;  // the plugin's clock
    bool bOldProto;
};

constexpr uint32_t PLUGIN_FIRST_ID = 1001;
constexpr uint32_t PLUGIN_LAST_ID = 1031;
constexpr uint32_t RESOURCE_MAX_OT_TIMES = 2;
constexpr uint32_t PLUGIN_CHECK_INTERVAL = 60;     // seconds between supervision passes
constexpr uint32_t PLUGIN_FORK_HB_TIMEOUT = 1800;  // seconds from fork to first heartbeat
constexpr uint32_t PLUGIN_RES_OVER_HOLD = 86400;   // a run shorter than this is not restarted
constexpr uint32_t PLUGIN_START_INFO_TYPE = 19155;

class CPlugInMgr {
public:
    static bool ValidCheck(uint32_t ulPluginId, const tPlugInCnf& stCnf);
    static uint32_t RunPlugIn(uint32_t ulPluginId, const tPlugInCnf& stCnf);
    static bool IsPluginRunning(uint32_t ulPluginId);
    static uint32_t ClosePlugIn(uint32_t ulPluginId, uint32_t ulPid);
    static uint32_t CreatePlugInProc();
    static uint32_t UpgradePlugInThenRun(uint32_t ulPluginId, uint32_t ulVer, const char* pszMd5);
    static uint32_t RemovePlugIn(uint32_t ulPluginId);
    static uint32_t GetPlugInInfo(uint32_t ulPluginId, tPlugInCnf* pstOut);
    static uint32_t GetPlugInIdBySocket(uint32_t ulSocket, uint32_t* pulOut);
    static uint32_t ProcHeartBeat(const tPlugInHb& stHb);
    static void CheckStatus();
    static uint32_t SendPluginStartInfo(uint32_t ulPluginId, uint32_t ulStartTime);
    static void CloseAllPlugIn();
    static void CloseDisallowedPlugIns();
    // One resource sample of the supervision pass; kills on the third
    // consecutive sample over a limit. Gives the processor use (ticks per
    // second) and the resident KB.
    static void CheckCpuMemUsedOver(uint32_t ulPluginId, uint32_t* pulCpu, uint32_t* pulRssKb);

    // Forgets the time of the last supervision pass (tests).
    static void ResetCheckTime();
};

// Monotonic seconds (loop clock) of the moments supervision ages from.
struct tPlugInMono {
    uint32_t ulFork;
    uint32_t ulFirstHb;
    uint32_t ulLastHb;
};

// The tables by plugin id (1000..1031).
bool IsPlugInSlot(uint32_t ulPluginId);
tPlugInRunStatus& PlugInStatus(uint32_t ulPluginId);
tPlugInMono& PlugInMono(uint32_t ulPluginId);
tPlugInCnf& PlugInCnf(uint32_t ulPluginId);
uint32_t& PlugInMask();
bool IsPlugInConfigured(uint32_t ulPluginId);
// Clears the processor and memory samples and the limits at the last kill.
void ResetSamples(tPlugInRunStatus& stStatus);
// "<base>/plugins/sap<id>".
std::string PlugInExePath(uint32_t ulPluginId);
