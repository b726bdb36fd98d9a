// The periodic duties of the agent main object that look after the host side:
// local address, socket files, directory modes, the temporary directory, the
// watchdog script, environment and core binding.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent_base.h"
#include "agent_clock.h"
#include "agent_hooks.h"
#include "checked_exe.h"
#include "agent_framework/appframe/agent_log.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/inner_svc_msg.h"
#include "agent/route/local_addr.h"
#include "base/result_codes.h"
#include "status_mgr.h"
#include "tmp_clean.h"

namespace {

// Intervals in seconds on the agent clock, each checked through IsDue, so a duty's first run comes
// one full interval after its first check, except ReloadSpEnv, which runs at once.
constexpr uint32_t kLocalAddrInterval = 300;
constexpr uint32_t kListenFileInterval = 3600;
constexpr uint32_t kUnixSockInterval = 300;
constexpr uint32_t kDirModeInterval = 300;
constexpr uint32_t kSpEnvInterval = 900;
constexpr uint32_t kBindCoreInterval = 900;
// Seven days in seconds (604800), the age limit CleanOldFiles gets together with the host time.
constexpr uint32_t kTmpMaxAge = 7 * 86400;
constexpr int kTmpScanBudget = 100;
// Plugin slots run from 1 to 31; with the agent's own pid this gives at most 32 pids, the size of
// the list CleanTmpFile builds.
constexpr uint32_t kMaxPluginSlot = 31;

struct tDirMode {
    const char* pszPath;
    mode_t iMode;
};
// Paths are rebased with InstallPath before use; the configuration and plugin directories are kept
// owner-only (0700), the others readable by all (0755).
constexpr tDirMode kDirModes[] = {
    {SA_INSTALL_ROOT_DIR, 0755}, {SA_INSTALL_BASE_DIR, 0755}, {SA_LOG_DIR, 0755},
    {SA_CONF_DIR, 0700},         {SA_PLUGINS_DIR, 0700},
};

struct tListener {
    int iAddrName;
    size_t ulPathOffset;  // in tAgentCnf
};
// Each listener names its socket path by offset into tAgentCnf, so one loop over this table reads
// the three paths straight from g_ConfMgr.m_stCnf.
constexpr tListener kListeners[] = {
    {S_UNIX_LSN_OLD_TULIP, offsetof(tAgentCnf, szOldUSocketFile)},
    {S_UNIX_LSN_PLUGIN, offsetof(tAgentCnf, szUSocketFilePlugIn)},
    {S_UNIX_LSN_NOT_PLUGIN, offsetof(tAgentCnf, szUSocketFileNotPlugIn)},
};

// Reads the path in place in the live configuration, so a changed configuration is seen at the
// next call.
const char* ListenerPath(const tListener& stL) {
    return reinterpret_cast<const char*>(&g_ConfMgr.m_stCnf) + stL.ulPathOffset;
}

// The file's identity: a re-bound or replaced socket file has a new inode or
// a new modification time.
int64_t FileStamp(const struct stat& stSt) {
    // Nanoseconds of modification time plus the inode times 7919: mtime 10 s and inode 2 give
    // 10000000000 + 15838 = 10000015838, so a new inode or mtime normally gives a different value.
    return static_cast<int64_t>(stSt.st_mtim.tv_sec) * 1000000000 + stSt.st_mtim.tv_nsec +
           static_cast<int64_t>(stSt.st_ino) * 7919;
}

// The script is nobody's child to wait for and gets no descriptor of the
// agent but the one it is read from.
uint32_t ExecDetached(const char* pszPath) {
    // Returns AG_RT_FILE_OPEN_ERR when the file cannot be opened and AG_RT_INTERNAL_ERR when the
    // run fails; argv holds just the path, with no further arguments.
    CCheckedExe oExe;
    if (!oExe.Open(pszPath))
        return AG_RT_FILE_OPEN_ERR;
    char* apszArgv[] = {const_cast<char*>(pszPath), nullptr};
    return oExe.RunDetached(apszArgv) ? AG_RT_OK : AG_RT_INTERNAL_ERR;
}

void LogConfigAddr(const char* pszIp, const uint8_t* m) {
    AGENT_LOG(WARN, "get config addr. ip:%s, mac:%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", pszIp, m[0], m[1],
              m[2], m[3], m[4], m[5]);
}

}  // namespace

// Fills the protected configuration's address from the connection signature file through a hook;
// the members change only when the path lies inside the base directory and the hook succeeds.
bool CAgentBase::ReadConnConf() {
    const tAgentHooks& stHooks = AgentHooks();
    const std::string sPath = InstallPath(SA_CONN_SIG_FILE);
    if (sPath.empty())
        return false;
    char szIp[16] = {};
    uint8_t aucMac[6] = {};
    if (!stHooks.pfnReadConnConf(sPath.c_str(), szIp, aucMac))
        return false;
    // Forces termination even if the hook filled all 16 bytes, so m_szConnConfIp, and later
    // m_szLocalIp, are always terminated strings.
    szIp[sizeof(szIp) - 1] = '\0';
    memcpy(m_szConnConfIp, szIp, sizeof(szIp));
    memcpy(m_aucConnConfMac, aucMac, sizeof(aucMac));
    return true;
}

// On success the configuration's IP and MAC replace the local ones outright; HandleConnect and
// CheckLocalIpAndMac fall back to the socket's address only when this fails.
bool CAgentBase::UseConnConfAddr() {
    if (!ReadConnConf())
        return false;
    memcpy(m_szLocalIp, m_szConnConfIp, sizeof(m_szLocalIp));
    memcpy(m_aucMac, m_aucConnConfMac, sizeof(m_aucMac));
    LogConfigAddr(m_szLocalIp, m_aucMac);
    return true;
}

void CAgentBase::CheckLocalIpAndMac() {
    if (!IsDue(m_stLocalAddrIv, kLocalAddrInterval))
        return;
    // The previous configuration address is copied first because UseConnConfAddr overwrites
    // m_szConnConfIp and m_aucConnConfMac before the comparison.
    char szOldIp[16];
    uint8_t aucOldMac[6];
    memcpy(szOldIp, m_szConnConfIp, sizeof(szOldIp));
    memcpy(aucOldMac, m_aucConnConfMac, sizeof(aucOldMac));
    if (UseConnConfAddr()) {
        if (memcmp(szOldIp, m_szConnConfIp, sizeof(szOldIp)) != 0 ||
            memcmp(aucOldMac, m_aucConnConfMac, sizeof(aucOldMac)) != 0) {
            // A changed configuration address queues an inner message to update the global
            // configuration; an unchanged one sends nothing.
            const uint32_t ulRet = CreateInnerMsg(INNER_SVC_HEACT_UPDT_GCNF);
            if (ulRet == AG_RT_OK) {
                AGENT_LOG(WARN, "conn conf changed, start update global cnf.");
            } else {
                AGENT_LOG(ERR, "conn conf changed, create INNER_SVC_HEACT_UPDT_GCNF failed: %u",
                          ulRet);
            }
        }
    } else if (g_StatusMgr.bConnConnected) {
        // Without a readable configuration the local address is taken again from the server link's
        // socket, and only while that link is up.
        GetIpAndMac(static_cast<int>(g_StatusMgr.ulConnSocketFd));
    }
    // The visual id is refreshed on each due run, whichever source gave the address.
    const uint32_t ulVisual = g_ConfMgr.GetVisualId();
    if (ulVisual != AG_RT_OK)
        AGENT_LOG(WARN, "get visual id failed[%u]", ulVisual);
}

// Takes the local end of the given socket, so the IP is the one this host uses toward the peer,
// then looks up its MAC; on any failure m_szLocalIp and m_aucMac keep their previous values.
bool CAgentBase::GetIpAndMac(int iSockFd) {
    struct sockaddr_in stAddr = {};
    socklen_t iLen = sizeof(stAddr);
    const int iRet = getsockname(iSockFd, reinterpret_cast<struct sockaddr*>(&stAddr), &iLen);
    if (iRet != 0 || iLen == 0 || stAddr.sin_family != AF_INET) {
        AGENT_LOG(ERR, "getsockname failed, iRet[%d], iSockFd[%d], iSockLen[%d]", iRet, iSockFd,
                  static_cast<int>(iLen));
        return false;
    }
    const uint32_t ulIp = ntohl(stAddr.sin_addr.s_addr);
    uint8_t aucMac[6] = {};
    const uint32_t ulRet = GetMacByIP(ulIp, aucMac);
    static const uint8_t kZeroMac[6] = {};
    // An all-zero MAC counts as a failure just like an error code from GetMacByIP.
    const bool bZeroMac = memcmp(aucMac, kZeroMac, sizeof(aucMac)) == 0;
    if (ulRet != AG_RT_OK || bZeroMac) {
        AGENT_LOG(ERR, "get mac by ip failed, ulRet[%u], is_unvalid_mac_addr[%u], ", ulRet,
                  bZeroMac ? 1u : 0u);
        return false;
    }
    // snprintf bounds the text to the 16-byte buffer, enough for a dotted quad of 15 characters
    // plus the terminator.
    snprintf(m_szLocalIp, sizeof(m_szLocalIp), "%s", IpText4(ulIp).sz);
    memcpy(m_aucMac, aucMac, sizeof(m_aucMac));
    const uint8_t* m = m_aucMac;
    AGENT_LOG(WARN, "get local addr. fd: %d, ip:%s, mac:%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", iSockFd,
              m_szLocalIp, m[0], m[1], m[2], m[3], m[4], m[5]);
    return true;
}

// Hourly, the first listener path lstat cannot find records the exit reason and asks the agent to
// exit; the remaining paths are not checked.
void CAgentBase::CheckListenFile() {
    if (!IsDue(m_stListenFileIv, kListenFileInterval))
        return;
    for (const tListener& stL : kListeners) {
        struct stat stSt;
        if (lstat(ListenerPath(stL), &stSt) == 0)
            continue;
        AGENT_LOG(ERR, "Unix socket listen file miss, agent go to exit. usock_file:[%s]",
                  ListenerPath(stL));
        g_ConfMgr.m_stTmpCnf.ulAgentLastQuitRsn = EXIT_RSN_USOCK_FILE_MISS;
        RequestExit();
        return;
    }
}

// The re-created listener keeps the mode the framework gives it at bind time;
// nothing here changes a mode through the path.
void CAgentBase::CheckUnixSocket() {
    // Four cases per listener: unchanged stamp, skip; first sighting, record it; missing,
    // re-create; changed stamp, re-create. Failures are collected so every listener is tried
    // before a single exit request.
    if (!IsDue(m_stUnixSockIv, kUnixSockInterval))
        return;
    bool bFailed = false;
    for (const tListener& stL : kListeners) {
        const char* pszPath = ListenerPath(stL);
        AGENT_LOG(TRACE, "check unix socket:%s, addrName= %d", pszPath, stL.iAddrName);
        struct stat stSt;
        const bool bExists = lstat(pszPath, &stSt) == 0;
        auto itKnown = m_mapSockMtime.find(stL.iAddrName);
        if (bExists && itKnown != m_mapSockMtime.end() && itKnown->second == FileStamp(stSt))
            continue;
        // The first stamp seen is only a baseline; nothing is re-created for it.
        if (bExists && itKnown == m_mapSockMtime.end()) {
            m_mapSockMtime[stL.iAddrName] = FileStamp(stSt);
            continue;
        }
        int iRet;
        if (!bExists) {
            iRet = ReCreateUnixSocketSvr(stL.iAddrName);
            AGENT_LOG(ERR,
                      "stat failed, need recreate unix socket: %s, iAddrName=%d, recreate "
                      "result=%d",
                      pszPath, stL.iAddrName, iRet);
        } else {
            AGENT_LOG(ERR, "unix socket mtime changed[%llu->%llu], need recreate unix socket: %s",
                      static_cast<unsigned long long>(itKnown->second / 1000000000),
                      static_cast<unsigned long long>(stSt.st_mtim.tv_sec), pszPath);
            iRet = ReCreateUnixSocketSvr(stL.iAddrName);
            if (iRet != 0)
                AGENT_LOG(ERR, "recreate unix socket failed: %s", pszPath);
        }
        if (iRet != 0) {
            bFailed = true;
            continue;
        }
        // A socket re-created while it had no recorded stamp gets its baseline at the next due
        // check through the first-sighting case.
        if (itKnown == m_mapSockMtime.end())
            continue;  // recorded at the next check
        // The new file's stamp replaces the old one so the next check does not re-create it again;
        // if lstat fails, the old stamp stays.
        usleep(100);
        if (lstat(pszPath, &stSt) == 0)
            m_mapSockMtime[stL.iAddrName] = FileStamp(stSt);
    }
    if (bFailed) {
        AGENT_LOG(ERR,
                  "fail to check unix socket, and fail to do ReCreateUnixSocketSvr, begin to "
                  "shutdown and restart");
        RequestExit();
    }
}

// Directories are changed through a descriptor opened without following a
// link, so a link placed at one of the paths is left alone.
void CAgentBase::CheckDirMode() {
    // Every 300 seconds; paths outside the base directory, or that cannot be opened as a
    // directory, are skipped silently, and only a failed fchmod is logged.
    if (!IsDue(m_stDirModeIv, kDirModeInterval))
        return;
    for (const tDirMode& stDir : kDirModes) {
        const std::string sPath = InstallPath(stDir.pszPath);
        if (sPath.empty())
            continue;  // outside this agent's base directory
        const int iFd = open(sPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (iFd < 0)
            continue;
        if (fchmod(iFd, stDir.iMode) != 0)
            AGENT_LOG(ERR, "chmod %s fail: %s", sPath.c_str(), strerror(errno));
        close(iFd);
    }
}

void CAgentBase::CleanTmpFile() {
    AGENT_LOG(DBG, "begin CleanTmpFile");
    // The agent's pid comes first, then each slot with a nonzero plugin pid; 32 entries hold the
    // agent plus all 31 slots.
    uint32_t aulPids[kMaxPluginSlot + 1];
    size_t ulCnt = 0;
    aulPids[ulCnt++] = g_StatusMgr.ulAgentPid;
    const tAgentHooks& stHooks = AgentHooks();
    for (uint32_t ulSlot = 1; ulSlot <= kMaxPluginSlot; ++ulSlot) {
        const uint32_t ulPid = stHooks.pfnGetPluginPid(ulSlot);
        if (ulPid != 0)
            aulPids[ulCnt++] = ulPid;
    }
    // File times are the host's: aged on the agent clock, which follows the
    // server, a fresh download looks old whenever the server is ahead.
    const uint32_t ulHostNow = static_cast<uint32_t>(g_stLoopClock.ullHostMs / 1000);
    // The count CleanOldFiles returns is added to the monitor's removed-file counter.
    g_StatusMgr.stMonitor.ulRemoveTmpFile += CleanOldFiles(
        g_ConfMgr.Paths().szTmpDir, ulHostNow, kTmpMaxAge, aulPids, ulCnt, kTmpScanBudget);
    // The time of this clean is kept on the agent clock, unlike the host time used for ageing.
    m_ulLastCleanTmp = g_ulSysTime;
}

// Tests the opened descriptor with fstat, so the checks apply to the file actually opened, not to
// whatever the path names later.
bool CAgentBase::IsWatchDogSafe(int iFd, const char* pszPath) const {
    struct stat stSt;
    if (fstat(iFd, &stSt) != 0 || !S_ISREG(stSt.st_mode)) {
        AGENT_LOG(ERR, "watchdog %s is not a regular file, not run", pszPath);
        return false;
    }
    if (stSt.st_uid != 0 && stSt.st_uid != geteuid()) {
        AGENT_LOG(ERR, "watchdog %s is owned by uid %u, not run", pszPath,
                  static_cast<uint32_t>(stSt.st_uid));
        return false;
    }
    if ((stSt.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        AGENT_LOG(ERR, "watchdog %s is writable by group or others (mode %o), not run", pszPath,
                  static_cast<unsigned>(stSt.st_mode & 07777));
        return false;
    }
    return true;
}

// The script runs as root: it must be a regular file of root (or of the
// agent's user) that nobody else may write.
void CAgentBase::RunWatchDog() {
    const std::string sPath = std::string(g_ConfMgr.Paths().szBaseDir) + "/watchdog.sh";
    // O_NOFOLLOW refuses a link at the path, and O_NONBLOCK keeps the open from waiting if the
    // path is a FIFO, which the regular-file test then rejects.
    const int iFd = open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (iFd < 0) {
        AGENT_LOG(ERR, "Chmod fail. ulRet[%u], file: %s", AG_RT_FILE_OPEN_ERR, sPath.c_str());
        return;
    }
    const bool bSafe = IsWatchDogSafe(iFd, sPath.c_str());
    // The mode is tightened to 0700 only on a file that passed the checks; a failed chmod is
    // logged but does not stop the run.
    if (bSafe && fchmod(iFd, 0700) != 0) {
        AGENT_LOG(ERR, "Chmod fail. ulRet[%u], file: %s", AG_RT_ERR_FILE_OP, sPath.c_str());
    }
    close(iFd);
    if (!bSafe)
        return;
    // The script is run by its path after the descriptor has been closed.
    const uint32_t ulRet = ExecDetached(sPath.c_str());
    if (ulRet != AG_RT_OK)
        AGENT_LOG(ERR, "call  CFileOper::Exec fail. ulRet[%u], file: %s", ulRet, sPath.c_str());
}

void CAgentBase::ReloadSpEnv() {
    // The first call is caught before IsDue, whose first call only starts the interval and returns
    // false; so the environment loads at once and then every 900 seconds.
    const bool bFirst = !m_stSpEnvIv.bStarted;
    if (!IsDue(m_stSpEnvIv, kSpEnvInterval) && !bFirst)
        return;
    const std::string sPath = InstallPath(SA_SP_ENV_FILE);
    if (!sPath.empty())
        AgentHooks().pfnLoadSpEnv(sPath.c_str());
    // The reload notice is given even when the environment file lies outside the base directory
    // and nothing was loaded.
    AgentHooks().pfnOnSpEnvReloaded();
}

// False when the bind core file lies outside the base directory or the hook cannot load it.
bool CAgentBase::LoadBindCore() {
    const std::string sPath = InstallPath(SA_BIND_CORE_FILE);
    if (sPath.empty() || !AgentHooks().pfnLoadBindCore(sPath.c_str()))
        return false;
    AGENT_LOG(WARN, "load bind core success");
    return true;
}

// Every 900 seconds, after a successful load, applies the binding to the agent with pid 0 under
// the base id, and to each running plugin under the base id plus its slot; slot 3, for example,
// gets PLUGIN_ID_1000_AGENT_BASE + 3.
void CAgentBase::CheckBindCoreConfig() {
    if (!IsDue(m_stBindCoreIv, kBindCoreInterval))
        return;
    AGENT_LOG(DBG, "checking bind core");
    const tAgentHooks& stHooks = AgentHooks();
    if (!LoadBindCore())
        return;
    stHooks.pfnApplyBindCore(PLUGIN_ID_1000_AGENT_BASE, 0);
    for (uint32_t ulSlot = 1; ulSlot <= kMaxPluginSlot; ++ulSlot) {
        const uint32_t ulPid = stHooks.pfnGetPluginPid(ulSlot);
        if (ulPid == 0)
            continue;
        AGENT_LOG(TRACE, "get plugin[%d] pid[%u]", static_cast<int>(ulSlot), ulPid);
        stHooks.pfnApplyBindCore(PLUGIN_ID_1000_AGENT_BASE + ulSlot, ulPid);
    }
}
