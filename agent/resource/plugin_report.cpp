/*
 * Reports resource use and script fingerprints for the agent's plugins from a singleton that a
 * loop calls repeatedly on the monotonic clock. ReportPlugInBaseInfo samples each normal plugin's
 * CPU ticks, RSS and disk I/O every ten seconds and keeps per-slot previous samples and per-slot
 * maxima of the deltas. Every 300 seconds plus a random spread it turns those maxima into
 * fixed-length big-endian records, adds cgroup memory figures, sends them as one op-log report and
 * clears the maxima. ReportScriptInfo runs every four hours plus a spread: it lists scripts and
 * config files, resolves and hashes them, and sends the records in as many op-log reports as the
 * body limit needs.
 */
#include "plugin_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "agent/agent_files.h"
#include "agent/cgroup/cgroup_host.h"
#include "agent/cgroup/cgroup_mgr.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/conn_hooks.h"
#include "agent/digest.h"
#include "agent/plugin/plugin_mgr.h"
#include "agent/plugin/plugin_proc.h"
#include "agent/report/report_send.h"
#include "agent/status_mgr.h"
#include "agent/sys_paths.h"
#include "agent_framework/appframe/agent_log.h"
#include "base/loop_clock.h"
#include "util/tulip_records.h"

namespace {

// Seconds between process samples. kSampleSecs divides the deltas by the same span to give
// per-second rates.
constexpr uint32_t kSampleInterval = 10;
constexpr uint32_t kBaseInterval = 300;
constexpr uint32_t kScriptInterval = 14400;
constexpr uint32_t kScriptSpread = 3600;
constexpr uint32_t kSampleSecs = 10;

uint32_t MonoSec() {
    return LoopClockMonoSec();
}

// The absolute difference, so a clock that steps back still yields an age. For example, now 5 and
// then 20 give 15.
uint32_t Age(uint32_t ulNow, uint32_t ulThen) {
    return ulNow > ulThen ? ulNow - ulThen : ulThen - ulNow;
}

// The first run of digits of a "read_bytes:" or "write_bytes:" line.
bool ReadIo(uint32_t ulPid, uint64_t* pullRead, uint64_t* pullWrite) {
    // Returns true whenever the file opens, even if neither line is present. Missing lines leave
    // their outputs as the caller set them.
    char szPath[64];
    snprintf(szPath, sizeof(szPath), SA_PROC_DIR "/%u/io", ulPid);
    FILE* pFile = fopen(szPath, "r");
    if (pFile == nullptr) {
        AGENT_LOG(DBG, "can not access /proc/%u/io.", ulPid);
        return false;
    }
    char szLine[256];
    while (fgets(szLine, sizeof(szLine), pFile) != nullptr) {
        uint64_t* pull = strncmp(szLine, "read_bytes:", 11) == 0    ? pullRead
                         : strncmp(szLine, "write_bytes:", 12) == 0 ? pullWrite
                                                                    : nullptr;
        if (pull == nullptr)
            continue;
        const char* psz = szLine;
        while (*psz != '\0' && !isdigit(static_cast<unsigned char>(*psz))) ++psz;
        *pull = strtoull(psz, nullptr, 10);
    }
    fclose(pFile);
    return true;
}

// At most ulCap-1 bytes are written, so a zero-filled field keeps a terminating NUL. A
// 20-character string into a 16-byte field keeps its first 15 characters.
void PutText(uint8_t* pucDst, const std::string& s, size_t ulCap) {
    memcpy(pucDst, s.data(), std::min(s.size(), ulCap - 1));
}

std::string Base() {
    return g_ConfMgr.Paths().szBaseDir;
}

std::string MacText() {
    // Zero-initialised, so if the hook writes nothing the text is all zeros.
    uint8_t auc[6] = {};
    ConnHooks().pfnLocalMac(auc);
    char sz[32];
    snprintf(sz, sizeof(sz), "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", auc[0], auc[1], auc[2], auc[3],
             auc[4], auc[5]);
    return sz;
}

std::string IpText() {
    const uint32_t ul = ReportLocalIp();
    char sz[32];
    snprintf(sz, sizeof(sz), "%u.%u.%u.%u", ul >> 24, (ul >> 16) & 0xFF, (ul >> 8) & 0xFF,
             ul & 0xFF);
    return sz;
}

std::string FileMd5(const std::string& sPath) {
    char szMd5[33] = {};
    // O_NONBLOCK keeps the open from hanging on a FIFO, and S_ISREG limits hashing to regular
    // files.
    const int iFd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    const bool bOk =
        iFd >= 0 && fstat(iFd, &st) == 0 && S_ISREG(st.st_mode) && Md5HexOfFd(iFd, szMd5);
    if (iFd >= 0)
        close(iFd);
    if (!bOk) {
        AGENT_LOG(ERR, "call GetFileMd5 fail, ulRet[%u], path:%s", 15015u, sPath.c_str());
        // Any failure gives 32 '0' characters, so a missing file still produces a record of the
        // usual length.
        return std::string(32, '0');
    }
    return szMd5;
}

bool IsNormal(uint32_t ulId) {
    return IsPlugInConfigured(ulId) && PlugInStatus(ulId).ulStatus == PLUGIN_STU_NORMAL;
}

}  // namespace

CPlugInReporter& CPlugInReporter::Instance() {
    static CPlugInReporter s_oReporter;
    return s_oReporter;
}

// Assigning a default-constructed object clears all timers, samples, maxima and the first-run flag
// at once.
void CPlugInReporter::Reset() {
    *this = CPlugInReporter();
}

void CPlugInReporter::SampleOne(uint32_t ulId, uint32_t ulPid) {
    tSample& stPrev = m_astPrev[Slot(ulId)];
    // A new pid means the stored sample belongs to another process, so it is discarded before any
    // delta is taken.
    if (stPrev.ulPid != ulPid)
        stPrev = tSample{};
    uint64_t ullTicks = 0, ullRead = 0, ullWrite = 0;
    uint32_t ulRss = 0;
    if (GetProcCpuAndRSS(ulId, ulPid, &ullTicks, &ulRss) != 0) {
        AGENT_LOG(DBG, "get proc cpu and rss failed: [%u]", ulId);
        // On any read failure neither the previous sample nor the maxima change.
        return;
    }
    if (!ReadIo(ulPid, &ullRead, &ullWrite))
        return;
    tMax& stMax = m_astMax[Slot(ulId)];
    const int iSlot = static_cast<int>(Slot(ulId));
    const uint64_t ullDr = CounterDiff(ullRead, stPrev.ullRead);
    const uint64_t ullDw = CounterDiff(ullWrite, stPrev.ullWrite);
    const uint64_t ullDc = CounterDiff(ullTicks, stPrev.ullTicks);
    // Each maximum holds the largest delta seen since the last base report. RSS keeps the largest
    // absolute value instead.
    if (ullDr > stMax.ullRead) {
        stMax.ullRead = ullDr;
        AGENT_LOG(DBG, "maxIORate[%d].diff_read_val[%ld] read_val[%d]", iSlot,
                  static_cast<long>(ullDr), static_cast<int>(ullRead));
    }
    if (ullDw > stMax.ullWrite) {
        stMax.ullWrite = ullDw;
        AGENT_LOG(DBG, "maxIORate[%d].diff_write_val[%ld] write_val[%d]", iSlot,
                  static_cast<long>(ullDw), static_cast<int>(ullWrite));
    }
    if (ullDc > stMax.ullCpu) {
        stMax.ullCpu = ullDc;
        AGENT_LOG(DBG, "maxIORate[%d].diff_cpu_using_val[%ld] ullCpuUsing[%d]", iSlot,
                  static_cast<long>(ullDc), static_cast<int>(ullTicks));
    }
    if (ulRss > stMax.ulRssKb) {
        stMax.ulRssKb = ulRss;
        AGENT_LOG(DBG, "maxIORate[%d].ulRss[%ld] ulRss[%d]", iSlot, static_cast<long>(ulRss),
                  static_cast<int>(ulRss));
    }
    // Stored only after a complete sample, as the base for the next delta.
    stPrev = tSample{ulPid, ullTicks, ullRead, ullWrite, ulRss};
}

void CPlugInReporter::GetProcResRate() {
    for (uint32_t ulId = PLUGIN_FIRST_ID; ulId <= PLUGIN_LAST_ID; ++ulId) {
        if (!IsNormal(ulId))
            continue;
        const uint32_t ulPid = PlugInStatus(ulId).ulPid;
        // Only this agent's own plugin processes are read.
        if (!IsOwnPlugInPid(ulId, ulPid)) {
            AGENT_LOG(DBG, "get proc cpu and rss failed: [%u]", ulId);
            continue;
        }
        SampleOne(ulId, ulPid);
    }
}

std::vector<uint8_t> CPlugInReporter::BuildBaseInfo(uint32_t* pulCount) {
    std::vector<uint8_t> v;
    uint32_t ulCnt = 0;
    for (uint32_t ulId = PLUGIN_FIRST_ID; ulId <= PLUGIN_LAST_ID; ++ulId) {
        if (!IsNormal(ulId))
            continue;
        // Each normal plugin appends one zero-filled record, so fields that are not written stay
        // zero.
        v.resize(v.size() + PLUGIN_BASE_INFO_LEN, 0);
        uint8_t* puc = v.data() + v.size() - PLUGIN_BASE_INFO_LEN;
        const tPlugInCnf& stCnf = PlugInCnf(ulId);
        const tPlugInRunStatus& stStatus = PlugInStatus(ulId);
        const tMax& stMax = m_astMax[Slot(ulId)];
        PutBe32(puc + BI_PLUGIN_ID, ulId);
        char szMd5[BI_MD5_LEN] = {};
        // The copy is capped at BI_MD5_LEN-1 bytes, so szMd5 stays NUL-terminated.
        memcpy(szMd5, stCnf.sMd5, std::min<size_t>(sizeof(stCnf.sMd5), BI_MD5_LEN - 1));
        PutText(puc + BI_MD5, szMd5, BI_MD5_LEN);
        uint32_t ulFd = 0;
        // The fd count is only read for the agent's own plugin process; otherwise it stays 0.
        if (IsOwnPlugInPid(ulId, stStatus.ulPid))
            GetFdNum(stStatus.ulPid, &ulFd);
        PutBe32(puc + BI_FD_NUM, ulFd);
        // Deltas cover one ten-second sample, so 50000 bytes gives a rate of 5000 per second.
        const std::string sRead = FormatRate(stMax.ullRead / kSampleSecs);
        const std::string sWrite = FormatRate(stMax.ullWrite / kSampleSecs);
        // The integer division comes before the conversion, so 25 ticks become 2 and print as
        // "2.00%".
        const double dCpu = static_cast<double>(stMax.ullCpu / kSampleSecs);
        char szCpu[BI_TEXT_LEN + 8];
        snprintf(szCpu, sizeof(szCpu), "%4.2f%%", dCpu);
        PutText(puc + BI_CPU_TEXT, szCpu, BI_TEXT_LEN);
        PutText(puc + BI_READ_RATE, sRead, BI_TEXT_LEN);
        PutText(puc + BI_WRITE_RATE, sWrite, BI_TEXT_LEN);
        const double dRounded = RoundCpu(dCpu);
        memcpy(puc + BI_CPU_DOUBLE, &dRounded, sizeof(dRounded));
        PutBe32(puc + BI_RSS, stMax.ulRssKb);
        // On failure the cgroup fields stay zero and the record is still counted.
        if (!GetCgroupMemInfo(ulId, puc))
            AGENT_LOG(WARN, "Get Cgroup Mem Info failed");
        AGENT_LOG(DBG,
                  "ulPluginId[%u] pid[%d] strPluginMd5[%s] ullCpuUsing[%s] ulRss[%u] ulFdNum[%u] "
                  "strIOReadRate[%s] strIOWriteRate[%s] dCpuUsing[%lf]",
                  ulId, static_cast<int>(stStatus.ulPid), szMd5, szCpu, stMax.ulRssKb, ulFd,
                  sRead.c_str(), sWrite.c_str(), dRounded);
        ++ulCnt;
    }
    *pulCount = ulCnt;
    return v;
}

bool CPlugInReporter::SendBaseInfo(const std::vector<uint8_t>& vRecs, uint32_t ulCount) {
    // An oversized body is not sent, and the caller still clears the maxima.
    if (vRecs.size() > RESOURCE_REPORT_MAX_BODY) {
        AGENT_LOG(ERR, "send failed.send data is too long.");
        return false;
    }
    // One static request is refilled on every call; InitOwnOpLogReq sets its table, count and
    // length.
    static tDPRpOpLogReq s_stReq;
    InitOwnOpLogReq(&s_stReq, PLUGIN_BASE_INFO_TBL_ID, ulCount,
                    static_cast<uint32_t>(vRecs.size()));
    if (!vRecs.empty())
        memcpy(s_stReq.stData.acContent, vRecs.data(), vRecs.size());
    if (!SendReport(CMD_DP_DPT_OP_LOG, &s_stReq, 0)) {
        AGENT_LOG(ERR, "DirectSendReq fail.");
        return false;
    }
    return true;
}

// The first sample and the first report of a run are due at once, as they
// would be after a long pause.
void CPlugInReporter::ReportPlugInBaseInfo() {
    const uint32_t ulNow = MonoSec();
    // With no sample taken yet, sampling starts at once. Sampling comes before the report check,
    // so even the first report has data.
    if (!m_bSampleStarted || Age(ulNow, m_ulLastSample) >= kSampleInterval) {
        m_bSampleStarted = true;
        m_ulLastSample = ulNow;
        GetProcResRate();
    }
    if (m_bBaseStarted && Age(ulNow, m_ulLastBase) < kBaseInterval + m_ulBaseRand)
        return;
    m_bBaseStarted = true;
    m_ulLastBase = ulNow;
    // The next wait is 300 to 599 seconds. With a draw of 120, the next report comes once 420
    // seconds have passed.
    m_ulBaseRand = ReportRand() % kBaseInterval;
    uint32_t ulCnt = 0;
    const std::vector<uint8_t> v = BuildBaseInfo(&ulCnt);
    SendBaseInfo(v, ulCnt);
    // Cleared whether or not the send succeeded, so each report covers only its own period.
    for (tMax& st : m_astMax) st = tMax{};
}

bool GetCgroupMemInfo(uint32_t ulPluginId, uint8_t* pucRec) {
    static const std::set<std::string> s_setFiles = {"memory.current", "memory.usage_in_bytes",
                                                     "memory.stat",    "memory.kmem.usage_in_bytes",
                                                     "memory.events",  "memory.oom_control"};
    std::map<std::string, std::string> map;
    const uint32_t ulRet = g_CgroupMgr.GetMemoryCgroupValues(ulPluginId, s_setFiles, map);
    if (ulRet != 0) {
        AGENT_LOG(TRACE, "get memory cgroup value failed: %d", static_cast<int>(ulRet));
        return false;
    }
    // Unified cgroups read usage from memory.current, slab from memory.stat and oom_kill from
    // memory.events. The older layout reads memory.usage_in_bytes, memory.kmem.usage_in_bytes and
    // memory.oom_control.
    const bool bV2 = g_CgroupMgr.Version() == CGROUP_VER_UNIFIED;
    auto Get = [&](const char* pszFile) -> const std::string* {
        auto it = map.find(pszFile);
        if (it == map.end()) {
            AGENT_LOG(DBG, "not found key:[%s]", pszFile);
            return nullptr;
        }
        return &it->second;
    };
    // A file or key that is missing leaves its value 0. strtoull results are cast to 32 bits, so 4
    // GiB or more keeps only the low 32 bits.
    uint32_t ulUsage = 0, ulKmem = 0, ulOom = 0, ulMax = 0;
    if (const std::string* ps = Get(bV2 ? "memory.current" : "memory.usage_in_bytes"))
        ulUsage = static_cast<uint32_t>(strtoull(ps->c_str(), nullptr, 10));
    if (bV2) {
        if (const std::string* ps = Get("memory.stat"))
            if (!CgroupKeyedValue(*ps, "slab", &ulKmem))
                AGENT_LOG(DBG, "Read kmem failed. data:[%s]", ps->c_str());
        if (const std::string* ps = Get("memory.events"))
            if (!CgroupKeyedValue(*ps, "oom_kill", &ulOom))
                AGENT_LOG(DBG, "Read oom_kill failed, data:[%s]", ps->c_str());
    } else {
        if (const std::string* ps = Get("memory.kmem.usage_in_bytes"))
            ulKmem = static_cast<uint32_t>(strtoull(ps->c_str(), nullptr, 10));
        if (const std::string* ps = Get("memory.oom_control"))
            if (!CgroupKeyedValue(*ps, "oom_kill", &ulOom))
                AGENT_LOG(DBG, "Read oom_kill failed, data:[%s]", ps->c_str());
    }
    // The max event count is looked up in memory.events under both layouts, and stays 0 when that
    // file is absent.
    if (const std::string* ps = Get("memory.events"))
        if (!CgroupKeyedValue(*ps, "max", &ulMax))
            AGENT_LOG(DBG, "Read max failed, data:[%s]", ps->c_str());
    PutBe32(pucRec + BI_CG_MEM, ulUsage);
    PutBe32(pucRec + BI_CG_KMEM, ulKmem);
    PutBe32(pucRec + BI_CG_OOM, ulOom);
    PutBe32(pucRec + BI_CG_MAX, ulMax);
    AGENT_LOG(TRACE,
              "PluginID: %u, ulCgroupMemUsage: %u, ulCgroupKmemUsage: %u, ulCgroupOOm: %u, "
              "ulMaxEvent: %u",
              ulPluginId, ulUsage, ulKmem, ulOom, ulMax);
    return true;
}

void GetFdNum(uint32_t ulPid, uint32_t* pulCount) {
    char szPath[64];
    snprintf(szPath, sizeof(szPath), SA_PROC_DIR "/%u/fd", ulPid);
    // If the directory cannot be opened, *pulCount keeps the caller's value.
    DIR* pDir = opendir(szPath);
    if (pDir == nullptr) {
        AGENT_LOG(DBG, "Cannot open %s", szPath);
        return;
    }
    uint32_t ulCnt = 0;
    while (const dirent* pEnt = readdir(pDir))
        if (strcmp(pEnt->d_name, ".") != 0 && strcmp(pEnt->d_name, "..") != 0)
            ++ulCnt;
    closedir(pDir);
    *pulCount = ulCnt;
}

std::vector<std::string> CPlugInReporter::CollectScriptFile(bool bFirst) const {
    const std::string sBase = Base();
    const std::string sConf = sBase + SA_DIR_CONF + "/";
    const std::string sTmp = sBase + SA_DIR_PLUGINS_TMP + "/";
    std::vector<std::string> v = {sBase + "/brisca-agent-mon-safe.sh", sBase + "/watchdog.sh"};
    // The magic file is left out of the first run's list.
    if (!bFirst)
        v.push_back(sConf + "tulip_magic_file.mgc");
    for (const char* psz : {SA_FILE_CONN_SET}) v.push_back(sConf + psz);
    v.push_back(sBase + SA_DIR_PLUGINS + "/seclimit");
    v.push_back(sBase + SA_DIR_PLUGINS + "/SendInfo");
    for (const char* psz : {"DataCollect-v10001", "DataCollect", "DataCollect-pack.zip"})
        v.push_back(sTmp + psz);
    for (const char* psz : {"cgroup_ctl_setting.cfg", "sp_env.sig", "conn.sig",
                            SA_FILE_REQUEST_CONN_SET, SA_FILE_FIX_CONN_SET, "run_mode.sig",
                            SA_FILE_PRIORITY_CONN_SET, SA_FILE_PRIORITY_OUT_CONN_SET})
        v.push_back(sConf + psz);
    // Every name in the conf directory whose last dot starts ".sh" is added. Names without a dot
    // are skipped.
    if (DIR* pDir = opendir(sConf.c_str())) {
        while (const dirent* pEnt = readdir(pDir)) {
            const char* pszName = pEnt->d_name;
            if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0)
                continue;
            const char* pszDot = strrchr(pszName, '.');
            if (pszDot == nullptr) {
                AGENT_LOG(DBG, "strFileName[%s] no suffix.ignore", pszName);
                continue;
            }
            if (strcmp(pszDot, ".sh") == 0)
                v.push_back(sConf + pszName);
        }
        closedir(pDir);
    }
    // Paths are listed whether or not they exist; absent ones later get the all-zero digest.
    return v;
}

// Empties the DataCollect files of plugins/tmp that exist. Neither the
// folders nor the files are followed when they are links: the agent runs as
// root and must not truncate whatever a link in a plugin's folder names.
void CPlugInReporter::TruncateDataCollect() const {
    const int iPlugins =
        open((Base() + SA_DIR_PLUGINS).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iPlugins < 0)
        return;
    const int iTmp = openat(iPlugins, "tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(iPlugins);
    if (iTmp < 0)
        return;
    for (const char* psz : {"DataCollect-v10001", "DataCollect", "DataCollect-pack.zip"}) {
        struct stat st;
        if (fstatat(iTmp, psz, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // O_NONBLOCK keeps the open from blocking on anything other than the regular file checked
        // above.
        const int iFd = openat(iTmp, psz, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (iFd >= 0)
            close(iFd);
    }
    close(iTmp);
}

uint32_t CPlugInReporter::SendScriptInfo(std::vector<tScriptInfo>& vRecs) {
    static tDPRpOpLogReq s_stReq;
    uint32_t ulLen = 0, ulCnt = 0;
    auto* puc = reinterpret_cast<uint8_t*>(s_stReq.stData.acContent);
    for (const tScriptInfo& st : vRecs) {
        const size_t ulRec = ScriptInfoLen(st);
        // Records are packed in order until the next one would pass the body limit. If the first
        // record alone is too large, nothing is sent and 0 is returned.
        if (ulLen + ulRec > RESOURCE_REPORT_MAX_BODY) {
            AGENT_LOG(DBG, "sending data is out of bound.usBound[%d] usLen[%d] usContentLen[%d]",
                      static_cast<int>(RESOURCE_REPORT_MAX_BODY), static_cast<int>(ulRec),
                      static_cast<int>(ulLen));
            break;
        }
        EncodeScriptInfo(st, puc + ulLen);
        ulLen += static_cast<uint32_t>(ulRec);
        ++ulCnt;
    }
    if (ulCnt == 0)
        return 0;
    // The header goes after the records: filling it clears the body.
    std::vector<uint8_t> vBody(puc, puc + ulLen);
    InitOwnOpLogReq(&s_stReq, SCRIPT_INFO_TBL_ID, ulCnt, ulLen);
    memcpy(puc, vBody.data(), vBody.size());
    if (!SendReport(CMD_DP_DPT_OP_LOG, &s_stReq, 0))
        AGENT_LOG(ERR, "DirectSendReq fail.");
    // Sent records are removed even when the send fails, so the caller's loop always makes
    // progress.
    vRecs.erase(vRecs.begin(), vRecs.begin() + ulCnt);
    return ulCnt;
}

void CPlugInReporter::ReportScriptInfo() {
    const uint32_t ulNow = MonoSec();
    // The first call reports at once. After that the wait is 14400 seconds plus a draw of 0 to
    // 3599.
    if (m_bScriptStarted && Age(ulNow, m_ulLastScript) < kScriptInterval + m_ulScriptRand)
        return;
    m_bScriptStarted = true;
    m_ulLastScript = ulNow;
    m_ulScriptRand = ReportRand() % kScriptSpread;
    const std::vector<std::string> vPaths = CollectScriptFile(m_bScriptFirst);
    m_bScriptFirst = false;
    TruncateDataCollect();
    std::vector<tScriptInfo> vRecs;
    const std::string sIp = IpText(), sMac = MacText();
    for (const std::string& sPath : vPaths) {
        char szReal[PATH_MAX];
        std::string sUse = sPath;
        // An unresolved path is reported as given.
        if (realpath(sPath.c_str(), szReal) != nullptr)
            sUse = szReal;
        else
            AGENT_LOG(DBG, "script file[%s] not exist.", sPath.c_str());
        tScriptInfo st{sUse, sIp, sMac, FileMd5(sUse)};
        AGENT_LOG(DBG, "strScriptPath[%s] strScriptMd5[%s] ip[%s] mac[%s]", st.sPath.c_str(),
                  st.sMd5.c_str(), sIp.c_str(), sMac.c_str());
        vRecs.push_back(std::move(st));
    }
    // Repeats until every record is sent or a call sends none; each call with records removes the
    // ones it packed.
    while (!vRecs.empty() && SendScriptInfo(vRecs) > 0) {
    }
}
