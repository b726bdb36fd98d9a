/*
 * Decides which run mode and plugin set the agent uses, and reports that decision.
 * CheckAndSetRunMode, throttled by IsDue, reads the processor count and memory and loads the
 * protected settings through ParseConfig. It then calls SetRunModeViaConf or SetDefaultRunMode,
 * which fill in the mode, the valid-plugin bits and the version. IsPluginValid and
 * ReportRunModeData read those values. The state code from ParseConfig stays in the singleton and
 * travels in the report. Until the first decision, every plugin counts as valid.
 */
#include "run_mode_mgr.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent/common_helpers.h"
#include "agent/protect/protected_file.h"
#include "agent/report/report_send.h"
#include "agent_framework/appframe/agent_log.h"
#include "run_mode_record.h"
#include "sa_paths.h"
#include "util/tulip_records.h"

namespace {

constexpr uint32_t kCheckInterval = 180;   // seconds
constexpr uint32_t kReportInterval = 300;  // seconds
// Memory is measured in kB, so the GB limits are scaled by 2^20 before they are compared.
constexpr uint64_t kKbPerGb = 1ull << 20;
constexpr uint32_t kDefaultFirst = 1001;
constexpr uint32_t kDefaultLast = 1018;
constexpr uint16_t kDefaultMode = 2;

// Unsigned subtraction keeps working across a wrap of ulNow: with last 4294967290 and now 10, the
// difference is 16.
bool IsDue(bool bStarted, uint32_t ulLast, uint32_t ulNow, uint32_t ulInterval) {
    return !bStarted || ulNow - ulLast >= ulInterval;
}

}  // namespace

RunModeMgr& RunModeMgr::Instance() {
    static RunModeMgr s_oMgr;
    return s_oMgr;
}

void RunModeMgr::SetPaths(const std::string& sConf, const std::string& sCpuInfo,
                          const std::string& sMemInfo) {
    m_sConfPath = sConf;
    m_sCpuInfo = sCpuInfo;
    m_sMemInfo = sMemInfo;
}

void RunModeMgr::Reset() {
    *this = RunModeMgr();
}

bool RunModeMgr::GetMachineType() {
    // An empty path falls back to the default proc path constants.
    m_ulProcessors = GetCpuNum(m_sCpuInfo.empty() ? SA_PROC_CPUINFO : m_sCpuInfo.c_str());
    m_ullMemKb = GetMemTotalKB(m_sMemInfo.empty() ? SA_PROC_MEMINFO : m_sMemInfo.c_str());
    // Only the memory figure decides success, so a processor count of 0 still passes.
    return m_ullMemKb != 0;
}

uint16_t RunModeMgr::ParseConfig() {
    struct stat st;
    // A missing or unstattable file is MISSING, and no decryption is attempted.
    if (m_sConfPath.empty() || stat(m_sConfPath.c_str(), &st) != 0)
        return m_usState = RUN_MODE_CONF_MISSING;
    // The state stays DECRYPT when ParseProtectedFile never reaches the callback; otherwise the
    // callback overwrites it with the parse result.
    m_usState = RUN_MODE_CONF_DECRYPT;
    ParseProtectedFile(m_sConfPath.c_str(), [this](const std::string& sText) {
        m_usState = ParseRunModeConf(sText, &m_stConf);
        return m_usState == RUN_MODE_CONF_OK;
    });
    return m_usState;
}

void RunModeMgr::SetRunModeViaConf() {
    const uint64_t ullMem = m_ullMemKb;
    // With the defaults of 2 and 4 GB: 2097152 kB or less is mode 0, more than 4194304 kB is mode
    // 2, and 3145728 kB is mode 1. The uint32_t limit times the 64-bit kKbPerGb is computed in 64
    // bits.
    if (ullMem <= m_stConf.ulMode0MaxMemGb * kKbPerGb)
        m_usMode = 0;
    else if (ullMem > m_stConf.ulMode1MaxMemGb * kKbPerGb)
        m_usMode = 2;
    else
        m_usMode = 1;
    // The chosen mode indexes its own plugin bits; a mode whose list was empty allows no plugin.
    m_ullValid = m_stConf.aullPlugins[m_usMode];
    m_ullVersion = m_stConf.ullVersion;
    AGENT_LOG(WARN, "run mode via conf: %d", m_usMode);
}

void RunModeMgr::SetDefaultRunMode() {
    m_usMode = kDefaultMode;
    m_ullValid = 0;
    // Sets bits 1 to 18, that is ids 1001 to 1018; id 1000 is not in the default set.
    for (uint32_t ulId = kDefaultFirst; ulId <= kDefaultLast; ++ulId)
        m_ullValid |= RunModeIdBit(ulId);
    m_ullVersion = 1;
    AGENT_LOG(WARN, "Set default Mode(%d)", m_usMode);
}

std::string RunModeMgr::GenValidPluginList() const {
    std::string s;
    for (uint32_t ulId = RUN_MODE_FIRST_ID; ulId <= RUN_MODE_LAST_ID; ++ulId) {
        if ((m_ullValid & RunModeIdBit(ulId)) == 0)
            continue;
        const std::string sItem = std::to_string(ulId) + ",";
        // Stops before any item that would take the text past 511 characters, which leaves a NUL
        // inside the 512-byte record field. With ids 1000 to 1032, each item is 5 characters, so
        // at most 165 are built.
        if (s.size() + sItem.size() > RUN_MODE_PLUGIN_LIST_LEN - 1)
            break;
        s += sItem;
    }
    AGENT_LOG(TRACE, "plugin list: %s", s.c_str());
    return s;
}

void RunModeMgr::CheckAndSetRunMode(uint32_t ulNow) {
    // While m_bDecided is false, the first call decides whatever ulNow is.
    if (!IsDue(m_bDecided, m_ulLastCheck, ulNow, kCheckInterval))
        return;
    m_bDecided = true;
    // The time is stored before the work, so a failed machine probe also waits 180 s before the
    // next attempt.
    m_ulLastCheck = ulNow;
    if (!GetMachineType()) {
        AGENT_LOG(ERR, "Get machine type error, use default mode");
        SetDefaultRunMode();
        return;
    }
    if (ParseConfig() == RUN_MODE_CONF_OK) {
        AGENT_LOG(WARN, "Set run mode via conf");
        SetRunModeViaConf();
    } else {
        AGENT_LOG(WARN, "Load config file, use default");
        SetDefaultRunMode();
    }
    // Called only for its trace log; the string is discarded.
    GenValidPluginList();
}

bool RunModeMgr::IsPluginValid(uint32_t ulPluginId) const {
    // Once a decision exists, ids outside 1000 to 1032 map to bit 0 and are refused.
    return !m_bDecided || (m_ullValid & RunModeIdBit(ulPluginId)) != 0;
}

bool RunModeMgr::ReportRunModeData(uint32_t ulNow) {
    if (!IsDue(m_bReported, m_ulLastReport, ulNow, kReportInterval))
        return false;
    m_bReported = true;
    m_ulLastReport = ulNow;
    // One request buffer (10 KiB) kept off the stack of the loop.
    static tDPRpOpLogReq s_stReq;
    // Cleared on every report so that aucZero and every byte after the plugin list are zero,
    // giving the NUL padding the record declares.
    memset(&s_stReq, 0, sizeof(s_stReq));
    s_stReq.ulAgentId = ReportAgentId();
    s_stReq.ulPluginId = PLUGIN_ID_1000_AGENT_BASE;
    s_stReq.ulTblId = RUN_MODE_TBL_ID;
    s_stReq.stData.ulDataSeq = 1;
    s_stReq.stData.usContentLen = sizeof(tRunModeRecord);
    auto* puc = reinterpret_cast<uint8_t*>(s_stReq.stData.acContent);
    PutBe32(puc + offsetof(tRunModeRecord, ulProcessors), m_ulProcessors);
    PutBe64(puc + offsetof(tRunModeRecord, ullMemKb), m_ullMemKb);
    // htons plus memcpy writes the 16-bit fields big-endian at offsets the packed record does not
    // align.
    const uint16_t usMode = htons(m_usMode), usState = htons(m_usState);
    memcpy(puc + offsetof(tRunModeRecord, usMode), &usMode, 2);
    PutBe64(puc + offsetof(tRunModeRecord, ullVersion), m_ullVersion);
    memcpy(puc + offsetof(tRunModeRecord, usState), &usState, 2);
    const std::string sList = GenValidPluginList();
    // The list is at most 511 bytes, so the cleared buffer always leaves a NUL after it.
    memcpy(puc + offsetof(tRunModeRecord, szPluginList), sList.data(), sList.size());
    if (!SendReport(CMD_DP_DPT_OP_LOG_REQ, &s_stReq, 0)) {
        AGENT_LOG(ERR, "Report run mode data fail");
        return false;
    }
    AGENT_LOG(DBG, "Report run mode data succ");
    return true;
}
