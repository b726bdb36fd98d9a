/*
 * Keeps the status file current from the loop. Tick snapshots the shown states with Observe and
 * compares them bytewise with the last written snapshot. When they differ or REWRITE_MS has
 * passed, it updates the state-since and restart tracking, formats the JSON record and writes it
 * through a temporary file. The first Tick always writes and fixes the started time and the paths.
 * Format takes the state fields from the snapshot but reads figures live from the status manager,
 * cache and counters, so their changes reach the file through the timed rewrite.
 */
#include "status_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent_files.h"
#include "agent_framework/appframe/agent_log.h"
#include "agent/conf/conf_mgr.h"
#include "agent/plugin/plugin_mgr.h"
#include "agent/report/data_cache_mgr.h"
#include "base/loop_clock.h"
#include "common_helpers.h"
#include "status_counters.h"
#include "status_mgr.h"
#include "text_buf.h"

namespace {

// Unlisted status values print as "unknown" rather than failing the record.
const char* PlugInStatusName(uint32_t ulStatus) {
    switch (ulStatus) {
        case PLUGIN_STU_INIT:
            return "init";
        case PLUGIN_STU_NORMAL:
            return "normal";
        case PLUGIN_STU_CLOSED:
            return "closed";
        case PLUGIN_STU_FORKING:
            return "forking";
        case PLUGIN_STU_FORKED:
            return "forked";
        case PLUGIN_STU_CPU_OVER:
            return "cpu_over";
        case PLUGIN_STU_MEM_OVER:
            return "mem_over";
        case PLUGIN_STU_HB_LOST:
            return "hb_lost";
        case PLUGIN_STU_INVALID:
            return "invalid";
        case PLUGIN_STU_NOT_ALLOWED:
            return "not_allowed";
        default:
            return "unknown";
    }
}

const char* JsonBool(bool b) {
    return b ? "true" : "false";
}

// Whole seconds of host time, truncated: 12,999 ms gives 12.
uint64_t WallSec() {
    return g_stLoopClock.ullHostMs / 1000;
}

}  // namespace

CStatusFile& AgentStatusFile() {
    static CStatusFile s_stFile;
    return s_stFile;
}

// Padding included, the record is set and copied bytewise: it is compared
// with memcmp.
void CStatusFile::Observe(tShown* pst) {
    memset(pst, 0, sizeof(*pst));
    tShown& st = *pst;
    st.ulProcStatus = g_StatusMgr.ulProcStatus;
    st.bConnConnected = g_StatusMgr.bConnConnected;
    st.bSKeyOk = g_StatusMgr.bSKeyOk;
    st.bHasGetCnf = g_StatusMgr.bHasGetCnf;
    st.ulCurIp = g_ConfMgr.m_stTmpCnf.stCurConn.ulIp;
    st.usCurPort = g_ConfMgr.m_stTmpCnf.stCurConn.usPort;
    st.ulPlugInMask = PlugInMask();
    // Slot 0 is skipped and stays zero, matching the other plugin loops that start at slot 1.
    for (uint32_t ulSlot = 1; ulSlot < MAX_PLUGIN_NUM; ++ulSlot) {
        const tPlugInRunStatus& stPi = g_StatusMgr.astPlugInStatus[ulSlot];
        st.aulStatus[ulSlot] = stPi.ulStatus;
        st.aulPid[ulSlot] = stPi.ulPid;
        st.aulForkTime[ulSlot] = stPi.ulForkTime;
    }
}

// A new fork time after an earlier one is a restart; the first is a start.
void CStatusFile::Track(const tShown& stNow, uint64_t ullWallSec) {
    // Runs before Tick copies the new snapshot into m_stLast, so m_stLast still holds the
    // previously written states here.
    if (!m_bStarted || stNow.ulProcStatus != m_stLast.ulProcStatus)
        m_ullStateSinceWall = ullWallSec;
    for (uint32_t ulSlot = 1; ulSlot < MAX_PLUGIN_NUM; ++ulSlot) {
        const uint32_t ulOld = m_stLast.aulForkTime[ulSlot];
        // A fork time going from 0 to a value is not counted, nor a drop to 0; only a change
        // between two nonzero times is: 100 then 250 adds one restart.
        if (m_bStarted && ulOld != 0 && stNow.aulForkTime[ulSlot] != 0 &&
            stNow.aulForkTime[ulSlot] != ulOld)
            ++m_aulRestarts[ulSlot];
    }
}

void CStatusFile::Tick() {
    Observe(&m_stNow);
    const tShown& stNow = m_stNow;
    const uint64_t ullMono = g_stLoopClock.ullMonoMs;
    // An unstarted file counts as changed, so the first Tick always writes.
    const bool bChanged = !m_bStarted || memcmp(&stNow, &m_stLast, sizeof(stNow)) != 0;
    // Unsigned difference of monotonic times; with no state change, a write 3,000 ms ago skips
    // this turn and one 5,000 ms ago rewrites.
    if (!bChanged && ullMono - m_ullLastWriteMono < REWRITE_MS)
        return;
    if (!m_bStarted) {
        m_ullStartedWall = WallSec();
        // A path given by SetPath before the first Tick is kept; otherwise the base directory's
        // status file is used.
        if (m_sPath.empty())
            m_sPath = std::string(g_ConfMgr.Paths().szBaseDir) + SA_DIR_LOG "/" SA_FILE_STATUS;
        m_sTmpPath = m_sPath + ".tmp";
    }
    Track(stNow, WallSec());
    memcpy(&m_stLast, &stNow, sizeof(m_stLast));
    m_bStarted = true;
    m_ullLastWriteMono = ullMono;

    // Static: one 16 KiB buffer, outside the stack, shared by every call and instance.
    static char s_szText[STATUS_FILE_MAX];
    const size_t ulLen = Format(s_szText, sizeof(s_szText));
    const bool bOk = Write(s_szText, ulLen);
    // Logs only on the change from success to failure, so a lasting failure logs once until a
    // write succeeds again; errno here is the one Write preserved.
    if (!bOk && m_bLastWriteOk)
        AGENT_LOG(ERR, "write status file %s fail: %s", m_sPath.c_str(), strerror(errno));
    m_bLastWriteOk = bOk;
}

size_t CStatusFile::Format(char* pszBuf, size_t ulSize) const {
    CTextBuf stOut(pszBuf, ulSize);
    const tShown& st = m_stLast;
    stOut.Append("{\"format\":1,\"pid\":%u,\"written\":%llu,\"started\":%llu,",
                 g_StatusMgr.ulAgentPid, static_cast<unsigned long long>(WallSec()),
                 static_cast<unsigned long long>(m_ullStartedWall));
    stOut.Append("\"proc_status\":%u,\"proc_status_name\":\"%s\",\"state_since\":%llu,",
                 st.ulProcStatus, ProcStatusName(st.ulProcStatus),
                 static_cast<unsigned long long>(m_ullStateSinceWall));
    stOut.Append("\"agent_id\":%u,\"config_received\":%s,", g_ConfMgr.m_stCnf.ulAgentId,
                 JsonBool(st.bHasGetCnf));
    stOut.Append("\"link\":{\"connected\":%s,\"server\":\"%s:%u\"},", JsonBool(st.bConnConnected),
                 IpToStr(st.ulCurIp), static_cast<unsigned>(st.usCurPort));
    stOut.Append("\"session_key\":{\"ok\":%s},\"plugins\":[", JsonBool(st.bSKeyOk));
    const char* pszSep = "";
    for (uint32_t ulSlot = 1; ulSlot < MAX_PLUGIN_NUM; ++ulSlot) {
        // Listed when configured or still holding a pid: with mask 0b1010 slots 1 and 3 appear,
        // plus any other slot with a nonzero pid.
        const bool bConfigured = (st.ulPlugInMask & (1u << ulSlot)) != 0;
        if (!bConfigured && st.aulPid[ulSlot] == 0)
            continue;
        const tPlugInRunStatus& stPi = g_StatusMgr.astPlugInStatus[ulSlot];
        stOut.Append(
            "%s{\"id\":%u,\"configured\":%s,\"status\":%u,\"status_name\":\"%s\",\"pid\":%u,"
            "\"restarts\":%u,\"fork_time\":%u,\"last_hb\":%u,\"cpu_over\":%u,\"mem_over\":%u}",
            pszSep, PLUGIN_ID_1000_AGENT_BASE + ulSlot, JsonBool(bConfigured), stPi.ulStatus,
            PlugInStatusName(stPi.ulStatus), stPi.ulPid, m_aulRestarts[ulSlot], stPi.ulForkTime,
            stPi.ulLastHbTime, stPi.ulCpuOverCnt, stPi.ulMemOverCnt);
        pszSep = ",";
    }
    const CDataCacheMgr& stCache = CDataCacheMgr::Instance();
    const tDataCacheHead* pstHead = stCache.Head();
    // Without a cache head the fill and size print as 0, while the package count is still asked of
    // the cache.
    stOut.Append("],\"data_cache\":{\"packages\":%u,\"fill_percent\":%u,\"size_bytes\":%u},",
                 stCache.GetPkgCnt(), pstHead != nullptr ? stCache.FillPercent() : 0u,
                 pstHead != nullptr ? pstHead->ulTotalDataSize : 0u);
    stOut.Append("\"counters\":{");
    pszSep = "";
    for (const tCounterDesc& stDesc : kMonitorCounterDescs) {
        stOut.Append("%s\"%s\":%u", pszSep, stDesc.pszName, g_StatusMgr.stMonitor.*stDesc.pulField);
        pszSep = ",";
    }
    stOut.Append("}}\n");
    return stOut.Len();
}

// A reader sees the old file or the new one, never a part: the text goes to
// a temporary file beside it that then replaces it.
bool CStatusFile::Write(const char* pszText, size_t ulLen) {
    const char* pszTmp = m_sTmpPath.c_str();
    // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link; O_TRUNC drops any
    // leftover from an earlier failed write.
    const int iFd = open(pszTmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (iFd < 0)
        return false;
    const bool bWritten = write(iFd, pszText, ulLen) == static_cast<ssize_t>(ulLen);
    const bool bClosed = close(iFd) == 0;
    if (!bWritten || !bClosed || rename(pszTmp, m_sPath.c_str()) != 0) {
        // errno is saved around unlink so the caller's log reports the failing step, not the
        // cleanup.
        const int iErr = errno;
        unlink(pszTmp);
        errno = iErr;
        return false;
    }
    return true;
}
