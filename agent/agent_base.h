// CAgentBase: the agent's main object, the application object of the shell.
// It starts the agent in its fixed order (agent_start.cpp), keeps the process
// state and runs every periodic duty from the loop (agent_loop.cpp,
// agent_duties.cpp), frames and dispatches packages (agent_dispatch.cpp),
// follows the server link (agent_conn_events.cpp) and exits in order
// (agent_exit.cpp); the process state, intervals and paths all of these share
// are in agent_base.cpp. Modules above it plug in through agent_hooks.h and
// the service classes they register for their slots (base/service_slots.h).
// Everything runs on the loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "base/socket_names.h"
#include "agent/route/conn_route.h"
#include "base/service_slots.h"
#include "agent_framework/appframe/svr_app.h"

namespace SEC {
class CApi;
class CServiceFactory;
}  // namespace SEC

// Exit reasons saved with the temporary configuration.
enum : uint32_t {
    EXIT_RSN_TASK_RESTART = 1,  // a task upgraded or restarted the agent
    EXIT_RSN_ABNORMAL_STATE = 2,
    EXIT_RSN_USOCK_FILE_MISS = 3,
};

class CAgentBase : public CSvrApp {
public:
    static constexpr int V5_HEAD_LEN = 74;
    static constexpr int OLD_HEAD_LEN = 32;
    static constexpr int MAX_ACCEPT = 64;
    static constexpr uint32_t AGENT_VERSION = 50809;
    static constexpr uint32_t ABNORMAL_STATE_LIMIT = 3600;  // seconds
    static constexpr int SYNC_SEND_TIMEOUT = 20;            // seconds
    static constexpr size_t REQ_CONN_SET_SIZE = 5212;       // request_conn_set.cnf

    CAgentBase();
    ~CAgentBase() override;

    // ---- shell slots ----
    bool InitServer() override;
    int HandleAccept(tSocketContext* pstCtx, char* pUserInfo, int iAddrName) override;
    int HandlePkgHead(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pBuf,
                      int iBytesRecved, int* piPkgLen) override;
    int HandlePkg(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                  int iPkgLen) override;
    int HandleUdpPkg(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                     int iLen) override;
    int HandleCloseConn(tSocketContext* pstCtx, char* pUserInfo, int iAddrName,
                        const char* pszErrInfo) override;
    int HandleLoop() override;
    int HandleExit() override;
    int HandleConnect(tSocketContext* pstCtx, char* pUserInfo, int iAddrName) override;
    int HandleConnectError(int iAddrName) override;

    // ---- seams for the modules above ----
    static CAgentBase* Instance();
    // The connection route (addresses of the connection servers).
    static CConnRoute& Route();
    // The heartbeat's server time and the monotonic time (seconds and
    // milliseconds of the loop clock) it belongs to: from now on the agent
    // clock follows the server.
    void SetServerClockBase(uint32_t ulServerSec, uint32_t ulMonoSec, uint64_t ullMonoMs);
    // Moves the process state, logging the transition; the state time is set
    // to now when the state changes.
    void SetProcStatus(uint32_t ulNewStatus);
    // Base directory instead of the executable's (tests, tools).
    void SetBaseDir(const char* pszDir) { m_sBaseDirOverride = pszDir; }
    // The local IP text and MAC reported to the server.
    const char* LocalIp() const { return m_szLocalIp; }
    const uint8_t* LocalMac() const { return m_aucMac; }

protected:
    // A periodic duty's last run; the first check only starts the interval.
    struct tInterval {
        bool bStarted = false;
        uint32_t ulLast = 0;
    };
    // True (and restarts the interval) when at least ulSecs have passed since
    // the last run, in either direction of the clock.
    static bool IsDue(tInterval& stIv, uint32_t ulSecs);
    // |a - b| of two clock readings, either way round.
    static uint32_t AbsDiff(int64_t llA, int64_t llB);
    // An installation path rebased onto the agent's base directory; "" when
    // it has no place there.
    std::string InstallPath(const char* pszInstallPath) const;

    // ---- start-up ----
    bool IsAlreadyRunning();
    void InitBaseInfo();
    bool InitConfig();
    bool InitLocalAddr();
    uint32_t InitAfterLoad();
    bool InitRoute();
    bool InitFrameworkSockets();
    void LoadReqConnIp();
    static bool LoadDataFromDisk(const char* pszPath, void* pBuf, size_t ulSize);
    void InstallNetEnv();

    // ---- the loop and its duties ----
    void UpdateSysTime();
    void CheckProcStatus();
    void ScheduleHeartBeat();
    void CheckHbAction();
    void CheckGConfAction();
    void RunNormalDuties();
    void CheckLocalIpAndMac();
    bool GetIpAndMac(int iSockFd);
    bool ReadConnConf();
    // The protected configuration's address as the local one, when readable.
    bool UseConnConfAddr();
    void CheckListenFile();
    void CheckUnixSocket();
    void CheckDirMode();
    void CleanTmpFile();
    void RunWatchDog();
    void ReloadSpEnv();
    void CheckBindCoreConfig();
    bool LoadBindCore();
    bool IsWatchDogSafe(int iFd, const char* pszPath) const;
    void InstallConnHooks();

    // ---- packages ----
    SEC::CServiceFactory* ParseServiceType(int iAddrName, const char* pPkg, int iPkgLen,
                                           bool* pbPluginData);
    int HandleTcpReqPkg(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                        int iPkgLen);
    int HandleReqPkg(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                     int iPkgLen);
    int StartService(int iSocket, int iAddrName, const struct sockaddr_in* pstPeer, char* pPkg,
                     int iPkgLen);
    int HandleTcpOuterPkg(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                          int iPkgLen);
    int HandleOuterPkg(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                       int iPkgLen);
    int WakeWaitingService(SEC::CApi* pApi, const char* pPkg, int iPkgLen, bool bLogParse);
    int HandleV5Pkg(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                    int iPkgLen);
    bool IsAcceptedFromServer(const char* pPkg, int iPkgLen) const;
    void ForwardToServer(const char* pPkg, int iPkgLen);

    // ---- server link and local connections ----
    void ChooseNextConnAddr(bool bOnClose);
    static void ForgetPlugInSocket(int iFd);

    std::string m_sBaseDirOverride;
    bool m_bFirstConnect = true;
    bool m_bNewLink = false;  // set by HandleConnect, consumed by CheckProcStatus
    char m_szLocalIp[16] = {};
    uint8_t m_aucMac[6] = {};
    char m_szConnConfIp[16] = {};  // the protected configuration's address
    uint8_t m_aucConnConfMac[6] = {};
    std::map<int, int64_t> m_mapSockMtime;  // iAddrName -> socket file mtime
    int m_iPidFd = -1;

    // The agent clock follows a server time base.
    bool m_bClockBase = false;
    bool m_bClockStarted = false;

    // Periodic duties.
    tInterval m_stClockLogIv, m_stSmartNicIv, m_stGetCnfIv, m_stLocalAddrIv, m_stListenFileIv,
        m_stUnixSockIv, m_stDirModeIv, m_stSpEnvIv, m_stBindCoreIv;
    bool m_bGetCnfSent = false;  // internal message 2 of this LB_OK period
    bool m_bLbRefreshInit = false;
    uint32_t m_ulLbRefreshLast = 0;
    uint32_t m_ulLbRefreshRand = 0;
    bool m_bFirstNormalHbSent = false;
    bool m_bHbInit = false;
    uint32_t m_ulHbLast = 0;
    bool m_bGConfInit = false;
    uint32_t m_ulGConfBase = 0;
    uint32_t m_ulGConfRand = 0;
    uint32_t m_ulLastCleanTmp = 0;
};
