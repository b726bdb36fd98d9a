/*
 * Builds the shared rig for the plugin tests: one temporary base directory and agent configuration
 * for the whole run, and for each test a server framework that listens on the two local plugin
 * sockets and connects out to a TCP listener the test holds as the server peer. Each SetUp freezes
 * the clocks, clears plugin state, installs a fixed session key, starts the framework and pumps
 * until the agent's outbound link is both accepted and flagged connected. Tests then advance
 * everything only through Pump; ReadReq and ReadCmd open what the agent sends to the peer with the
 * same key, while Respond and SendServerReq answer it. The free helpers forge plugin-side messages
 * (V5 requests, heartbeat bodies, old-protocol headers) and read back compressed report data.
 */
#include "agent/agent_hooks.h"
#include "agent/conn/conn_hooks.h"
#include "plugin_test_env.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <lz4.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "agent/agent_base.h"
#include "agent/conn/conn_api.h"
#include "agent/conn/conn_state.h"
#include "agent/digest.h"
#include "agent/plugin/file_digest.h"
#include "agent_framework/appframe/log.h"
#include "util/net_mgr_bytes.h"
#include "sa_test/files.h"
#include "sa_test/log_capture.h"
#include "sa_test/pump_loop.h"
#include "sa_test/sock_peer.h"
#include "sa_test/test_clock.h"
#include "util/oi_symmetry.h"
#include "agent/plugin/plugin_mgr.h"
#include "agent/plugin/plugin_module.h"
#include "agent/plugin/sched_task_mgr.h"
#include "agent_framework/appframe/service_manager.h"

namespace plugintest {

namespace {

// The session key copied into the agent's status at each SetUp and handed to the peer encoders and
// decoders, so both ends of the server link seal and open packets with the same key.
const uint8_t kSKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                           0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// g_sDir is the run's mkdtemp base directory; g_sOutDir under it receives the sample plugins'
// output files through SAMPLE_PLUGIN_LOG and is emptied at each SetUp.
std::string g_sDir, g_sOutDir;
LogFile g_stFwLog{};

// The agent's own package callbacks, without its start-up.
class TestAgent : public CAgentBase {};
// Created once by the environment's SetUp and never deleted; the callbacks below forward to it, so
// none may run before that.
TestAgent* g_pAgent = nullptr;

int OnHead(tSocketContext* p, char* u, int n, char* b, int l, int* pl) {
    return g_pAgent->HandlePkgHead(p, u, n, b, l, pl);
}
int OnPkg(tSocketContext* p, char* u, int n, char* b, int l) {
    return g_pAgent->HandlePkg(p, u, n, b, l);
}
// Recorded on every local accept and read through LastAcceptedFd and Accepts; nothing resets them
// between tests, so Accepts counts across the whole run.
int g_iLastAcceptedFd = -1;
int g_iAccepts = 0;
int OnAccept(tSocketContext* p, char* u, int n) {
    g_iLastAcceptedFd = p->iSocket;
    ++g_iAccepts;
    return g_pAgent->HandleAccept(p, u, n);
}
// Only the outbound server link is tracked here; setting bConnConnected is what the SetUp pump
// waits for.
int OnConnect(tSocketContext* p, char*, int n) {
    if (n == S_TCP_CLT_CONN) {
        g_StatusMgr.bConnConnected = true;
        g_StatusMgr.ulConnSocketFd = static_cast<uint32_t>(p->iSocket);
        CConnApi::Instance()->RecRcvEvent(0);
    }
    return 0;
}
int OnConnectError(int) {
    return 0;
}
int OnLoop() {
    SEC::CServiceManager::Instance()->CheckTimeout();  // as the agent's loop does
    return 0;
}
// Closing the server link only clears the connected flag; local plugin sockets go to the agent's
// own close handling.
int OnClose(tSocketContext* p, char* u, int n, const char* pszErr) {
    if (n == S_TCP_CLT_CONN) {
        g_StatusMgr.bConnConnected = false;
        return 0;
    }
    return g_pAgent->HandleCloseConn(p, u, n, pszErr);
}

// st is zeroed and at most size-1 bytes are copied, so szAddr always ends in a zero; a longer path
// would be cut short.
tSocketDefine UnixDefine(const char* pszPath, int iName, int iHead) {
    tSocketDefine st{};
    const size_t ulLen = strnlen(pszPath, sizeof(st.szAddr) - 1);  // the temp dir is short
    memcpy(st.szAddr, pszPath, ulLen);
    st.iAddrName = iName;
    st.iPkgHeadLen = iHead;
    st.bUnixSocket = 1;
    return st;
}

class PlugInTestEnv : public ::testing::Environment {
public:
    // CreateDirs runs after the last SetBaseDir and SetDefault, so the agent's directories and
    // socket paths are made under the temporary directory.
    void SetUp() override {
        char szTmpl[] = "/tmp/sa_plg.XXXXXX";
        ASSERT_NE(mkdtemp(szTmpl), nullptr);
        g_sDir = szTmpl;
        g_sOutDir = g_sDir + "/out";
        mkdir(g_sOutDir.c_str(), 0700);
        satest::StartSuiteLog();
        ASSERT_TRUE(g_ConfMgr.SetBaseDir(g_sDir.c_str()));
        g_ConfMgr.SetDefault();
        ASSERT_TRUE(g_ConfMgr.SetBaseDir(g_sDir.c_str()));
        g_ConfMgr.CreateDirs();
        g_ConfMgr.m_stCnf.bNetDataCompress = true;
        g_pAgent = new TestAgent;
        InstallPlugInModule();
        SetConnHooks(&AgentConnHooks());
        ASSERT_TRUE(SEC::CServiceManager::Instance()->Init(64, 2000, 0));
        CConnApi* pApi = CConnApi::Instance();
        ASSERT_TRUE(pApi->AddTcpServerAddrName(S_TCP_CLT_CONN));
        ASSERT_TRUE(pApi->SetFailOverParam(10, 30, 16, 30, 60));
        setenv("SAMPLE_PLUGIN_LOG", g_sOutDir.c_str(), 1);
        signal(SIGCHLD, SIG_IGN);  // as the agent: its plugins are reaped at once
    }
    void TearDown() override {
        satest::StopSuiteLog();
        std::error_code ec;
        std::filesystem::remove_all(g_sDir, ec);
    }
};
// Registered during static initialisation, so gtest runs this SetUp once before any test and
// TearDown once after all of them.
const ::testing::Environment* const g_pEnv = ::testing::AddGlobalTestEnvironment(new PlugInTestEnv);

}  // namespace

const std::string& BaseDir() {
    return g_sDir;
}
int LastAcceptedFd() {
    return g_iLastAcceptedFd;
}
int Accepts() {
    return g_iAccepts;
}
const std::string& OutDir() {
    return g_sOutDir;
}

// Md5Hex fills 32 hex characters plus a terminator; Install uses this as the right digest when
// none is given.
std::string FileMd5(const std::string& sPath) {
    const std::string sData = satest::ReadAll(sPath);
    char sz[33];
    Md5Hex(sData.data(), sData.size(), sz);
    return sz;
}

// Both clocks stand still unless a test moves them (PassSecs), so that the
// agent clock a test reads is the one the agent stamped and an age is
// exactly what the test made it. (Waits inside one call, such as the
// synchronous send, run on the system's clock.)
void PlugInTest::PassSecs(uint32_t ulSecs) {
    // Widening before multiplying keeps large steps exact: 3600 s becomes 3,600,000 ms, and no
    // 32-bit product can wrap.
    satest::TestClock::Pass(int64_t{ulSecs} * 1000);
}

// The clock is emplaced before anything can stamp a time, and the plugin status table is zeroed,
// so every plugin starts at status 0 with no pid.
void PlugInTest::SetUp() {
    MarkLog();
    m_oClock.emplace();
    memset(g_StatusMgr.astPlugInStatus, 0, sizeof(g_StatusMgr.astPlugInStatus));
    RemoteCnf() = tRemoteCnf{};
    CPlugInMgr::ResetCheckTime();
    memcpy(g_StatusMgr.aucSKey, kSKey, sizeof(kSKey));
    g_StatusMgr.bSKeyOk = true;
    g_StatusMgr.ulProcStatus = PROC_STU_NORMAL;
    CNetMgr::SetSessionKeyState(&g_StatusMgr.stSKeyState);
    CConnApi::Instance()->RecRcvEvent(0);
    std::error_code ec;
    // Removing the previous test's output files means PluginOut and WaitOut only ever see this
    // test's plugins.
    for (const auto& e : std::filesystem::directory_iterator(g_sOutDir, ec))
        std::filesystem::remove(e.path(), ec);

    // Port 0 lets the kernel choose; the chosen port becomes the agent's server address below.
    uint16_t usPort = 0;
    m_iListenFd = satest::TcpListen(&usPort);
    ASSERT_GE(m_iListenFd, 0);

    SrvFrameworkSetBufSize(1 << 20, 1 << 20, 8);
    SrvFrameworkSetExtraFdNum(256);
    SrvFrameworkSetWaitTime(2);
    SrvFwLogInit(&g_stFwLog, (g_sDir + "/fw").c_str(), 0, 3, 1 << 20);
    const tAgentCnf& c = g_ConfMgr.m_stCnf;
    // The old-protocol socket reads 32-byte heads, matching OldMsg; the plugin socket reads
    // 74-byte heads.
    const tSocketDefine astLsn[] = {UnixDefine(c.szOldUSocketFile, S_UNIX_LSN_OLD_TULIP, 32),
                                    UnixDefine(c.szUSocketFilePlugIn, S_UNIX_LSN_PLUGIN, 74)};
    tSocketDefine stClt{};
    snprintf(stClt.szAddr, sizeof(stClt.szAddr), "127.0.0.1");
    stClt.usPort = usPort;
    stClt.iAddrName = S_TCP_CLT_CONN;
    stClt.iPkgHeadLen = sizeof(tTulipHead);
    const tSrvFwCallbacks stCb{OnHead,         OnPkg,  OnAccept, OnConnect,
                               OnConnectError, OnLoop, nullptr,  OnClose};
    ASSERT_EQ(0, SrvFrameworkInit(nullptr, 0, 1, &g_stFwLog, 0, 2, astLsn, 64, 0, nullptr, 1,
                                  &stClt, &stCb));
    ASSERT_EQ(0, SrvFrameworkStart());
    // Accepts without blocking, and only once; success needs both that accept and the OnConnect
    // flag, since either can come first.
    ASSERT_TRUE(Pump([this] {
        if (m_iPeerFd < 0) {
            pollfd st = {m_iListenFd, POLLIN, 0};
            if (poll(&st, 1, 0) == 1)
                m_iPeerFd = accept4(m_iListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return m_iPeerFd >= 0 && g_StatusMgr.bConnConnected;
    }));
}

// The agent closes its own plugins first, then the test's spawned children are killed and reaped
// so none linger as zombies; services get up to 3 s to drain before the framework stops.
void PlugInTest::TearDown() {
    // Every plugin the agent started in this test, by the agent's own rule.
    CPlugInMgr::CloseAllPlugIn();
    for (int iPid : m_vChildren) {
        kill(iPid, SIGKILL);
        waitpid(iPid, nullptr, 0);
    }
    for (int iFd : m_vFds) close(iFd);
    Pump([] { return SEC::CServiceManager::Instance()->GetServiceCount() == 0; }, 3000);
    SrvFrameworkFini();
    m_oClock.reset();
    if (m_iPeerFd >= 0)
        close(m_iPeerFd);
    close(m_iListenFd);
    m_iPeerFd = m_iListenFd = -1;
    m_vPending.clear();
}

bool PlugInTest::Pump(const std::function<bool()>& fn, int iTimeoutMs) {
    return satest::PumpLoop(fn, iTimeoutMs);
}

// m_vPending persists across calls, so a packet split over several reads, or several packets in
// one read, are kept for later; any nonzero result from TakePeerReq ends the wait, but only 1
// counts as a decoded request.
bool PlugInTest::ReadReq(tPeerReq* pstReq, int iTimeoutMs) {
    int iTaken = 0;
    const bool bGot = Pump(
        [&] {
            uint8_t auc[65536];
            pollfd st = {m_iPeerFd, POLLIN, 0};
            if (poll(&st, 1, 0) == 1) {
                const ssize_t n = recv(m_iPeerFd, auc, sizeof(auc), 0);
                if (n > 0)
                    m_vPending.insert(m_vPending.end(), auc, auc + n);
            }
            iTaken = conntest::TakePeerReq(&m_vPending, kSKey, pstReq);
            return iTaken != 0;
        },
        iTimeoutMs);
    return bGot && iTaken == 1;
}

// Skips packets of other commands until the wanted one arrives; each ReadReq gets the full
// timeout, so the total wait can run past iTimeoutMs.
bool PlugInTest::ReadCmd(uint32_t ulCmd, tPeerReq* pstReq, int iTimeoutMs) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (std::chrono::steady_clock::now() < tEnd) {
        if (!ReadReq(pstReq, iTimeoutMs))
            return false;
        if (pstReq->stHead.stTulipHead_V0.ulCmd == ulCmd)
            return true;
    }
    return false;
}

bool PlugInTest::Respond(const tPeerReq& stReq, uint32_t ulRet, const void* pRec) {
    return SendPeer(conntest::PeerAnswer(stReq.stHead, ulRet, pRec, kSKey, ulRet == 0));
}

bool PlugInTest::SendServerReq(uint32_t ulCmd, uint32_t ulPluginId, const std::string& sBody) {
    return SendPeer(conntest::PeerRequest(ulCmd, ulPluginId, sBody, kSKey));
}

// An empty packet from the encoders counts as a failure and is not sent; a short send is also a
// failure.
bool PlugInTest::SendPeer(const std::vector<uint8_t>& vPkt) {
    return !vPkt.empty() && send(m_iPeerFd, vPkt.data(), vPkt.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(vPkt.size());
}

// The id must lie in 1000..1031 for the mask shift to be defined; for example, 1001 sets bit 1.
void PlugInTest::Install(uint32_t ulId, const char* pszBin, const std::string& sMd5, uint32_t ulCpu,
                         uint32_t ulMem) {
    const std::string sDst = BaseDir() + "/plugins/sap" + std::to_string(ulId);
    std::error_code ec;
    std::filesystem::remove(sDst, ec);  // a dying process may still run the old file
    std::filesystem::copy_file(pszBin, sDst, ec);
    ASSERT_FALSE(ec) << ec.message();
    chmod(sDst.c_str(), 0755);
    tPlugInCnf& stCnf = PlugInCnf(ulId);
    stCnf = tPlugInCnf{};
    stCnf.ulPluginId = ulId;
    stCnf.ucMd5Len = 32;
    // An empty sMd5 gives the file's true digest; tests pass 32 '0' characters to get a wrong one.
    const std::string s = sMd5.empty() ? FileMd5(sDst) : sMd5;
    snprintf(stCnf.sMd5, sizeof(stCnf.sMd5), "%s", s.c_str());
    stCnf.ulCpuRatioLimit = ulCpu;
    stCnf.ulMemUseLimit = ulMem;
    PlugInMask() |= 1u << (ulId - 1000);
}

std::string PlugInTest::PluginOut(uint32_t ulId) const {
    return satest::ReadAll(OutDir() + "/sap" + std::to_string(ulId) + ".out");
}

bool PlugInTest::WaitOut(uint32_t ulId, const std::string& sText, int iTimeoutMs) {
    return Pump([&] { return PluginOut(ulId).find(sText) != std::string::npos; }, iTimeoutMs);
}

bool PlugInTest::WaitStatus(uint32_t ulId, uint32_t ulStatus, int iTimeoutMs) {
    return Pump([&] { return PlugInStatus(ulId).ulStatus == ulStatus; }, iTimeoutMs);
}

int PlugInTest::Client(const char* pszPath) {
    sockaddr_un st{};
    st.sun_family = AF_UNIX;
    snprintf(st.sun_path, sizeof(st.sun_path), "%s", pszPath);
    const int iFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iFd < 0)
        return -1;
    if (connect(iFd, reinterpret_cast<sockaddr*>(&st), sizeof(st)) != 0) {
        close(iFd);
        return -1;
    }
    m_vFds.push_back(iFd);
    return iFd;
}

// The command name in parentheses may itself contain ')', so the last one is found; the state
// letter sits two bytes after it. A missing /proc entry reads as empty and counts as not alive.
bool PlugInTest::IsAlive(int iPid) const {
    // A killed child of this process stays a zombie until reaped: look at
    // its state, not only at its existence.
    const std::string s = satest::ReadAll("/proc/" + std::to_string(iPid) + "/stat");
    const size_t ul = s.rfind(')');
    return ul != std::string::npos && ul + 2 < s.size() && s[ul + 2] != 'Z' && s[ul + 2] != 'X';
}

// Compressed data yields at most 10240 bytes; if LZ4 fails (a negative result) or the data is
// shorter than the head, the result is empty.
std::string Content(const tDPRpData& stData) {
    if ((stData.ucFlags & DATA_FLAG_COMPRESSED) == 0)
        return std::string(stData.acContent, stData.usContentLen);
    // 14-byte block head (format, version, block and original lengths), then
    // one LZ4 block.
    constexpr int kHead = 14;
    if (stData.usContentLen < kHead)
        return std::string();
    std::string s(10240, '\0');
    const int n =
        LZ4_decompress_safe(stData.acContent + kHead, &s[0], stData.usContentLen - kHead, 10240);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
}

// The length counts the head, the body and one trailing 0x09 byte; for example, a 10-byte body
// gives sizeof(tTulipHead)+11. Every field is set before TulipHeadSwap converts the head.
std::string V5Req(uint32_t ulCmd, uint32_t ulPluginId, const std::string& sBody, uint32_t ulSeq) {
    tTulipHead stHead{};
    stHead.ucStx = TULIP_STX;
    stHead.ulLength = static_cast<uint32_t>(sizeof(tTulipHead) + sBody.size() + 1);
    stHead.stTulipHead_V0.ulCmd = ulCmd;
    stHead.stTulipHead_V0.ulPluginId = ulPluginId;
    stHead.stTulipHead_V0.ucReq = PROTO_REQ;
    stHead.stTulipHead_V0.ulSeq = ulSeq;
    TulipHeadSwap(&stHead);
    std::string s(reinterpret_cast<const char*>(&stHead), sizeof(stHead));
    return s + sBody + '\x09';
}

// iLen goes in as the 64-byte capacity and comes back as the encoded length.
std::string HbBody(uint32_t ulPid, uint32_t ulTime) {
    const tPlugInHbReq st = {ulPid, ulTime};
    uint8_t auc[64];
    int iLen = sizeof(auc);
    TulipEncode(&st, auc, &iLen);
    return std::string(reinterpret_cast<const char*>(auc), static_cast<size_t>(iLen));
}

// Builds the 32-byte old header: plugin id big-endian at 0, type at 8–9, body length big-endian at
// 12–15, function id at 18–19, and zeros elsewhere.
std::string OldMsg(uint32_t ulPluginId, uint16_t usType, const std::string& sBody,
                   uint16_t usFuncId) {
    uint8_t auc[32] = {};
    netmgr_bytes::StoreBe32(auc, ulPluginId);
    auc[8] = static_cast<uint8_t>(usType >> 8);
    auc[9] = static_cast<uint8_t>(usType);
    netmgr_bytes::StoreBe32(auc + 12, static_cast<uint32_t>(sBody.size()));
    auc[18] = static_cast<uint8_t>(usFuncId >> 8);
    auc[19] = static_cast<uint8_t>(usFuncId);
    return std::string(reinterpret_cast<const char*>(auc), 32) + sBody;
}

}  // namespace plugintest
