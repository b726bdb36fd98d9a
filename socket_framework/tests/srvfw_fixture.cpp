#include "srvfw_fixture.h"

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

std::string MakeHead(uint32_t uiTotalLen) {
    uint32_t uiBe = htonl(uiTotalLen);
    return std::string(reinterpret_cast<const char*>(&uiBe), 4);
}

std::string MakePkg(const std::string& sBody) {
    return MakeHead(static_cast<uint32_t>(sBody.size() + kHeadLen)) + sBody;
}

TempDir::TempDir() {
    std::string sTmpl = (std::filesystem::temp_directory_path() / "srvfw.XXXXXX").string();
    m_sPath = mkdtemp(sTmpl.data());
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_sPath, ec);
}

int UnixConnect(const std::string& sPath) {
    sockaddr_un stAddr{};
    int iFd = socket(AF_UNIX, SOCK_STREAM, 0);

    stAddr.sun_family = AF_UNIX;
    snprintf(stAddr.sun_path, sizeof(stAddr.sun_path), "%s", sPath.c_str());
    if (connect(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        close(iFd);
        return -1;
    }
    return iFd;
}

static sockaddr_in Loopback(uint16_t usPort) {
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(usPort);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return stAddr;
}

int TcpConnect(uint16_t usPort) {
    sockaddr_in stAddr = Loopback(usPort);
    int iFd = socket(AF_INET, SOCK_STREAM, 0);

    if (connect(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        close(iFd);
        return -1;
    }
    return iFd;
}

int TcpListen(uint16_t* pusPort) {
    sockaddr_in stAddr = Loopback(0);
    socklen_t iLen = sizeof(stAddr);
    int iFd = socket(AF_INET, SOCK_STREAM, 0);

    if (bind(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0 ||
        listen(iFd, 16) != 0 ||
        getsockname(iFd, reinterpret_cast<sockaddr*>(&stAddr), &iLen) != 0) {
        close(iFd);
        return -1;
    }
    *pusPort = ntohs(stAddr.sin_port);
    return iFd;
}

uint16_t FreeLoopbackPort() {
    uint16_t usPort = 0;
    int iFd = TcpListen(&usPort);
    close(iFd);
    return usPort;
}

bool WriteAll(int iFd, const std::string& sData) {
    size_t ulDone = 0;
    while (ulDone < sData.size()) {
        ssize_t lRet = write(iFd, sData.data() + ulDone, sData.size() - ulDone);
        if (lRet <= 0)
            return false;
        ulDone += static_cast<size_t>(lRet);
    }
    return true;
}

bool PeerClosed(int iFd) {
    char acBuf[4096];
    ssize_t lRet = recv(iFd, acBuf, sizeof(acBuf), MSG_DONTWAIT);
    return lRet == 0 || (lRet < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

tSocketDefine UnixDef(const std::string& sPath, int iName, int iHeadLen) {
    tSocketDefine stDef{};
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
    if (g_pRec->bRejectHead && static_cast<unsigned char>(pBuf[0]) == 0xFF)
        return -1;
    memcpy(&uiBe, pBuf, 4);
    *piPkgLen = static_cast<int>(ntohl(uiBe));
    return 0;
}

// A body starting with 'X' is refused.
static int OnPkg(tSocketContext*, char*, int, char* pPkg, int iLen) {
    std::string sBody(pPkg + kHeadLen, static_cast<size_t>(iLen - kHeadLen));
    if (!sBody.empty() && sBody[0] == 'X')
        return -1;
    g_pRec->vPkgs.push_back(sBody);
    return 0;
}

static int OnAccept(tSocketContext* pstCtx, char*, int) {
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
    g_pRec->vCloses.emplace_back(iName, pszErr ? pszErr : "<null>");
    return 0;
}

// ---- fixture ----

void FwTest::SetUp() {
    g_pRec = &m_oRec;
    SrvFrameworkSetBufSize(4096, 4096, 32);
    SrvFrameworkSetExtraFdNum(256);  // the test's own client sockets share the numbering
    SrvFrameworkSetWaitTime(5);
    SrvFwLogInit(&m_stLog, m_oDir.File("fw").c_str(), 0, 3, 1 << 20);
}

void FwTest::TearDown() {
    SrvFrameworkFini();
    SrvFrameworkSetWallClock(nullptr);
    g_pRec = nullptr;
}

int FwTest::StartWithAcceptedPeer(tSocketContext** ppstCtx, char** ppUserInfo) {
    std::string sSock = m_oDir.File("s.sock");
    Start({UnixDef(sSock, 3)}, 4);
    int iPeer = UnixConnect(sSock);
    if (iPeer < 0 || !Pump([&] { return !m_oRec.vAccepted.empty(); }) ||
        SrvFrameworkGetContext(m_oRec.vAccepted[0]->iSocket, ppstCtx, ppUserInfo) != 0) {
        if (iPeer >= 0)
            close(iPeer);
        return -1;
    }
    return iPeer;
}

void FwTest::Start(const std::vector<tSocketDefine>& vListen, int iMaxAccept,
                   const std::vector<tSocketDefine>& vUdp, const std::vector<tSocketDefine>& vClt) {
    tSrvFwCallbacks stCb{OnHead,         OnPkg,  OnAccept, OnConnect,
                         OnConnectError, OnLoop, OnUdp,    OnClose};

    ASSERT_EQ(0, SrvFrameworkInit(nullptr, 0, 1, &m_stLog, 0, static_cast<int>(vListen.size()),
                                  vListen.data(), iMaxAccept, static_cast<int>(vUdp.size()),
                                  vUdp.data(), static_cast<int>(vClt.size()), vClt.data(), &stCb));
    ASSERT_EQ(0, SrvFrameworkStart());
}

bool FwTest::Pump(const std::function<bool()>& bDone, int iTimeoutMs) {
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!bDone()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        SrvFrameworkLoopOnce();
    }
    return true;
}

std::string FwTest::FwLog() const {
    std::ifstream oIn(m_oDir.File("fw.log"));
    std::stringstream oSs;
    oSs << oIn.rdbuf();
    return oSs.str();
}

}  // namespace srvfw_test
