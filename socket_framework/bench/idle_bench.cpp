// Idle cost with the agent's settings: three UNIX listeners, 64 accepted
// connections (each has sent one package), one outgoing connection to a
// loopback listener, 64 extra pairs of 1 MiB + 1 MiB. Prints the resident
// memory and the CPU share of one core over an idle window.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "socket_framework/srv_framework.h"

using namespace srvfw_bench;

namespace {

// Connections the peers open and the framework's limit on accepted connections.
constexpr int kAccepted = 64;
constexpr double kIdleSecs = 10.0;

int g_iAccepted = 0, g_iPkgs = 0, g_iConnected = 0;

int OnHead(tSocketContext*, char*, int, char* pBuf, int, int* piLen) {
    uint32_t uiBe;
    memcpy(&uiBe, pBuf, 4);
    *piLen = static_cast<int>(ntohl(uiBe));
    return 0;
}
int OnPkg(tSocketContext*, char*, int, char*, int) {
    // The comma operator counts the event and returns 0, so the framework keeps the connection.
    return ++g_iPkgs, 0;
}
int OnAccept(tSocketContext*, char*, int) {
    return ++g_iAccepted, 0;
}
int OnConnect(tSocketContext*, char*, int) {
    return ++g_iConnected, 0;
}

// Every definition asks for 74 bytes before the head callback is called. The peers' 100-byte
// packages pass that, and OnHead then reads 100 from the first 4 bytes.
tSocketDefine Def(const std::string& sAddr, uint16_t usPort, int iName, bool bUnix) {
    tSocketDefine stDef{};
    snprintf(stDef.szAddr, sizeof(stDef.szAddr), "%s", sAddr.c_str());
    stDef.usPort = usPort;
    stDef.iAddrName = iName;
    stDef.iPkgHeadLen = 74;
    stDef.bUnixSocket = bUnix ? 1 : 0;
    return stDef;
}

// The peers, in a child: the connection server (accepts and holds) and 64
// local clients that each send one 100-byte package and then stay idle.
pid_t StartPeers(const std::string* asSock, int iSrvFd) {
    pid_t iPid = fork();
    if (iPid != 0)
        return iPid;
    // Blocks until the framework's outgoing connection arrives on the loopback listener, before
    // any client is opened.
    int iSrvConn = accept(iSrvFd, nullptr, nullptr);
    uint32_t uiBe = htonl(100);
    std::string sPkg(reinterpret_cast<char*>(&uiBe), 4);
    sPkg.resize(100, 'x');
    for (int i = 0; i < kAccepted; i++) {
        // i % 3 spreads the 64 clients as 22, 21 and 21 over the three paths.
        int iFd = UnixConnect(asSock[i % 3]);
        if (iFd < 0 || write(iFd, sPkg.data(), sPkg.size()) != 100)
            _exit(1);
    }
    // Keeps every client and the accepted connection open until a signal ends the child.
    pause();
    close(iSrvConn);
    _exit(0);
}

}  // namespace

int main() {
    std::string sDir = TempDir("srvfw_idle");
    std::string asSock[3] = {sDir + "/old.unix", sDir + "/v5.unix", sDir + "/v5-notpl.unix"};
    // Binding port 0 lets the kernel pick a loopback port. getsockname reads it back for the
    // outgoing definition.
    sockaddr_in stAddr{};
    socklen_t iLen = sizeof(stAddr);
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int iSrvFd = socket(AF_INET, SOCK_STREAM, 0);
    if (bind(iSrvFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0 ||
        listen(iSrvFd, 4) != 0 ||
        getsockname(iSrvFd, reinterpret_cast<sockaddr*>(&stAddr), &iLen)) {
        return 1;
    }

    // The listeners are named 2, 3 and 4. The outgoing connection is named 1, inside the required
    // [0, 500).
    tSocketDefine astLsn[3] = {Def(asSock[0], 0, 2, true), Def(asSock[1], 0, 3, true),
                               Def(asSock[2], 0, 4, true)};
    tSocketDefine stClt = Def("127.0.0.1", ntohs(stAddr.sin_port), 1, false);
    tSrvFwCallbacks stCb{};
    stCb.pfnHandlePkgHead = OnHead;
    stCb.pfnHandlePkg = OnPkg;
    stCb.pfnHandleAccept = OnAccept;
    stCb.pfnHandleConnect = OnConnect;
    SrvFrameworkSetBufSize(1 << 20, 1 << 20, 64);
    // Baseline taken before the framework reserves its contexts and buffer pool.
    long lRssBefore = RssKb();
    if (SrvFrameworkInit(nullptr, 0, 1, nullptr, 0, 3, astLsn, kAccepted, 0, nullptr, 1, &stClt,
                         &stCb) != 0 ||
        SrvFrameworkStart() != 0) {
        return 1;
    }
    pid_t iPeers = StartPeers(asSock, iSrvFd);
    // Setup may take at most 10 seconds. The counts are printed whether or not every event
    // arrived.
    double dDeadline = NowSecs() + 10;
    while ((g_iAccepted < kAccepted || g_iPkgs < kAccepted || g_iConnected < 1) &&
           NowSecs() < dDeadline) {
        SrvFrameworkLoopOnce();
    }
    printf("accepted %d, packages %d, connected %d\n", g_iAccepted, g_iPkgs, g_iConnected);

    double dWall = NowSecs(), dCpu = CpuSecs();
    while (NowSecs() - dWall < kIdleSecs) SrvFrameworkLoopOnce();
    // Share of one core over the idle window. For example, 0.02 s of CPU over 10 s gives 0.2 %.
    double dShare = (CpuSecs() - dCpu) / (NowSecs() - dWall) * 100.0;
    long lRss = RssKb();
    printf("resident: %.2f MiB (%.2f MiB before the framework), goal < 16 MiB\n", lRss / 1024.0,
           lRssBefore / 1024.0);
    printf("idle CPU: %.3f %% of one core over %.0f s, goal < 0.5 %%\n", dShare, kIdleSecs);

    kill(iPeers, SIGTERM);
    waitpid(iPeers, nullptr, 0);
    SrvFrameworkFini();
    for (const std::string& s : asSock) unlink(s.c_str());
    rmdir(sDir.c_str());
    // Passing needs all 64 accepts, under 16 MiB (16384 KiB) resident and under 0.5 % CPU. The
    // package and connect counts are only printed.
    bool bOk = g_iAccepted == kAccepted && lRss < 16 * 1024 && dShare < 0.5;
    return bOk ? 0 : 1;
}
