// Framing throughput: 1 KiB packages written by a client process over a UNIX
// stream socket, cut by the framework with a trivial head and package
// callback, beside a minimal raw epoll + read loop doing the same framing.
// Prints packages per second and CPU per package of the reading process.
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "socket_framework/srv_framework.h"

using namespace srvfw_bench;

namespace {

// Whole package size, including the 4-byte big-endian length head, so every head carries 1024.
constexpr int kPkgLen = 1024;
// Size of each send and receive half of the framework's buffer pairs, and of the raw loop's single
// read buffer.
constexpr int kBufSize = 1 << 20;
constexpr long kPkgs = 1000000;
constexpr int kRounds = 5;

// The package callback advances these counters. Both drive loops stop once g_lPkgs reaches kPkgs,
// so it is reset before each round. g_ullSum reads the last byte of every package, so each
// callback touches package data.
long g_lPkgs = 0;
uint64_t g_ullSum = 0;

// Sees at least 4 bytes because iPkgHeadLen is 4. The length comes from the big-endian head.
int OnHead(tSocketContext*, char*, int, char* pBuf, int, int* piLen) {
    uint32_t uiBe;
    memcpy(&uiBe, pBuf, 4);
    *piLen = static_cast<int>(ntohl(uiBe));
    return 0;
}

int OnPkg(tSocketContext*, char*, int, char* pPkg, int iLen) {
    g_lPkgs++;
    g_ullSum += static_cast<unsigned char>(pPkg[iLen - 1]);
    return 0;
}

// Writes kPkgs packages in 64 KiB chunks, then exits.
pid_t StartWriter(const std::string& sSock) {
    // The parent gets the child's pid back at once. The child never returns: _exit ends it without
    // running the parent's atexit handlers or flushing inherited stdio buffers.
    pid_t iPid = fork();
    if (iPid != 0)
        return iPid;
    int iFd = UnixConnect(sSock);
    std::string sChunk;
    // Builds 64 packages of 1024 bytes, package i's body filled with byte i, for one 64 KiB chunk.
    for (int i = 0; i < 64; i++) {
        uint32_t uiBe = htonl(kPkgLen);
        std::string sPkg(reinterpret_cast<char*>(&uiBe), 4);
        sPkg.resize(kPkgLen, static_cast<char>(i));
        sChunk += sPkg;
    }
    // 1000000 / 64 = 15625 chunks, so exactly kPkgs packages are sent.
    for (long lSent = 0; iFd >= 0 && lSent < kPkgs; lSent += 64) {
        size_t ulDone = 0;
        // A stream write may be partial, so the inner loop resumes at ulDone. Zero or an error
        // ends the child with status 1.
        while (ulDone < sChunk.size()) {
            ssize_t lRet = write(iFd, sChunk.data() + ulDone, sChunk.size() - ulDone);
            if (lRet <= 0)
                _exit(1);
            ulDone += static_cast<size_t>(lRet);
        }
    }
    _exit(0);
}

struct Result {
    double dWall;
    double dCpu;
};

Result RunFramework(const std::string& sDir) {
    std::string sSock = sDir + "/fw.sock";
    tSocketDefine stDef{};
    snprintf(stDef.szAddr, sizeof(stDef.szAddr), "%s", sSock.c_str());
    // Gives the listener name 3. The head length of 4 is the minimum OnHead needs.
    stDef.iAddrName = 3;
    stDef.iPkgHeadLen = 4;
    stDef.bUnixSocket = 1;
    tSrvFwCallbacks stCb{};
    stCb.pfnHandlePkgHead = OnHead;
    stCb.pfnHandlePkg = OnPkg;
    SrvFrameworkSetBufSize(kBufSize, kBufSize, 64);
    // Opens one listener and at most 64 accepted connections, with no datagram sockets and no
    // outgoing connections. Any failure ends the program with status 1.
    if (SrvFrameworkInit(nullptr, 0, 1, nullptr, 0, 1, &stDef, 64, 0, nullptr, 0, nullptr, &stCb) !=
            0 ||
        SrvFrameworkStart() != 0) {
        exit(1);
    }
    g_lPkgs = 0;
    // The writer forks only after SrvFrameworkStart has opened the listener. UnixConnect retries
    // anyway.
    pid_t iPid = StartWriter(sSock);
    double dWall = NowSecs(), dCpu = CpuSecs();
    while (g_lPkgs < kPkgs) SrvFrameworkLoopOnce();
    // Timing stops before the writer is reaped, so the time spent waiting for its exit is not
    // counted.
    Result stRes{NowSecs() - dWall, CpuSecs() - dCpu};
    waitpid(iPid, nullptr, 0);
    SrvFrameworkFini();
    unlink(sSock.c_str());
    return stRes;
}

// The same framing with nothing around it: epoll, read, cut, compact once.
Result RunRaw(const std::string& sDir) {
    std::string sSock = sDir + "/raw.sock";
    sockaddr_un stAddr{};
    stAddr.sun_family = AF_UNIX;
    snprintf(stAddr.sun_path, sizeof(stAddr.sun_path), "%s", sSock.c_str());
    // Both the listener and the accepted socket are non-blocking, so read returns at once when the
    // socket is empty.
    int iLsn = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (bind(iLsn, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0 ||
        listen(iLsn, 16) != 0) {
        exit(1);
    }
    int iEp = epoll_create1(0);
    // Level-triggered EPOLLIN. The same stEv is reused for the accepted connection with only its
    // fd changed.
    epoll_event stEv{EPOLLIN, {}};
    stEv.data.fd = iLsn;
    epoll_ctl(iEp, EPOLL_CTL_ADD, iLsn, &stEv);
    std::vector<char> vBuf(kBufSize);
    // iLen counts the bytes held from vBuf[0]. iPkgLen is the length of the package being cut, 0
    // until its head has been read, and it persists across reads.
    int iLen = 0, iPkgLen = 0, iConn = -1;
    // The callbacks are called through pointers, as the framework's callback table calls them.
    int (*pfnHead)(tSocketContext*, char*, int, char*, int, int*) = OnHead;
    int (*pfnPkg)(tSocketContext*, char*, int, char*, int) = OnPkg;

    g_lPkgs = 0;
    pid_t iPid = StartWriter(sSock);
    double dWall = NowSecs(), dCpu = CpuSecs();
    epoll_event astEv[64];
    while (g_lPkgs < kPkgs) {
        // The 50 ms limit lets the loop recheck g_lPkgs even when no event arrives.
        int iNum = epoll_wait(iEp, astEv, 64, 50);
        for (int i = 0; i < iNum; i++) {
            if (astEv[i].data.fd == iLsn) {
                iConn = accept4(iLsn, nullptr, nullptr, SOCK_NONBLOCK);
                stEv.data.fd = iConn;
                epoll_ctl(iEp, EPOLL_CTL_ADD, iConn, &stEv);
                continue;
            }
            // After each read the buffer is compacted, leaving under one package at the front. The
            // 1 MiB tail therefore always has room.
            ssize_t lRet = read(iConn, vBuf.data() + iLen, static_cast<size_t>(kBufSize - iLen));
            if (lRet <= 0)
                continue;
            iLen += static_cast<int>(lRet);
            int iOff = 0;
            // For example, a read that leaves iLen at 3000 delivers the packages at offsets 0 and
            // 1024. At 2048 the head gives 1024, but only 952 bytes remain, so the loop breaks.
            // Those 952 bytes move to the front with iPkgLen kept at 1024.
            while (iLen - iOff >= 4) {
                if (iPkgLen == 0)
                    pfnHead(nullptr, nullptr, 3, &vBuf[iOff], iLen - iOff, &iPkgLen);
                if (iLen - iOff < iPkgLen)
                    break;
                pfnPkg(nullptr, nullptr, 3, &vBuf[iOff], iPkgLen);
                iOff += iPkgLen;
                iPkgLen = 0;
            }
            memmove(vBuf.data(), vBuf.data() + iOff, static_cast<size_t>(iLen - iOff));
            iLen -= iOff;
        }
    }
    Result stRes{NowSecs() - dWall, CpuSecs() - dCpu};
    waitpid(iPid, nullptr, 0);
    close(iConn);
    close(iLsn);
    close(iEp);
    unlink(sSock.c_str());
    return stRes;
}

// Throughput is kPkgs divided by wall seconds. CPU per package is in microseconds: 0.5 s of CPU
// over 1000000 packages prints 0.500.
void Print(const char* pszName, const Result& stRes) {
    printf("%-10s %10.0f pkgs/s  %6.3f us CPU/pkg  (%.3f s wall, %.3f s CPU)\n", pszName,
           kPkgs / stRes.dWall, stRes.dCpu * 1e6 / kPkgs, stRes.dWall, stRes.dCpu);
}

}  // namespace

int main() {
    std::string sDir = TempDir("srvfw_bench");
    std::vector<Result> vFw, vRaw;
    for (int i = 0; i < kRounds; i++) {  // interleaved, so load changes hit both
        vRaw.push_back(RunRaw(sDir));
        vFw.push_back(RunFramework(sDir));
    }
    // Picks the round with the shortest wall time. Its CPU figure comes from that same round, not
    // from the round with the least CPU.
    auto Best = [](std::vector<Result> v) {
        return *std::min_element(
            v.begin(), v.end(), [](const Result& a, const Result& b) { return a.dWall < b.dWall; });
    };
    Result stFw = Best(vFw), stRaw = Best(vRaw);
    printf("%ld packages of %d bytes, best of %d rounds\n", kPkgs, kPkgLen, kRounds);
    Print("raw epoll", stRaw);
    Print("framework", stFw);
    // Both runs move the same count, so the throughput ratio is raw wall over framework wall. For
    // example, 1.0 s and 1.2 s give 0.83.
    printf(
        "framework / raw throughput: %.2f (goal >= 0.80); raw / framework CPU per package: %.2f\n",
        stRaw.dWall / stFw.dWall, stRaw.dCpu / stFw.dCpu);
    rmdir(sDir.c_str());
    // Exits 0 only when that ratio is at least 0.8.
    return stRaw.dWall / stFw.dWall >= 0.8 ? 0 : 1;
}
