// The run mode: which plugins may run, chosen by the machine's memory size
// from the protected run-mode settings (run_mode_conf.h). Mode 0 up to
// mode_0_max_mem GB, mode 2 above mode_1_max_mem GB, mode 1 between; each
// mode has its plugin list. Without usable settings the default mode (2,
// plugins 1001-1018) holds. The mode is re-decided at most every 180 s and
// reported to the servers (data type 19407) at most every 300 s.
#pragma once

#include <cstdint>
#include <string>

#include "run_mode_conf.h"

class RunModeMgr {
public:
    static RunModeMgr& Instance();

    // Where the settings and the machine's figures are read (tests point
    // the /proc files at fixtures).
    void SetPaths(const std::string& sConf, const std::string& sCpuInfo,
                  const std::string& sMemInfo);
    // Re-decides the mode unless it was decided less than 180 s before ulNow
    // (monotonic seconds); the first call always decides.
    void CheckAndSetRunMode(uint32_t ulNow);
    // Sends the run-mode record unless one went less than 300 s before ulNow.
    // True when sent.
    bool ReportRunModeData(uint32_t ulNow);

    // Processors and total memory of the machine; false when memory is 0.
    bool GetMachineType();
    // Loads the settings; the state code (RUN_MODE_CONF_*).
    uint16_t ParseConfig();
    void SetRunModeViaConf();
    void SetDefaultRunMode();
    // "%d," for every valid id, ascending, at most 511 characters.
    std::string GenValidPluginList() const;

    // Whether the mode lets the plugin run; every plugin until the first
    // decision.
    bool IsPluginValid(uint32_t ulPluginId) const;
    uint16_t Mode() const { return m_usMode; }
    uint16_t State() const { return m_usState; }
    uint64_t MemKb() const { return m_ullMemKb; }
    // Forgets every decision and report time (tests).
    void Reset();

private:
    std::string m_sConfPath;
    std::string m_sCpuInfo;
    std::string m_sMemInfo;
    tRunModeConf m_stConf;
    uint32_t m_ulProcessors = 0;
    uint64_t m_ullMemKb = 0;
    uint16_t m_usMode = 2;
    uint16_t m_usState = RUN_MODE_CONF_MISSING;
    uint64_t m_ullVersion = 0;
    uint64_t m_ullValid = 0;
    bool m_bDecided = false;
    uint32_t m_ulLastCheck = 0;
    bool m_bReported = false;
    uint32_t m_ulLastReport = 0;
};
