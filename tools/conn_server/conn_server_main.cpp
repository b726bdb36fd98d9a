// tulip-conn-server: a loopback connection server for tests, demos and fleet
// benchmarks. See conn_server.h and the README for the options.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "conn_common.h"
#include "conn_server.h"
#include "util/tulip_head.h"

namespace {

constexpr int kAddrName = 1;
volatile sig_atomic_t s_bStop = 0;
CConnServer* s_pServer = nullptr;

void OnSignal(int) {
    s_bStop = 1;
}

tConnState* State(char* pUserInfo) {
    return reinterpret_cast<tConnState*>(pUserInfo);
}

int HandlePkgHead(tSocketContext*, char*, int, char* pBuf, int iLen, int* piPkgLen) {
    uint32_t ulLen = 0;
    if (static_cast<uint8_t>(pBuf[0]) != TULIP_STX ||
        !TulipV5PkgLen(reinterpret_cast<uint8_t*>(pBuf), static_cast<uint32_t>(iLen), &ulLen) ||
        ulLen <= sizeof(tTulipHead) || ulLen > MAX_PKG_LEN)
        return -1;
    *piPkgLen = static_cast<int>(ulLen);
    return 0;
}

int HandlePkg(tSocketContext* pstCtx, char* pUser, int, char* pPkg, int iLen) {
    return s_pServer->OnPkg(pstCtx, State(pUser), reinterpret_cast<uint8_t*>(pPkg),
                            static_cast<uint32_t>(iLen));
}

int HandleAccept(tSocketContext* pstCtx, char* pUser, int) {
    return s_pServer->OnAccept(pstCtx, State(pUser));
}

int HandleClose(tSocketContext* pstCtx, char* pUser, int, const char* pszErr) {
    s_pServer->OnClose(pstCtx, State(pUser), pszErr);
    return 0;
}

int HandleLoop() {
    s_pServer->OnLoop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tServerOptions stOpt;
    std::string sErr;
    bool bHelp = false;
    if (!ParseServerOptions(argc, argv, &stOpt, &sErr, &bHelp)) {
        if (bHelp) {
            fputs(ServerUsage(), stdout);
            return 0;
        }
        fprintf(stderr, "tulip-conn-server: %s\n%s", sErr.c_str(), ServerUsage());
        return 2;
    }
    static CConnServer s_stServer;
    if (!s_stServer.Init(stOpt, &sErr)) {
        fprintf(stderr, "tulip-conn-server: %s\n", sErr.c_str());
        return 1;
    }
    s_pServer = &s_stServer;

    struct sigaction stAct {};
    stAct.sa_handler = OnSignal;
    sigaction(SIGINT, &stAct, nullptr);
    sigaction(SIGTERM, &stAct, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Output is flushed once per loop iteration, not per line.
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

    // The framework needs a descriptor per link plus a few of its own; a
    // limit that cannot be raised that far caps the links.
    const uint64_t ullFds = RaiseNoFileLimit(uint64_t{stOpt.ulMaxConns} + 64);
    const int iMaxConns = static_cast<int>(
        ullFds >= uint64_t{stOpt.ulMaxConns} + 64 ? stOpt.ulMaxConns : ullFds - 64);
    tSocketDefine stListen{};
    snprintf(stListen.szAddr, sizeof stListen.szAddr, "%s", IpText(stOpt.ulListenIp).c_str());
    stListen.usPort = stOpt.usPort;
    stListen.iAddrName = kAddrName;
    stListen.iPkgHeadLen = sizeof(tTulipHead);
    tSrvFwCallbacks stCb{};
    stCb.pfnHandlePkgHead = HandlePkgHead;
    stCb.pfnHandlePkg = HandlePkg;
    stCb.pfnHandleAccept = HandleAccept;
    stCb.pfnHandleCloseConn = HandleClose;
    stCb.pfnHandleLoop = HandleLoop;
    // Buffer pairs are taken by busy links only and given back when idle; the
    // pool is reserved address space, resident only where it is used.
    SrvFrameworkSetBufSize(MAX_PKG_LEN, MAX_PKG_LEN, iMaxConns < 4096 ? iMaxConns : 4096);
    SrvFrameworkSetWaitTime(20);
    if (SrvFrameworkInit(nullptr, 0, sizeof(tConnState), nullptr, 0, 1, &stListen, iMaxConns, 0,
                         nullptr, 0, nullptr, &stCb) != 0 ||
        SrvFrameworkStart() != 0) {
        fprintf(stderr, "tulip-conn-server: cannot listen on %s:%u\n", stListen.szAddr,
                stOpt.usPort);
        return 1;
    }
    printf("{\"event\":\"listening\",\"addr\":\"%s:%u\"}\n", stListen.szAddr, stOpt.usPort);
    fflush(stdout);
    while (s_bStop == 0) SrvFrameworkLoopOnce();
    printf("{\"event\":\"stopped\"}\n");
    fflush(stdout);
    SrvFrameworkFini();
    return 0;
}
