// The request API on the real socket framework: a service's request leaves
// through the framework's client connection to a loopback peer, and the
// peer's answer comes back through the framework's package callbacks to the
// session that sent it.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "agent_framework/appframe/api_transport.h"
#include "agent_framework/appframe/request_api.h"
#include "sa_test/pump_loop.h"
#include "agent_framework/appframe/service_manager.h"
#include "socket_framework/srv_framework.h"
#include "svc_test_env.h"
#include "svc_test_services.h"

using namespace SEC;

namespace {

constexpr int SVR_NAME = 1;
constexpr int CMD_REQ = 402;

struct WirePkt {
    int32_t iCmd;
    int32_t iSessId;
    int32_t iSeq;
    int32_t iRet;
};

// WireApi parses only packages of exactly 16 bytes, copies the last one into stRsp and reports its
// command, session and sequence.
class WireApi : public CApi {
public:
    WirePkt stRsp = {};
    bool OnParsePkg(const char* pPkg, int iPkgLen) override {
        if (iPkgLen != static_cast<int>(sizeof(WirePkt)))
            return false;
        std::memcpy(&stRsp, pPkg, sizeof(stRsp));
        SetRspInfo(stRsp.iCmd, stRsp.iSessId, stRsp.iSeq);
        return true;
    }
};

// OnPkg runs services through this pointer. It is set only after mgr is initialised and is cleared
// in TearDown before the framework is stopped.
CServiceManager* g_pMgr = nullptr;
// OnConnect sets this, and SetUp pumps the framework until it is true.
bool g_bConnected = false;

// Every package is a fixed 16 bytes, so the head handler reports the full length straight away.
int OnHead(tSocketContext*, char*, int, char*, int, int* piPkgLen) {
    *piPkgLen = sizeof(WirePkt);
    return 0;
}

// What the agent's package callback does with a response.
int OnPkg(tSocketContext*, char*, int iAddrName, char* pPkg, int iPkgLen) {
    // The response is parsed by the API registered under the link's address name. A refused parse
    // returns -1 to the framework.
    const CParsedRsp oRsp(CApi::GetApiByTcpName(iAddrName), pPkg, iPkgLen);
    if (!oRsp)
        return -1;
    // The result is ignored. A response naming a freed session runs nothing.
    g_pMgr->RunService(oRsp.SessId());
    return 0;
}

int OnConnect(tSocketContext*, char*, int) {
    g_bConnected = true;
    return 0;
}

// Loops the framework until the condition holds or five seconds pass.
bool LoopUntil(const std::function<bool()>& fnDone) {
    return satest::PumpLoop(fnDone);
}

class LinkTest : public ::testing::Test, public svctest::ScriptOwner {
protected:
    void SetUp() override {
        // The listener is bound to loopback port 0, and its chosen port becomes the client's
        // target.
        m_iListen = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(m_iListen, 0);
        struct sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(m_iListen, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)), 0);
        ASSERT_EQ(listen(m_iListen, 4), 0);
        socklen_t uiLen = sizeof(stAddr);
        ASSERT_EQ(getsockname(m_iListen, reinterpret_cast<sockaddr*>(&stAddr), &uiLen), 0);

        // A single client definition makes the framework connect out to the listener under
        // SVR_NAME, with 16-byte heads.
        tSocketDefine stClt = {};
        snprintf(stClt.szAddr, sizeof(stClt.szAddr), "127.0.0.1");
        stClt.usPort = ntohs(stAddr.sin_port);
        stClt.iAddrName = SVR_NAME;
        stClt.iPkgHeadLen = sizeof(WirePkt);
        tSrvFwCallbacks stCb = {};
        stCb.pfnHandlePkgHead = OnHead;
        stCb.pfnHandlePkg = OnPkg;
        stCb.pfnHandleConnect = OnConnect;
        SrvFrameworkSetWaitTime(10);
        ASSERT_EQ(SrvFrameworkInit(nullptr, 0, 8, nullptr, 0, 0, nullptr, 0, 0, nullptr, 1, &stClt,
                                   &stCb),
                  0);
        ASSERT_EQ(SrvFrameworkStart(), 0);
        m_bStarted = true;
        g_bConnected = false;
        // SetUp first pumps until the framework reports the connection, then polls and accepts it,
        // so m_iPeer is the server side of that link.
        ASSERT_TRUE(LoopUntil([] { return g_bConnected; }));
        struct pollfd stPfd = {m_iListen, POLLIN, 0};
        ASSERT_EQ(poll(&stPfd, 1, 5000), 1);
        m_iPeer = accept(m_iListen, nullptr, nullptr);
        ASSERT_GE(m_iPeer, 0);

        SetApiTransport(nullptr);  // the socket framework itself
        ASSERT_TRUE(api.AddTcpServerAddrName(SVR_NAME));
        ASSERT_TRUE(mgr.Init(4, 2000, 0));
        // OnPkg dereferences g_pMgr, so it is set only after mgr.Init.
        g_pMgr = &mgr;
    }
    void TearDown() override {
        for (int i = 0; i < 4; ++i) mgr.ReleaseService(i);
        g_pMgr = nullptr;
        if (m_bStarted)
            SrvFrameworkFini();
        for (int fd : {m_iPeer, m_iListen})
            if (fd >= 0)
                close(fd);
    }
    bool ReadRequest(WirePkt* pPkt) {
        size_t uiGot = 0;
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (uiGot < sizeof(*pPkt) && std::chrono::steady_clock::now() < tEnd) {
            // Each pass gives the framework a turn and then polls the peer for 10 ms. Everything
            // shares a five-second deadline, and a recv of 0 or an error fails at once.
            SrvFrameworkLoopOnce();  // flushes anything the framework queued
            struct pollfd stPfd = {m_iPeer, POLLIN, 0};
            if (poll(&stPfd, 1, 10) <= 0)
                continue;
            const ssize_t n =
                recv(m_iPeer, reinterpret_cast<char*>(pPkt) + uiGot, sizeof(*pPkt) - uiGot, 0);
            if (n <= 0)
                return false;
            uiGot += static_cast<size_t>(n);
        }
        return uiGot == sizeof(*pPkt);
    }

    int m_iListen = -1;
    int m_iPeer = -1;
    bool m_bStarted = false;
    WireApi api;
    CServiceManager mgr;
};

// The service sends sequence 31 and waits in WAIT_CONF. The peer answers with iRet 15010, so the
// service finishes with 15010 and its slot is freed.
TEST_F(LinkTest, RequestAndResponseTravelThroughTheFramework) {
    svctest::SvcScript& script = NewScript();
    ApiContext stCtx = {};
    script.fnStart = [&](svctest::TestService& s) {
        const WirePkt stReq = {CMD_REQ, s.GetSessId(), 31, 0};
        stCtx = ApiContext{s.GetSessId(), 31, api.GetRandServerIdx(0), &api};
        s.Go2Stat(1001, "WAIT_CONF", 0);
        return api.SendReq(stCtx.iServerIdx, reinterpret_cast<const char*>(&stReq),
                           sizeof(stReq)) == 0
                   ? 0
                   : -2;
    };
    script.fnProc = [&](svctest::TestService&) {
        if (!api.CheckApiContext(&stCtx, CMD_REQ))
            return 0;
        api.RecRcvEvent(stCtx.iServerIdx);
        return api.stRsp.iRet;
    };
    ServiceContext ctx = svctest::ScriptContext(&script);
    CService* p = mgr.CreateService(svctest::TestFactory(), &ctx);
    ASSERT_NE(p, nullptr);
    const int iSess = p->GetSessId();
    ASSERT_TRUE(mgr.RunService(iSess));
    // After the first run the request has been handed to the framework but nothing has answered,
    // so the service is still waiting.
    ASSERT_TRUE(script.vFinished.empty());

    WirePkt stReq = {};
    ASSERT_TRUE(ReadRequest(&stReq));
    EXPECT_EQ(stReq.iCmd, CMD_REQ);
    EXPECT_EQ(stReq.iSessId, iSess);

    const WirePkt stRsp = {CMD_REQ, iSess, 31, 15010};
    ASSERT_EQ(send(m_iPeer, &stRsp, sizeof(stRsp), MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof(stRsp)));
    // The response reaches the service only through the framework's callbacks, so the test pumps
    // until OnPkg has run the service.
    ASSERT_TRUE(LoopUntil([&] { return !script.vFinished.empty(); }));
    EXPECT_EQ(script.vFinished, std::vector<int>{15010});
    EXPECT_EQ(mgr.GetService(iSess), nullptr);
}

// Both the listener and the accepted socket are closed. The test pumps until the client context is
// gone or no longer connected, and then any send on index 0 must fail.
TEST_F(LinkTest, ClosedLinkMakesTheSendFail) {
    // Nobody to reconnect to either: the framework retries the connection.
    close(m_iListen);
    m_iListen = -1;
    close(m_iPeer);
    m_iPeer = -1;
    tSocketContext* pstCtx = nullptr;
    char* pUserInfo = nullptr;
    // The framework notices the close on its next pass and drops the context.
    ASSERT_TRUE(LoopUntil([&] {
        return SrvFrameworkGetTcpClientContextbyName(SVR_NAME, &pstCtx, &pUserInfo) != 0 ||
               pstCtx->iStat != CTX_STAT_CONNECTED;
    }));
    const WirePkt stReq = {CMD_REQ, 0, 1, 0};
    EXPECT_NE(api.SendReq(0, reinterpret_cast<const char*>(&stReq), sizeof(stReq)), 0);
}

}  // namespace
