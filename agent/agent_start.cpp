// Start-up of the agent main object: InitServer in its fixed order and the
// operations only start-up uses.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent_base.h"
#include "agent_clock.h"
#include "agent_hooks.h"
#include "agent_framework/appframe/agent_log.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/conn_services.h"
#include "agent/key/dh_mgr.h"
#include "agent/route/local_addr.h"
#include "base/result_codes.h"
#include "agent_framework/appframe/service_manager.h"
#include "status_mgr.h"

namespace {

// The name starts with a slash because IsAlreadyRunning appends it directly to the base-directory
// text.
constexpr const char* kPidFileName = "/brisca-agent.pid";

// Copies what fits of a text, always NUL-terminated.
void CopyText(char* pszDst, size_t ulCap, const char* pszSrc) {
    size_t ulLen = strlen(pszSrc);
    // Keeps at most ulCap-1 bytes so the terminator always fits. For example, a 40-character
    // release copied into a 33-byte buffer keeps its first 32 characters. ulCap must be at least
    // 1.
    if (ulLen >= ulCap)
        ulLen = ulCap - 1;
    memcpy(pszDst, pszSrc, ulLen);
    pszDst[ulLen] = '\0';
}

}  // namespace

// The steps run in a fixed order. The base directory must be known before the directories, the
// pid-file lock and the configuration paths. The configuration must be loaded before the log opens
// with its level and sizes. The addresses and sockets must be set before InitRoute adds the TCP
// client. Any false return ends start-up. Before InitLog, messages go to stdout with printf; after
// it, they go to the log.
bool CAgentBase::InitServer() {
    // Files and directories created afterwards lose group and other write permission, so the 0644
    // pid file and the 0700 tmp directory keep their modes.
    umask(022);
    // With no override the base directory comes from GetBinDir; an override replaces it through
    // SetBaseDir.
    const bool bBaseOk = m_sBaseDirOverride.empty()
                             ? g_ConfMgr.GetBinDir()
                             : g_ConfMgr.SetBaseDir(m_sBaseDirOverride.c_str());
    if (!bBaseOk) {
        printf("brisca-agent get bin dir failed, exit\n");
        return false;
    }
    g_ConfMgr.CreateDirs();
    // Runs after CreateDirs because the pid file lives in the base directory. When the result is
    // false, the lock is held for the rest of the process.
    if (IsAlreadyRunning()) {
        printf("brisca-agent is running now. exit\n");
        fflush(stdout);
        return false;
    }
    InitBaseInfo();
    if (!InitConfig())
        return false;

    const tAgentCnf& stCnf = g_ConfMgr.m_stCnf;
    if (!InitLog(stCnf.ulLogLevel, static_cast<int>(stCnf.ulMaxFileSize),
                 static_cast<int>(stCnf.ulMaxFileCnt), stCnf.szLogFile)) {
        AGENT_LOG(ERR, "InitLogModule failed! ");
        return false;
    }
    AGENT_LOG(INFO, "init log level=%u, maxfilesize=%u, max file count=%u, log file:%s",
              stCnf.ulLogLevel, stCnf.ulMaxFileSize, stCnf.ulMaxFileCnt, stCnf.szLogFile);
    LogMissingAgentHooks();
    InstallNetEnv();
    InstallConnHooks();

    // pfnApplyBindCore is called only when LoadBindCore returns true.
    if (LoadBindCore())
        AgentHooks().pfnApplyBindCore(PLUGIN_ID_1000_AGENT_BASE, 0);
    // When core dumps are off in the configuration, only the soft limit is set to 0 and the hard
    // limit is left as read. A failure here is logged and start-up goes on.
    if (stCnf.usCoreDumpOn == 0) {
        struct rlimit stLimit;
        if (getrlimit(RLIMIT_CORE, &stLimit) != 0) {
            AGENT_LOG(ERR, "getrlimit failed! ");
        } else {
            stLimit.rlim_cur = 0;
            if (setrlimit(RLIMIT_CORE, &stLimit) != 0)
                AGENT_LOG(ERR, "setrlimit failed! ");
            AGENT_LOG(TRACE, "rlimit CORE dump current is:%d, max is:%d",
                      static_cast<int>(stLimit.rlim_cur), static_cast<int>(stLimit.rlim_max));
        }
    }

    // A failed visual id is only a warning; start-up continues.
    const uint32_t ulVisual = g_ConfMgr.GetVisualId();
    if (ulVisual != AG_RT_OK)
        AGENT_LOG(WARN, "get visual id failed[%u]", ulVisual);
    RouteSettings stRoute;
    stRoute.sWorkDir = g_ConfMgr.Paths().szBaseDir;
    // The lambda reads stCurConn each time it is called, so Route sees later changes, including
    // the address InitRoute stores.
    stRoute.fnCurConn = [] {
        return ConnAddr{g_ConfMgr.m_stTmpCnf.stCurConn.ulIp, g_ConfMgr.m_stTmpCnf.stCurConn.usPort};
    };
    Route().Configure(stRoute);
    // Every address source, ending with the saved request response in LoadReqConnIp, is loaded
    // before InitRoute chooses an address.
    Route().LoadConfConnIp();
    Route().LoadPriorityConfConnIp();
    Route().LoadPriorityConfOutConnIp();
    Route().LoadFixConfConnIp();
    LoadReqConnIp();

    if (!InitLocalAddr())
        return false;
    AGENT_LOG(TRACE, "WorkDir: %s, BaseDir:%s", stCnf.szWorkDir, g_ConfMgr.Paths().szBaseDir);
    const uint32_t ulAfter = InitAfterLoad();
    if (ulAfter != AG_RT_OK) {
        AGENT_LOG(ERR, "call InitAfterLoad fail. ulRet[%u]", ulAfter);
        return false;
    }
    // The three Unix listeners are registered before InitRoute adds the TCP client.
    InitFrameworkSockets();
    if (!InitRoute())
        return false;
    g_ConfMgr.LoadSampleConf();

    // The values are unsigned, so the int32 cast rejects 0 and anything above INT32_MAX. For
    // example, 0x80000000 reads as negative.
    if (static_cast<int32_t>(stCnf.ulMaxSessCnt) <= 0 ||
        static_cast<int32_t>(stCnf.ulSessTimeout) <= 0) {
        AGENT_LOG(ERR, "read max_service_count=%d,service_timeout=%d failed",
                  static_cast<int>(stCnf.ulMaxSessCnt), static_cast<int>(stCnf.ulSessTimeout));
        return false;
    }
    // The pool is sized for the service classes, registered before main.
    SEC::CServiceManager::Instance()->Init(static_cast<int>(stCnf.ulMaxSessCnt),
                                           static_cast<int>(stCnf.ulSessTimeout),
                                           static_cast<int>(stCnf.ulMaxCheckTimeoutCnt));
    if (!InitConnApi()) {
        AGENT_LOG(ERR, "Init api failed");
        return false;
    }
    const uint32_t ulDh = g_DhMgr.InitDhParam(stCnf.szParam_P, stCnf.szParam_G, stCnf.szConnPubKey);
    if (ulDh != AG_RT_OK) {
        AGENT_LOG(ERR, "call g_DhMgr.InitDhParam failed, ulRet = %u", ulDh);
        return false;
    }

    const tAgentHooks& stHooks = AgentHooks();
    stHooks.pfnInitOpLog();
    // The configuration gives buffer sizes in KiB: a value of 64 becomes 65536 bytes.
    SrvFrameworkSetBufSize(static_cast<int>(stCnf.ulSendBuffer * 1024),
                           static_cast<int>(stCnf.ulRecvBuffer * 1024),
                           static_cast<int>(stCnf.ulBufferCnt));
    stHooks.pfnInitDataCache(stCnf.ulDataCacheSize);
    // The status moves from PROC_STU_INIT to load-balancer selection, and the last-normal time
    // restarts from now.
    SetProcStatus(PROC_STU_LB_SELECTING);
    g_StatusMgr.ulLstNormalTime = g_ulSysTime;
    ReloadSpEnv();

    AGENT_LOG(WARN, "begin to init and set cgroup");
    // A cgroup failure is logged but does not stop start-up.
    if (!stHooks.pfnInitCgroup())
        AGENT_LOG(ERR, "fail to init cgroup manager");
    AGENT_LOG(WARN, "finish to set cgroup for the first time");

    stHooks.pfnStopAllPlugins();
    stHooks.pfnDecideRunMode(InstallPath(SA_RUN_MODE_FILE).c_str());
    // The watchdog starts last, after every earlier step has succeeded.
    RunWatchDog();
    return true;
}

bool CAgentBase::InitConfig() {
    // Defaults are set first. A missing file is then written out with them, while a present but
    // unloadable file ends start-up. The tmp configuration is loaded in both cases.
    g_ConfMgr.SetDefault();
    const char* pszCnf = g_ConfMgr.m_stCnf.szCnfFileName;
    if (access(pszCnf, F_OK) != 0) {
        g_ConfMgr.WriteFile();
    } else if (g_ConfMgr.LoadFromFile() != AG_RT_OK) {
        printf("load config file %s failed\n", pszCnf);
        return false;
    }
    g_ConfMgr.LoadTmpCnfFile();
    return true;
}

bool CAgentBase::InitLocalAddr() {
    // When the configured connection address is used, no local address lookup happens and
    // m_szLocalIp and m_aucMac are left as they are.
    if (UseConnConfAddr())
        return true;
    const uint32_t ulRet = GetLocalIpAndMac(m_szLocalIp, sizeof(m_szLocalIp), m_aucMac);
    if (ulRet != AG_RT_OK) {
        AGENT_LOG(ERR, "GetLocalIpAndMac fail. ulRet[%u]", ulRet);
        return false;
    }
    return true;
}

uint32_t CAgentBase::InitAfterLoad() {
    const char* pszDir = g_ConfMgr.Paths().szTmpDir;
    struct stat stSt;
    // An existing directory needs no mkdir. EEXIST from mkdir also counts as success when the
    // entry appeared between the stat and the mkdir.
    if (stat(pszDir, &stSt) == 0 && S_ISDIR(stSt.st_mode))
        return AG_RT_OK;
    if (mkdir(pszDir, 0700) != 0 && errno != EEXIST) {
        AGENT_LOG(ERR, "IsExistElseMkDir fail. ulRet[%u], dir:%s", AG_RT_CREATE_DIR_ERR, pszDir);
        return AG_RT_CREATE_DIR_ERR;
    }
    return AG_RT_OK;
}

bool CAgentBase::InitFrameworkSockets() {
    const tAgentCnf& stCnf = g_ConfMgr.m_stCnf;
    // Registration failures go through AGENT_ASSERT, so this function always returns true. The old
    // socket uses OLD_HEAD_LEN and the other two use V5_HEAD_LEN.
    AGENT_ASSERT(SetUserInfoLen(1));
    AGENT_ASSERT(AddUnixListen(stCnf.szOldUSocketFile, S_UNIX_LSN_OLD_TULIP, OLD_HEAD_LEN));
    AGENT_ASSERT(AddUnixListen(stCnf.szUSocketFilePlugIn, S_UNIX_LSN_PLUGIN, V5_HEAD_LEN));
    AGENT_ASSERT(AddUnixListen(stCnf.szUSocketFileNotPlugIn, S_UNIX_LSN_NOT_PLUGIN, V5_HEAD_LEN));
    SetMaxAcceptNum(MAX_ACCEPT);
    return true;
}

bool CAgentBase::InitRoute() {
    Route().GenNewCLBConnRoute(false);
    uint32_t ulIp = 0;
    uint16_t usPort = 0;
    const uint32_t ulRet =
        Route().TotalAddrCount() == 0 ? AG_RT_NO_CONN_IP : Route().ChoiceOneConnIp(ulIp, usPort);
    // No address at all, or none that accepts a connection: nothing to start
    // with; the scheduler starts the agent again later.
    if (ulRet == AG_RT_NO_CONN_IP) {
        AGENT_LOG(ERR, "no conn ip available. exit and wait for crontable to pull up.");
        return false;
    }
    if (ulRet != AG_RT_OK) {
        AGENT_LOG(ERR, "call g_ConfMgr.ChoiceOneConnIp failed, ulRet = %u", ulRet);
        return false;
    }
    const IpText stIp = IpText4(ulIp);
    AGENT_ASSERT(AddTcpClient(stIp.sz, usPort, S_TCP_CLT_CONN, V5_HEAD_LEN));
    // The chosen address is stored as the current connection, which the fnCurConn lambda from
    // InitServer returns.
    g_ConfMgr.m_stTmpCnf.stCurConn = tCurConn{ulIp, usPort};
    AGENT_LOG(INFO, "proc start, conn ip:%s, port: %u", stIp.sz, usPort);
    return true;
}

bool CAgentBase::IsAlreadyRunning() {
    const std::string sPidFile = std::string(g_ConfMgr.Paths().szBaseDir) + kPidFileName;
    // Close-on-exec: plugins and the watchdog must not inherit the lock.
    const int iFd = open(sPidFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (iFd < 0) {
        AGENT_LOG(ERR, "%s open fail.", sPidFile.c_str());
        return false;
    }
    // The zeroed l_start and l_len make the lock cover the whole file, however long it becomes.
    struct flock stLock = {};
    stLock.l_type = F_WRLCK;
    stLock.l_whence = SEEK_SET;
    // F_SETLK does not wait. EAGAIN or EACCES means another process holds the lock, so the agent
    // is already running. Any other error, or a failed open, returns false, and start-up goes on
    // without the lock.
    if (fcntl(iFd, F_SETLK, &stLock) != 0) {
        const int iErr = errno;
        close(iFd);
        if (iErr == EAGAIN || iErr == EACCES)
            return true;
        AGENT_LOG(ERR, "fcntl fail: %s", strerror(iErr));
        return false;
    }
    char szPid[24];
    const int iLen = snprintf(szPid, sizeof(szPid), "%d", static_cast<int>(getpid()));
    // The file is truncated first so a longer old pid leaves no tail. The pid is written with its
    // NUL terminator: pid 4242 writes 5 bytes.
    if (ftruncate(iFd, 0) != 0 || write(iFd, szPid, static_cast<size_t>(iLen) + 1) != iLen + 1)
        AGENT_LOG(ERR, "write pid file %s fail: %s", sPidFile.c_str(), strerror(errno));
    // The descriptor stays open in m_iPidFd so the lock lasts as long as the process.
    m_iPidFd = iFd;
    return false;
}

void CAgentBase::InitBaseInfo() {
    // A new start follows the host's clock until a heartbeat gives a base.
    LoopClockClearServerBase();
    // Adding the time to the pid gives different seeds to agents started at different times, even
    // if they reuse a pid.
    srand(static_cast<unsigned>(getpid()) + static_cast<unsigned>(g_ullSysTime64));
    g_StatusMgr.ulAgentPid = static_cast<uint32_t>(getpid());
    SetProcStatus(PROC_STU_INIT);
    g_StatusMgr.ulLstNormalTime = g_ulSysTime;
    // The start, first-start and last-normal times all begin at the same now.
    g_StatusMgr.ulStartTime = g_ulSysTime;
    g_StatusMgr.ulFirstStartTime = g_ulSysTime;
    g_StatusMgr.bSyncDirectSend = false;

    struct utsname stUname;
    if (uname(&stUname) != 0) {
        AGENT_LOG(ERR, "fail to call uname(&stUname), errno=%d", errno);
        // If uname fails, szOsRelease and sOSInfo keep whatever they held before.
        return;
    }
    CopyText(g_StatusMgr.szOsRelease, sizeof(g_StatusMgr.szOsRelease), stUname.release);
    // "x86_64 5.4.119-19" from release "5.4.119-19-0009": cut before the
    // second '-', at most 32 characters; the whole text at most 63.
    char szRelease[33];
    CopyText(szRelease, sizeof(szRelease), stUname.release);
    // The cut happens only at a second '-'; a release with one dash keeps its whole text. The
    // search runs on the copy already cut to 32 characters, so a dash beyond that is never seen.
    char* pszDash = strchr(szRelease, '-');
    if (pszDash != nullptr && (pszDash = strchr(pszDash + 1, '-')) != nullptr)
        *pszDash = '\0';
    std::string sInfo = std::string(stUname.machine) + " " + szRelease;
    CopyText(g_StatusMgr.sOSInfo, sizeof(g_StatusMgr.sOSInfo), sInfo.c_str());
    AGENT_LOG(INFO, "get sOSInfo:%s, stUname.release:%s", g_StatusMgr.sOSInfo, stUname.release);
}

void CAgentBase::LoadReqConnIp() {
    uint8_t aucFile[CONN_LIST_FILE_SIZE];
    static_assert(sizeof(aucFile) == REQ_CONN_SET_SIZE, "request_conn_set.cnf record");
    // The file must be exactly one record long. A missing or wrong-size file leaves the routes as
    // InitServer loaded them.
    if (!LoadDataFromDisk(g_ConfMgr.Paths().szRequestConnSetFile, aucFile, sizeof(aucFile)))
        return;
    ConnListRsp stRsp;
    DecodeConnList(aucFile, stRsp);
    AGENT_LOG(WARN, "LoadReqConnIp. master: [%s:%u], bak_cnt[%u], set_cnt[%u]",
              IpText4(stRsp.stMaster.ulIp).sz, stRsp.stMaster.usPort, stRsp.ucBakConnCnt,
              stRsp.ucSetConnCnt);
    Route().OnReceiveGetConnIPRsp(stRsp, true);
}

bool CAgentBase::LoadDataFromDisk(const char* pszPath, void* pBuf, size_t ulSize) {
    struct stat stSt;
    if (stat(pszPath, &stSt) != 0) {
        AGENT_LOG(ERR, "file:%s may be not exist. err:(%d)%s", pszPath, errno, strerror(errno));
        return false;
    }
    // A file of the wrong size is deleted so later starts do not try it again. A short read only
    // fails and keeps the file.
    if (static_cast<size_t>(stSt.st_size) != ulSize) {
        AGENT_LOG(ERR, "file size[%u] != load size[%d], remove it.",
                  static_cast<uint32_t>(stSt.st_size), static_cast<int>(ulSize));
        unlink(pszPath);
        return false;
    }
    const int iFd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (iFd < 0) {
        AGENT_LOG(ERR, "open file fail: %s", pszPath);
        return false;
    }
    const ssize_t lRead = read(iFd, pBuf, ulSize);
    close(iFd);
    if (lRead != static_cast<ssize_t>(ulSize)) {
        AGENT_LOG(ERR, "read size[%d] != load size[%d]", static_cast<int>(lRead),
                  static_cast<int>(ulSize));
        return false;
    }
    return true;
}
