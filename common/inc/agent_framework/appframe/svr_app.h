// The application shell: the one global application object of a server
// process. It daemonises, handles SIGTERM with an orderly exit on the next
// loop iteration, registers the sockets the socket framework is to open, and
// turns the framework's C callbacks into virtual operations. A server derives
// from it, overrides InitServer and the handlers, and calls Run from main.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "socket_framework/srv_framework.h"
#include "socket_framework/srvfw_log.h"

namespace SEC {
class CConfig;
}

class CSvrApp {
public:
    static constexpr int MAX_SOCKET_DEFINES = 1000;
    static constexpr int DEFAULT_MAX_ACCEPT = 64;
    // Accepted connections allowed when no listener is registered.
    static constexpr int NO_LISTENER_MAX_ACCEPT = 10;

    // Records the object in s_pInstance (a second instance is an ASSERT and
    // replaces the first).
    CSvrApp();
    virtual ~CSvrApp();
    CSvrApp(const CSvrApp&) = delete;
    CSvrApp& operator=(const CSvrApp&) = delete;

    static CSvrApp* GetInstance() { return s_pInstance; }

    // The start-up sequence: daemonise when bDaemon, SIGTERM handler, the
    // shell's own configuration and log when bLoadConf, InitServer, then the
    // loop. In normal operation it never returns; false on a start-up failure.
    bool Run(const char* pszConfigPath, bool bDaemon, bool bLoadConf);

    // Starts an orderly exit, exactly as SIGTERM does: from the next loop
    // iteration on HandleExit runs before HandleLoop until it returns 0.
    void RequestExit();
    bool IsExiting() const { return m_lTermSec > 0; }

    // Socket registration. Each returns false when its array is full or the
    // address does not fit whole in tSocketDefine::szAddr (63 characters).
    bool AddTcpListen(const char* pszIp, uint16_t usPort, int iAddrName, int iPkgHeadLen);
    bool AddUnixListen(const char* pszPath, int iAddrName, int iPkgHeadLen);
    bool AddUdp(const char* pszIp, uint16_t usPort, int iAddrName);
    bool AddUnixUdp(const char* pszPath, int iAddrName);
    bool AddTcpClient(const char* pszIp, uint16_t usPort, int iAddrName, int iPkgHeadLen);
    bool AddUnixClient(const char* pszPath, int iAddrName, int iPkgHeadLen);
    bool SetUserInfoLen(int iLen);
    void SetMaxAcceptNum(int iNum) { m_iMaxAcceptSocketNum = iNum; }

    // The fixed duty-cycle throttle: sleep the idle share of every period.
    void SetCpuLimit2(uint32_t uiCpuPercent, uint32_t uiTimerIntervalMs);
    // Starts the real-time interval timer (SIGALRM → HandleTimer). 0 → false.
    bool RigestTimer(uint32_t uiMs);

    LogFile* GetFwLog() { return &m_stFwLog; }

    // ---- virtual operations, in slot order after the destructor ----
    // Arms the adaptive throttle on the interval timer.
    virtual void SetCpuLimit(uint32_t uiCpuPercent, uint32_t uiTimerIntervalMs,
                             uint32_t uiMaxOverCount);
    // Microseconds the throttle has slept since InitServer succeeded.
    virtual uint64_t GetSleepTime() { return m_ullTotalSleepUs; }
    // File log at pszPath plus the framework log at pszPath + "_srvframework".
    virtual bool InitLog(uint32_t uiLevel, int iMaxFileSize, int iMaxFileCount,
                         const char* pszPath);
    // The same from the LOG block of the shell's own configuration file.
    virtual bool InitLog();
    virtual void OnInitLog(const std::string& sPath) {}
    virtual void OnReserved(void* pReserved) {}
    virtual bool InitServer() { return false; }
    virtual bool EnterLoop();
    virtual int HandleAccept(tSocketContext* pstCtx, char* pUserInfo, int iAddrName) { return 0; }
    virtual int HandlePkgHead(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pBuf,
                              int iBytesRecved, int* piPkgLen) {
        return 0;
    }
    virtual int HandlePkg(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                          int iPkgLen) {
        return 0;
    }
    virtual int HandleUdpPkg(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                             int iLen) {
        return 0;
    }
    virtual int HandleCloseConn(tSocketContext* pstCtx, char* pUserInfo, int iAddrName,
                                const char* pszErrInfo) {
        return 0;
    }
    virtual int HandleLoop() { return 0; }
    // 0 means "exit now"; anything else keeps the process running another
    // iteration.
    virtual int HandleExit() { return 0; }
    // One throttle step; called from the SIGALRM handler.
    virtual int HandleTimer();
    virtual int HandleConnect(tSocketContext* pstCtx, char* pUserInfo, int iAddrName) { return 0; }
    virtual int HandleConnectError(int iAddrName) { return 0; }
    virtual void PreHandle() {}

protected:
    // Hands the registered sockets and the callbacks to the socket framework
    // (SrvFrameworkInit) without entering the loop; EnterLoop starts with it.
    // A test that drives the loop itself (SrvFrameworkStart, LoopOnce)
    // overrides EnterLoop with it.
    bool InitFramework();
    // Called once per loop iteration by the framework.
    static int s_HandleLoop();

private:
    struct tDefineList {
        tSocketDefine astDef[MAX_SOCKET_DEFINES];
        int iNum = 0;
    };

    static bool AddDefine(tDefineList& stList, const char* pszAddr, uint16_t usPort, int iAddrName,
                          int iPkgHeadLen, bool bUnix);
    static void DaemonInit();
    void ArmThrottleTimer(uint32_t uiTimerIntervalMs, int iMode);
    static void s_HandleTerm(int iSig);
    static void s_HandleTimer(int iSig);
    static tSrvFwCallbacks MakeCallbacks();

    static CSvrApp* s_pInstance;

    int m_iUserInfoLen = 0;
    tDefineList m_stListen;
    int m_iMaxAcceptSocketNum = DEFAULT_MAX_ACCEPT;
    tDefineList m_stUdp;
    tDefineList m_stClient;
    LogFile m_stFwLog = {};
    // Termination time, written by the SIGTERM handler and read once per loop
    // iteration; non-zero seconds mean "terminate".
    volatile long m_lTermSec = 0;
    volatile long m_lTermUsec = 0;
    uint32_t m_uiCpuPercent = 20;
    int m_iThrottleMode = 1;  // 1 adaptive, 2 fixed duty cycle
    uint32_t m_uiTimerIntervalMs = 100;
    uint64_t m_ullTotalSleepUs = 0;
    // The shell's own configuration file, loaded only when Run is asked to.
    std::unique_ptr<SEC::CConfig> m_pConfig;
};
