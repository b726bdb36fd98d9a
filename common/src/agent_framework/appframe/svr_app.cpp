/*
 * Wraps a server framework in one global application object. The object collects listen, UDP and
 * client socket definitions; Run then optionally daemonises, installs the SIGTERM handler, loads
 * config and log, calls InitServer and enters the framework loop. Framework callbacks reach the
 * object's virtual handlers through templated trampolines. SIGTERM only stamps an exit time, which
 * the loop callback then acts on, and a SIGALRM interval timer throttles CPU use.
 */
#include "agent_framework/appframe/svr_app.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "agent_framework/appframe/agent_log.h"
#include "agent_framework/appframe/config.h"
#include "cpu_throttle.h"
#include "agent_framework/appframe/log_init.h"

// The single live instance: the constructor sets it, and the destructor clears it only if it still
// points at this object.
CSvrApp* CSvrApp::s_pInstance = nullptr;

namespace {

// Framework callback → virtual handler of the global object. Without an
// object it does nothing and returns 0; otherwise PreHandle runs first
// (except for the close handler).
template <bool bPreHandle, typename TMethod, TMethod pMethod>
struct Trampoline;

// The partial specialisation splits a member pointer into its argument types, so Call has the
// plain signature that a callback slot takes.
template <bool bPreHandle, typename... TArgs, int (CSvrApp::*pMethod)(TArgs...)>
struct Trampoline<bPreHandle, int (CSvrApp::*)(TArgs...), pMethod> {
    static int Call(TArgs... args) {
        CSvrApp* pApp = CSvrApp::GetInstance();
        if (pApp == nullptr)
            return 0;
        if (bPreHandle)
            pApp->PreHandle();
        return (pApp->*pMethod)(args...);
    }
};

// Expands to the address of the trampoline's Call for the named member; SHELL_TRAMPOLINE(true,
// HandlePkg) gives a function that runs PreHandle and then HandlePkg.
#define SHELL_TRAMPOLINE(PRE, METHOD) \
    &Trampoline<PRE, decltype(&CSvrApp::METHOD), &CSvrApp::METHOD>::Call

}  // namespace

CSvrApp::CSvrApp() {
    AGENT_ASSERT(!s_pInstance);
    s_pInstance = this;
}

CSvrApp::~CSvrApp() {
    if (s_pInstance == this)
        s_pInstance = nullptr;
}

// ---- registration ----

bool CSvrApp::AddDefine(tDefineList& stList, const char* pszAddr, uint16_t usPort, int iAddrName,
                        int iPkgHeadLen, bool bUnix) {
    // Fails once MAX_SOCKET_DEFINES entries are held; the count grows only after an entry is
    // filled.
    if (stList.iNum >= MAX_SOCKET_DEFINES)
        return false;
    // A cut path would name another file: refuse what does not fit whole.
    if (pszAddr == nullptr || strlen(pszAddr) >= sizeof(stList.astDef[0].szAddr))
        return false;
    tSocketDefine& stDef = stList.astDef[stList.iNum];
    // Zeroing first leaves every field not set below at 0, and strcpy fits because the length was
    // checked above.
    memset(&stDef, 0, sizeof(stDef));
    strcpy(stDef.szAddr, pszAddr);
    stDef.usPort = usPort;
    stDef.iAddrName = iAddrName;
    stDef.iPkgHeadLen = iPkgHeadLen;
    stDef.bUnixSocket = bUnix ? 1 : 0;
    stList.iNum++;
    return true;
}

bool CSvrApp::AddTcpListen(const char* pszIp, uint16_t usPort, int iAddrName, int iPkgHeadLen) {
    return AddDefine(m_stListen, pszIp, usPort, iAddrName, iPkgHeadLen, false);
}

bool CSvrApp::AddUnixListen(const char* pszPath, int iAddrName, int iPkgHeadLen) {
    return AddDefine(m_stListen, pszPath, 0, iAddrName, iPkgHeadLen, true);
}

bool CSvrApp::AddUdp(const char* pszIp, uint16_t usPort, int iAddrName) {
    return AddDefine(m_stUdp, pszIp, usPort, iAddrName, 0, false);
}

bool CSvrApp::AddUnixUdp(const char* pszPath, int iAddrName) {
    return AddDefine(m_stUdp, pszPath, 0, iAddrName, 0, true);
}

bool CSvrApp::AddTcpClient(const char* pszIp, uint16_t usPort, int iAddrName, int iPkgHeadLen) {
    return AddDefine(m_stClient, pszIp, usPort, iAddrName, iPkgHeadLen, false);
}

bool CSvrApp::AddUnixClient(const char* pszPath, int iAddrName, int iPkgHeadLen) {
    return AddDefine(m_stClient, pszPath, 0, iAddrName, iPkgHeadLen, true);
}

bool CSvrApp::SetUserInfoLen(int iLen) {
    m_iUserInfoLen = iLen;
    return true;
}

// ---- logging ----

bool CSvrApp::InitLog(uint32_t uiLevel, int iMaxFileSize, int iMaxFileCount, const char* pszPath) {
    // OnInitLog receives the path before the log starts; a null path is passed as an empty string.
    OnInitLog(pszPath != nullptr ? pszPath : "");
    return SEC::InitAppLog(uiLevel, iMaxFileSize, iMaxFileCount, pszPath, &m_stFwLog);
}

bool CSvrApp::InitLog() {
    if (m_pConfig == nullptr)
        return false;
    OnInitLog(m_pConfig->GetVal("LOG", "path"));
    return SEC::InitAppLogFromConfig(*m_pConfig, &m_stFwLog);
}

// ---- start-up ----

void CSvrApp::DaemonInit() {
    for (int iSig :
         {SIGALRM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGTTOU, SIGTTIN, SIGCHLD, SIGTERM}) {
        // The signals are ignored before the fork, so neither process reacts to them during the
        // switch; Run sets a SIGTERM handler again afterwards.
        signal(iSig, SIG_IGN);
    }
    pid_t iPid = fork();
    // The parent exits, so the child carries on and, not being a group leader, can call setsid.
    if (iPid > 0)
        exit(0);
    if (iPid < 0)
        AGENT_LOG(ERR, "fork fail: %s", strerror(errno));
    if (setsid() < 0)
        exit(1);
    // Descriptors 3 to 255 are closed; 0, 1 and 2 stay open.
    for (int iFd = 3; iFd < 256; iFd++) close(iFd);
    if (chdir("/") != 0)
        AGENT_LOG(ERR, "chdir fail: %s", strerror(errno));
    umask(0);
}

bool CSvrApp::Run(const char* pszConfigPath, bool bDaemon, bool bLoadConf) {
    // The start directory is kept so that relative paths keep their meaning after DaemonInit
    // changes to the root.
    char acCwd[256];
    const char* szPathBuf = getcwd(acCwd, sizeof(acCwd));

    AGENT_ASSERT(szPathBuf);
    if (bDaemon)
        DaemonInit();
    if (signal(SIGTERM, s_HandleTerm) == SIG_ERR)
        AGENT_LOG(ERR, "signal fail");
    if (szPathBuf != nullptr && chdir(szPathBuf) != 0) {
        AGENT_LOG(ERR, "chdir fail: %s", strerror(errno));
    }
    if (bLoadConf) {
        m_pConfig = std::make_unique<SEC::CConfig>();
        // A missing path, a failed load or a failed log start each end Run with false before
        // InitServer is reached.
        if (pszConfigPath == nullptr || !m_pConfig->LoadFile(pszConfigPath, 100) || !InitLog()) {
            AGENT_LOG(ERR, "InitLogModule failed! ");
            return false;
        }
    }
    if (!InitServer()) {
        AGENT_LOG(ERR, "InitServer failed!");
        return false;
    }
    m_ullTotalSleepUs = 0;
    return EnterLoop();
}

tSrvFwCallbacks CSvrApp::MakeCallbacks() {
    tSrvFwCallbacks stCb;
    stCb.pfnHandlePkgHead = SHELL_TRAMPOLINE(true, HandlePkgHead);
    stCb.pfnHandlePkg = SHELL_TRAMPOLINE(true, HandlePkg);
    stCb.pfnHandleAccept = SHELL_TRAMPOLINE(true, HandleAccept);
    stCb.pfnHandleConnect = SHELL_TRAMPOLINE(true, HandleConnect);
    stCb.pfnHandleConnectError = SHELL_TRAMPOLINE(true, HandleConnectError);
    stCb.pfnHandleLoop = s_HandleLoop;
    stCb.pfnHandleUdpPkg = SHELL_TRAMPOLINE(true, HandleUdpPkg);
    stCb.pfnHandleCloseConn = SHELL_TRAMPOLINE(false, HandleCloseConn);
    return stCb;
}

bool CSvrApp::InitFramework() {
    tSrvFwCallbacks stCb = MakeCallbacks();

    // With no listener, the accept limit is replaced by NO_LISTENER_MAX_ACCEPT before it is passed
    // to the framework.
    if (m_stListen.iNum == 0)
        m_iMaxAcceptSocketNum = NO_LISTENER_MAX_ACCEPT;
    if (SrvFrameworkInit(nullptr, 0, m_iUserInfoLen, &m_stFwLog, 0, m_stListen.iNum,
                         m_stListen.astDef, m_iMaxAcceptSocketNum, m_stUdp.iNum, m_stUdp.astDef,
                         m_stClient.iNum, m_stClient.astDef, &stCb) != 0) {
        AGENT_LOG(ERR, "%s", "SrvFrameworkInit failed!");
        return false;
    }
    return true;
}

bool CSvrApp::EnterLoop() {
    if (!InitFramework())
        return false;
    AGENT_LOG(INFO, "server start success, waiting for request");
    return SrvFrameworkLoop() == 0;
}

// ---- the loop and the exit ----

int CSvrApp::s_HandleLoop() {
    CSvrApp* pApp = s_pInstance;

    if (pApp == nullptr)
        return 0;
    pApp->PreHandle();
    // A nonzero exit stamp means SIGTERM arrived. The process exits only once HandleExit returns
    // 0; otherwise the loop goes on and HandleExit is asked again on the next pass.
    if (pApp->m_lTermSec > 0 && pApp->HandleExit() == 0) {
        SrvFrameworkFlushDeferred();  // the last operation logs queued by HandleExit
        AGENT_LOG(ERR, "server term exit now");
        exit(0);
    }
    return pApp->HandleLoop();
}

void CSvrApp::RequestExit() {
    struct timespec stNow;
    clock_gettime(CLOCK_REALTIME, &stNow);  // async-signal-safe, unlike gettimeofday
    // Microseconds are stored before seconds, since the loop reads the seconds field as the sign
    // that an exit was asked for.
    m_lTermUsec = stNow.tv_nsec / 1000;
    m_lTermSec = stNow.tv_sec;
}

void CSvrApp::s_HandleTerm(int iSig) {
    if (iSig != SIGTERM)
        return;
    if (s_pInstance != nullptr) {
        s_pInstance->RequestExit();
    } else {
        AGENT_LOG(ERR, "sig term exit");
    }
}

// ---- interval timer and CPU throttle ----

bool CSvrApp::RigestTimer(uint32_t uiMs) {
    struct itimerval stVal;
    struct sigaction stAct;

    if (uiMs == 0)
        return false;
    // Splits the period, so 1500 ms becomes 1 s and 500000 us; the interval equals the first
    // expiry, so the timer repeats.
    stVal.it_value.tv_sec = uiMs / 1000;
    stVal.it_value.tv_usec = (uiMs % 1000) * 1000;
    stVal.it_interval = stVal.it_value;
    if (setitimer(ITIMER_REAL, &stVal, nullptr) != 0) {
        AGENT_LOG(ERR, "init itimer error [%s]", strerror(errno));
        return false;
    }
    memset(&stAct, 0, sizeof(stAct));
    if (sigemptyset(&stAct.sa_mask) != 0) {
        AGENT_LOG(ERR, "sigemptyset error [%s]", strerror(errno));
        return false;
    }
    stAct.sa_handler = s_HandleTimer;
    // SA_RESTART makes system calls cut short by the alarm resume instead of failing with EINTR.
    stAct.sa_flags = SA_RESTART;
    if (sigaction(SIGALRM, &stAct, nullptr) != 0) {
        AGENT_LOG(ERR, "sigaction error [%s]", strerror(errno));
        return false;
    }
    return true;
}

void CSvrApp::ArmThrottleTimer(uint32_t uiTimerIntervalMs, int iMode) {
    if (!RigestTimer(uiTimerIntervalMs)) {
        AGENT_LOG(ERR, "register timer signal failed, timer_interval: %u", uiTimerIntervalMs);
    }
    // Mode 1 selects the throttle step in HandleTimer, and any other value selects the fixed idle
    // sleep.
    m_iThrottleMode = iMode;
}

void CSvrApp::SetCpuLimit(uint32_t uiCpuPercent, uint32_t uiTimerIntervalMs,
                          uint32_t uiMaxOverCount) {
    CpuThrottleInit(ProcessCpuThrottle(), uiTimerIntervalMs, uiCpuPercent, uiMaxOverCount);
    ArmThrottleTimer(uiTimerIntervalMs, 1);
}

void CSvrApp::SetCpuLimit2(uint32_t uiCpuPercent, uint32_t uiTimerIntervalMs) {
    // Capped at 100 so that the idle share computed in HandleTimer cannot go negative.
    m_uiCpuPercent = uiCpuPercent > 100 ? 100 : uiCpuPercent;
    m_uiTimerIntervalMs = uiTimerIntervalMs;
    ArmThrottleTimer(uiTimerIntervalMs, 2);
}

void CSvrApp::s_HandleTimer(int iSig) {
    if (iSig != SIGALRM)
        return;
    if (s_pInstance != nullptr) {
        s_pInstance->HandleTimer();
    } else {
        AGENT_LOG(ERR, "sig timer exit");
    }
}

int CSvrApp::HandleTimer() {
    uint64_t ullUs;

    // Mode 1 lets the throttle decide the sleep. Otherwise the sleep is the period less the CPU
    // share: 100 ms at 30 percent gives 100000 - 30000 = 70000 us.
    if (m_iThrottleMode == 1) {
        ullUs = CpuThrottleStep(ProcessCpuThrottle());
    } else {
        // The idle share of one period.
        ullUs = static_cast<uint64_t>(m_uiTimerIntervalMs) * 1000u -
                static_cast<uint64_t>(m_uiTimerIntervalMs) * m_uiCpuPercent * 10u;
        ThrottleSleepUs(ullUs);
    }
    // Both modes add their sleep to the total that Run reset.
    m_ullTotalSleepUs += ullUs;
    return 0;
}
