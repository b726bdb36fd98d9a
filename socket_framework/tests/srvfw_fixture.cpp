/*
 * Runs the socket framework under test against real sockets, with static callbacks that record
 * what they see into the Recorder that g_pRec points at. SetUp points g_pRec at the fixture's own
 * recorder and sets buffer sizes, extra descriptors, wait time and the log before any test calls
 * Start. Start hands the callback table to the framework and starts it, and Pump drives loop
 * iterations until a condition on the recorder holds. The callbacks dereference g_pRec without a
 * check, so they may only run between SetUp and TearDown.
 */
#include "srvfw_fixture.h"

#include "sa_test/files.h"
#include "sa_test/pump_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace srvfw_test {

Recorder* g_pRec = nullptr;

// Network byte order, so a total of 7 becomes the bytes 00 00 00 07.
std::string MakeHead(uint32_t uiTotalLen) {
    uint32_t uiBe = htonl(uiTotalLen);
    return std::string(reinterpret_cast<const char*>(&uiBe), 4);
}

std::string MakePkg(const std::string& sBody) {
    // The length counts the 4-byte head, so "abc" gets a head of 7 and a package of 7 bytes.
    return MakeHead(static_cast<uint32_t>(sBody.size() + kHeadLen)) + sBody;
}

tSocketDefine UnixDef(const std::string& sPath, int iName, int iHeadLen) {
    tSocketDefine stDef{};
    // snprintf cuts a path longer than szAddr and still ends it with a NUL.
    snprintf(stDef.szAddr, sizeof(stDef.szAddr), "%s", sPath.c_str());
    stDef.iAddrName = iName;
    stDef.iPkgHeadLen = iHeadLen;
    stDef.bUnixSocket = 1;
    return stDef;
}

tSocketDefine TcpDef(uint16_t usPort, int iName, int iHeadLen) {
    tSocketDefine stDef{};
    snprintf(stDef.szAddr, sizeof(stDef.szAddr), "127.0.0.1");
    stDef.usPort = usPort;
    stDef.iAddrName = iName;
    stDef.iPkgHeadLen = iHeadLen;
    return stDef;
}

// ---- callbacks ----

static int OnHead(tSocketContext*, char*, int, char* pBuf, int, int* piPkgLen) {
    uint32_t uiBe;
    // Only the first byte is checked, and only when bRejectHead is set; the framing tests expect
    // the framework to close such a connection with "HandlePkgHead error".
    if (g_pRec->bRejectHead && static_cast<unsigned char>(pBuf[0]) == 0xFF)
        return -1;
    memcpy(&uiBe, pBuf, 4);
    *piPkgLen = static_cast<int>(ntohl(uiBe));
    return 0;
}

// A body starting with 'X' is refused.
static int OnPkg(tSocketContext*, char*, int, char* pPkg, int iLen) {
    // iLen includes the head, so the recorded body is what follows the first kHeadLen bytes.
    std::string sBody(pPkg + kHeadLen, static_cast<size_t>(iLen - kHeadLen));
    if (!sBody.empty() && sBody[0] == 'X')
        return -1;
    g_pRec->vPkgs.push_back(sBody);
    return 0;
}

static int OnAccept(tSocketContext* pstCtx, char*, int) {
    // The pointers are kept, so tests can read live fields such as iRecvLen later.
    g_pRec->vAccepted.push_back(pstCtx);
    return 0;
}

static int OnConnect(tSocketContext*, char*, int iName) {
    g_pRec->vConnects.push_back(iName);
    return 0;
}

static int OnConnectError(int iName) {
    g_pRec->vConnectErrors.push_back(iName);
    return 0;
}

static int OnLoop() {
    g_pRec->iLoops++;
    return 0;
}

static int OnUdp(tSocketContext*, char*, int, char* pPkg, int iLen) {
    g_pRec->vUdp.emplace_back(pPkg, static_cast<size_t>(iLen));
    return 0;
}

static int OnClose(tSocketContext*, char*, int iName, const char* pszErr) {
    // A null reason is stored as "<null>" so that tests can compare reasons as strings.
    g_pRec->vCloses.emplace_back(iName, pszErr ? pszErr : "<null>");
    return 0;
}

// ---- fixture ----

void FwTest::SetUp() {
    g_pRec = &m_oRec;
    // With 4096-byte buffers, a declared length of 4097 overflows; 32 is the pool size that the
    // full-pool test exhausts.
    SrvFrameworkSetBufSize(4096, 4096, 32);
    SrvFrameworkSetExtraFdNum(256);  // the test's own client sockets share the numbering
    SrvFrameworkSetWaitTime(5);
    // The base path "fw" makes the current file fw.log, which FwLog reads; it rotates over 3 files
    // of up to 1 MiB.
    SrvFwLogInit(&m_stLog, m_oDir.File("fw").c_str(), 0, 3, 1 << 20);
}

void FwTest::TearDown() {
    SrvFrameworkFini();
    // Clears any clock source a test installed.
    LoopClockSetSource(nullptr, nullptr);
    g_pRec = nullptr;
}

int FwTest::StartWithAcceptedPeer(tSocketContext** ppstCtx, char** ppUserInfo) {
    std::string sSock = m_oDir.File("s.sock");
    Start({UnixDef(sSock, 3)}, 4);
    int iPeer = UnixConnect(sSock);
    // Short-circuiting means the loop is pumped only after a successful connect, and vAccepted[0]
    // is read only after Pump saw it non-empty.
    if (iPeer < 0 || !Pump([&] { return !m_oRec.vAccepted.empty(); }) ||
        SrvFrameworkGetContext(m_oRec.vAccepted[0]->iSocket, ppstCtx, ppUserInfo) != 0) {
        // The peer is closed on every failure path so its descriptor does not leak.
        if (iPeer >= 0)
            close(iPeer);
        return -1;
    }
    return iPeer;
}

void FwTest::Start(const std::vector<tSocketDefine>& vListen, int iMaxAccept,
                   const std::vector<tSocketDefine>& vUdp, const std::vector<tSocketDefine>& vClt) {
    // The order must match the fields of tSrvFwCallbacks.
    tSrvFwCallbacks stCb{OnHead,         OnPkg,  OnAccept, OnConnect,
                         OnConnectError, OnLoop, OnUdp,    OnClose};

    // An ASSERT inside a void helper returns only from Start, so a caller must check
    // HasFatalFailure if it needs to stop.
    ASSERT_EQ(0, SrvFrameworkInit(nullptr, 0, 1, &m_stLog, 0, static_cast<int>(vListen.size()),
                                  vListen.data(), iMaxAccept, static_cast<int>(vUdp.size()),
                                  vUdp.data(), static_cast<int>(vClt.size()), vClt.data(), &stCb));
    ASSERT_EQ(0, SrvFrameworkStart());
}

bool FwTest::Pump(const std::function<bool()>& bDone, int iTimeoutMs) {
    return satest::PumpLoop(bDone, iTimeoutMs);
}

std::string FwTest::FwLog() const {
    // Reads only the current file, not the rotated ones.
    return satest::ReadAll(m_oDir.File("fw.log"));
}

}  // namespace srvfw_test
