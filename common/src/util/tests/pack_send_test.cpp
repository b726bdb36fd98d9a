// The send helpers over the real socket framework: a UNIX listener in a temp
// directory stands in for the plugin socket, a loopback TCP listener for the
// connection server.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "agent_framework/appframe/api_transport.h"
#include "pack_test_env.h"
#include "socket_framework/srv_framework.h"
#include "util/tulip_records.h"
#include "sa_test/pump_loop.h"
#include "sa_test/temp_dir.h"

namespace pack_test {
namespace {

constexpr int PLUGIN_SOCK_NAME = 3;
constexpr int CONN_NAME = 1;

std::vector<int> g_vAccepted;  // framework descriptors of accepted connections
std::vector<int> g_vConnected;

int OnHead(tSocketContext*, char*, int, char*, int, int* piPkgLen) {
    *piPkgLen = 1;
    return 0;
}
int OnPkg(tSocketContext*, char*, int, char*, int) {
    return 0;
}
int OnAccept(tSocketContext* pstCtx, char*, int) {
    g_vAccepted.push_back(pstCtx->iSocket);
    return 0;
}
int OnConnect(tSocketContext* pstCtx, char*, int) {
    g_vConnected.push_back(pstCtx->iSocket);
    return 0;
}
int OnConnectError(int) {
    return 0;
}
int OnLoop() {
    return 0;
}
int OnUdp(tSocketContext*, char*, int, char*, int) {
    return 0;
}
int OnClose(tSocketContext*, char*, int, const char*) {
    return 0;
}

class PackSend : public PackTest {
protected:
    void SetUp() override {
        PackTest::SetUp();
        g_vAccepted.clear();
        g_vConnected.clear();
        ASSERT_FALSE(m_sDir.empty());
    }
    void TearDown() override {
        if (m_bStarted)
            SrvFrameworkFini();
        for (int iFd : {m_iPeer, m_iListen})
            if (iFd >= 0)
                close(iFd);
        PackTest::TearDown();
    }

    // Starts the framework with the plugin listener and, if asked, an
    // outgoing connection to a loopback listener of the test.
    void Start(bool bWithConn) {
        tSocketDefine stListen{};
        snprintf(stListen.szAddr, sizeof(stListen.szAddr), "%s/p.sock", m_sDir.c_str());
        stListen.iAddrName = PLUGIN_SOCK_NAME;
        stListen.iPkgHeadLen = 1;
        stListen.bUnixSocket = 1;
        tSocketDefine stClt{};
        if (bWithConn) {
            m_iListen = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in st{};
            st.sin_family = AF_INET;
            st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t iLen = sizeof(st);
            ASSERT_EQ(0, bind(m_iListen, reinterpret_cast<sockaddr*>(&st), sizeof(st)));
            ASSERT_EQ(0, listen(m_iListen, 4));
            ASSERT_EQ(0, getsockname(m_iListen, reinterpret_cast<sockaddr*>(&st), &iLen));
            snprintf(stClt.szAddr, sizeof(stClt.szAddr), "127.0.0.1");
            stClt.usPort = ntohs(st.sin_port);
            stClt.iAddrName = CONN_NAME;
            stClt.iPkgHeadLen = 1;
        }
        const tSrvFwCallbacks stCb{OnHead,         OnPkg,  OnAccept, OnConnect,
                                   OnConnectError, OnLoop, OnUdp,    OnClose};
        SrvFrameworkSetBufSize(65536, 65536, 32);
        SrvFrameworkSetExtraFdNum(64);
        SrvFrameworkSetWaitTime(5);
        ASSERT_EQ(0, SrvFrameworkInit(nullptr, 0, 1, nullptr, 0, 1, &stListen, 8, 0, nullptr,
                                      bWithConn ? 1 : 0, &stClt, &stCb));
        ASSERT_EQ(0, SrvFrameworkStart());
        m_bStarted = true;
    }

    // Connects a plugin to the listener; the framework's descriptor in *piFd.
    void ConnectPlugIn(int* piFd) {
        m_iPeer = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un st{};
        st.sun_family = AF_UNIX;
        snprintf(st.sun_path, sizeof(st.sun_path), "%s/p.sock", m_sDir.c_str());
        ASSERT_EQ(0, connect(m_iPeer, reinterpret_cast<sockaddr*>(&st), sizeof(st)));
        ASSERT_TRUE(Pump([] { return !g_vAccepted.empty(); }));
        *piFd = g_vAccepted[0];
    }

    static bool Pump(const std::function<bool()>& fnDone) { return satest::PumpLoop(fnDone); }

    // Reads exactly n bytes from the plugin's end, driving the loop.
    Bytes ReadPeer(size_t n) {
        Bytes v;
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (v.size() < n && std::chrono::steady_clock::now() < tEnd) {
            SrvFrameworkLoopOnce();
            pollfd st{m_iPeer, POLLIN, 0};
            if (poll(&st, 1, 5) <= 0)
                continue;
            uint8_t auc[65536];
            const ssize_t l = read(m_iPeer, auc, sizeof(auc));
            if (l <= 0)
                break;
            v.insert(v.end(), auc, auc + l);
        }
        return v;
    }

    HostPkg m_stPkg;
    satest::TempDir m_stDir{"packsend"};
    const std::string m_sDir = m_stDir.Path();
    int m_iPeer = -1;
    int m_iListen = -1;
    bool m_bStarted = false;
};

TEST_F(PackSend, ByFdSendsPackedBytes) {
    Start(false);
    int iFd = -1;
    ConnectPlugIn(&iFd);
    FillHead(m_stPkg.Head(), 202, PROTO_REQ, 1);
    m_stPkg.Rec<tGetLBStatusReq>()->ulValue = 7;
    const Bytes expect = Pack(m_stPkg.Head());

    EXPECT_EQ(CNetMgr::SendMsg2PlugInByFd(iFd, 0, m_stPkg.Head(), true), 0u);
    EXPECT_EQ(ReadPeer(expect.size()), expect);
    EXPECT_TRUE(Logged("send msg 2 plugin. cmd[202], req[true]"));
    EXPECT_EQ(CNetMgr::SendMsg2Conn(iFd, m_stPkg.Head()), 0u);
    EXPECT_EQ(ReadPeer(expect.size()), expect);
    EXPECT_TRUE(Logged("send msg to conn. cmd[202], req[true]"));

    // Synchronous mode sends too.
    m_stEnv.bSync = true;
    EXPECT_EQ(CNetMgr::SendMsg2PlugInByFd(iFd, 0, m_stPkg.Head(), true), 0u);
    EXPECT_EQ(ReadPeer(expect.size()), expect);

    // Failures: packing, then an unknown descriptor.
    FillHead(m_stPkg.Head(), 203, PROTO_REQ, 0);
    EXPECT_EQ(CNetMgr::SendMsg2PlugInByFd(iFd, 0, m_stPkg.Head(), true), 15009u);
    EXPECT_TRUE(Logged("call PackTulipProtocol fail. bTulipV5[true], ulRet[15009]"));
    EXPECT_EQ(CNetMgr::SendMsg2Conn(iFd, m_stPkg.Head()), 15009u);
    FillHead(m_stPkg.Head(), 202, PROTO_REQ, 0);
    EXPECT_EQ(CNetMgr::SendMsg2Conn(100000, m_stPkg.Head()), 15011u);
    EXPECT_TRUE(Logged("call SrvFrameworkGetContext fail. ulRet[4294967295]"));
    // A descriptor in range but not connected: the framework refuses the send.
    EXPECT_EQ(CNetMgr::SendMsg2PlugInByFd(iFd + 10, 0, m_stPkg.Head(), true), 15011u);
    EXPECT_TRUE(Logged("call SrvFrameworkSend fail. ulRet[-1]"));
}

TEST_F(PackSend, ToPlugInByIdFollowsItsProtocolAndState) {
    Start(false);
    int iFd = -1;
    ConnectPlugIn(&iFd);
    m_stPlugIns.astLink[11] = {1, false, static_cast<uint32_t>(iFd)};

    // A proxy request 1001 in V5 form, then in the old form.
    FillHead(m_stPkg.Head(), 1001, PROTO_REQ, 0);
    m_stPkg.Head()->stTulipHead_V0.ulPluginId = 1011;
    const Bytes body = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    memcpy(m_stPkg.auc + 74, body.data(), body.size());
    m_stPkg.Head()->ulLength = 74 + 12;
    const Bytes v5 = Pack(m_stPkg.Head());
    ASSERT_EQ(v5.size(), 87u);
    EXPECT_EQ(CNetMgr::SendMsg2PlugIn(1011, m_stPkg.Head()), 0u);
    EXPECT_EQ(ReadPeer(v5.size()), v5);
    EXPECT_TRUE(Logged("call SrvFrameworkSend succ. plugin_id[1011], ulRet[0], ulSocketFd[" +
                       std::to_string(iFd) + "], bSyncDirectSend[0], sendLen[87]"));

    m_stPlugIns.astLink[11].bOldProto = true;
    EXPECT_EQ(CNetMgr::SendMsg2PlugIn(1011, m_stPkg.Head()), 0u);
    const Bytes old = ReadPeer(32 + 12);
    ASSERT_EQ(old.size(), 44u);
    EXPECT_EQ(old[9], 11);  // usType
    EXPECT_EQ(Bytes(old.begin() + 32, old.end()), body);

    // Bytes already packed.
    const Bytes raw = {1, 2, 3};
    EXPECT_EQ(CNetMgr::SendMsg2PlugIn(1011, raw.data(), 3), 0u);
    EXPECT_EQ(ReadPeer(3), raw);
}

TEST_F(PackSend, ToPlugInRefusals) {
    Start(false);
    FillHead(m_stPkg.Head(), 1001, PROTO_REQ, 0);
    m_stPkg.Head()->ulLength = 74 + 12;
    for (uint32_t ulId : {999u, 1032u}) {
        EXPECT_EQ(CNetMgr::SendMsg2PlugIn(ulId, m_stPkg.Head()), 10001u);
        EXPECT_TRUE(Logged("unvalid plugin id[" + std::to_string(ulId) + "]"));
    }
    m_stPlugIns.astLink[5] = {4, false, 0};  // forked, no heartbeat yet
    EXPECT_EQ(CNetMgr::SendMsg2PlugIn(1005, m_stPkg.Head()), 10002u);
    EXPECT_TRUE(Logged("ulPlugInId[1005] status[4] abnormal, discard msg[1001]"));
    const uint8_t auc[1] = {0};
    EXPECT_EQ(CNetMgr::SendMsg2PlugIn(1005, auc, 1), 10002u);
    EXPECT_TRUE(Logged("plugin status not normal, plugin_id[1005], status[4]"));

    // Normal, but its descriptor has no connection behind it.
    m_stPlugIns.astLink[5] = {1, false, 40};
    EXPECT_EQ(CNetMgr::SendMsg2PlugIn(1005, auc, 1), 15011u);
    EXPECT_TRUE(Logged("call SrvFrameworkSend fail. plugin_id[1005], ulRet[-1], ulSocketFd[40]"));
    m_stPlugIns.astLink[5] = {1, false, 100000};
    EXPECT_EQ(CNetMgr::SendMsg2PlugIn(1005, auc, 1), 15011u);
    EXPECT_TRUE(Logged("call SrvFrameworkGetContext fail. ulRet[4294967295], ulSocketFd[100000]"));

    // The default table knows no plugin.
    CNetMgr::SetPlugInTable(nullptr);
    EXPECT_EQ(CNetMgr::SendMsg2PlugIn(1005, auc, 1), 10002u);
}

TEST_F(PackSend, CloseTcpConnectionByName) {
    Start(true);
    ASSERT_TRUE(Pump([] { return !g_vConnected.empty(); }));
    EXPECT_TRUE(CNetMgr::CloseTcpConnection(CONN_NAME));
    EXPECT_TRUE(Logged("now begin to close tcp connection, iTcpName=1"));
    EXPECT_FALSE(CNetMgr::CloseTcpConnection(CONN_NAME));  // already closed
    EXPECT_FALSE(CNetMgr::CloseTcpConnection(2));          // never defined
}

// Calls that reached the installed transport; it passes them on to the
// socket framework.
int g_iTransportSends = 0;
int CountedSend(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf, int iLen) {
    ++g_iTransportSends;
    return SrvFrameworkSend(pstCtx, pUserInfo, pBuf, iLen);
}
int CountedSyncSend(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf, int iLen,
                    int iTimeoutSecs) {
    ++g_iTransportSends;
    return SrvFrameworkSyncSend(pstCtx, pUserInfo, pBuf, iLen, iTimeoutSecs);
}

// Every way bytes leave for a local client goes through the one transport;
// entries left empty keep the framework's.
TEST_F(PackSend, EverySendGoesThroughTheInstalledTransport) {
    SEC::tApiTransport stCounted{};
    stCounted.pfnSend = CountedSend;
    stCounted.pfnSyncSend = CountedSyncSend;
    SEC::SetApiTransport(&stCounted);
    g_iTransportSends = 0;
    Start(false);
    int iFd = -1;
    ConnectPlugIn(&iFd);
    m_stPlugIns.astLink[11] = {1, false, static_cast<uint32_t>(iFd)};
    FillHead(m_stPkg.Head(), 202, PROTO_REQ, 1);
    m_stPkg.Rec<tGetLBStatusReq>()->ulValue = 7;
    const Bytes expect = Pack(m_stPkg.Head());

    EXPECT_EQ(CNetMgr::SendMsg2PlugInByFd(iFd, 0, m_stPkg.Head(), true), 0u);
    EXPECT_EQ(CNetMgr::SendMsg2Conn(iFd, m_stPkg.Head()), 0u);
    m_stEnv.bSync = true;
    EXPECT_EQ(CNetMgr::SendMsg2PlugInByFd(iFd, 0, m_stPkg.Head(), true), 0u);
    const uint8_t auc[1] = {7};
    EXPECT_EQ(CNetMgr::SendMsg2PlugIn(1011, auc, 1), 0u);
    EXPECT_EQ(g_iTransportSends, 4);
    Bytes vAll = expect;
    for (int i = 0; i < 2; ++i) vAll.insert(vAll.end(), expect.begin(), expect.end());
    vAll.push_back(7);
    EXPECT_EQ(ReadPeer(vAll.size()), vAll);
    SEC::SetApiTransport(nullptr);
}

// Answers produced in one loop turn leave for their plugin together, in
// order, with one send when the turn ends.
TEST_F(PackSend, AnswersOfOneTurnLeaveTogetherInOrder) {
    Start(false);
    int iFd = -1;
    ConnectPlugIn(&iFd);
    Bytes vAll;
    const unsigned long ulSends = SrvFrameworkStreamSendCalls();
    for (uint32_t i = 0; i < 50; ++i) {
        FillHead(m_stPkg.Head(), 202, PROTO_REQ, 1);
        m_stPkg.Head()->stTulipHead_V0.ulSeq = i;
        m_stPkg.Rec<tGetLBStatusReq>()->ulValue = i;
        const Bytes one = Pack(m_stPkg.Head());
        vAll.insert(vAll.end(), one.begin(), one.end());
        ASSERT_EQ(CNetMgr::SendMsg2PlugInByFd(iFd, 0, m_stPkg.Head(), true), 0u);
    }
    EXPECT_EQ(SrvFrameworkStreamSendCalls(), ulSends);
    EXPECT_EQ(ReadPeer(vAll.size()), vAll);
    EXPECT_EQ(SrvFrameworkStreamSendCalls() - ulSends, 1u);
}

// An answer kept for a connection that has closed since is dropped and
// counted, never sent to the connection that holds the number now.
TEST_F(PackSend, AnswerWithAStaleConnectionSerialIsDropped) {
    Start(false);
    int iFd = -1;
    ConnectPlugIn(&iFd);
    const uint32_t ulSerial = SrvFrameworkConnSerial(iFd);
    ASSERT_NE(ulSerial, 0u);
    FillHead(m_stPkg.Head(), 202, PROTO_REQ, 1);
    m_stPkg.Rec<tGetLBStatusReq>()->ulValue = 7;
    const Bytes expect = Pack(m_stPkg.Head());

    const uint32_t ulDropped = CNetMgr::DroppedForClosedConn();
    EXPECT_EQ(CNetMgr::SendMsg2PlugInByFd(iFd, ulSerial + 1, m_stPkg.Head(), true), 15011u);
    EXPECT_EQ(CNetMgr::DroppedForClosedConn(), ulDropped + 1);
    EXPECT_TRUE(Logged("connection closed, answer dropped. fd[" + std::to_string(iFd) + "]"));
    EXPECT_EQ(CNetMgr::SendMsg2PlugInByFd(iFd, ulSerial, m_stPkg.Head(), true), 0u);
    EXPECT_EQ(ReadPeer(expect.size()), expect);
    EXPECT_EQ(CNetMgr::DroppedForClosedConn(), ulDropped + 1);
}

}  // namespace
}  // namespace pack_test
