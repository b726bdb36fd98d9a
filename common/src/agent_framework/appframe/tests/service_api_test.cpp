// The request API: services send requests over a real socket pair through
// the transport seam; a peer answers; responses are parsed and wake the
// session they name, and CheckApiContext refuses what does not answer the
// service's own request.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_framework/appframe/api_transport.h"
#include "agent_framework/appframe/mnt_attr.h"
#include "agent_framework/appframe/request_api.h"
#include "agent_framework/appframe/service_manager.h"
#include "svc_test_env.h"
#include "svc_test_services.h"

using namespace SEC;
using svctest::AssertText;
using svctest::LogHas;
using svctest::SvcScript;
using svctest::TestService;

namespace {

// The test protocol: four host-order int32 fields.
struct TestPkt {
    // Packets are copied with memcpy and sent as raw bytes, so both ends must share this layout.
    // Both ends of the pair are in one process.
    int32_t iCmd;
    int32_t iSessId;
    int32_t iSeq;
    int32_t iBody;
};

// Every request uses this command, and CheckApiContext compares a response's command against it.
constexpr int CMD_REQ = 100;
constexpr int SVR_NAME = 1;  // socket framework name of the server link

// TestApi parses only packages of exactly sizeof(TestPkt) bytes (16). It keeps the last one in
// stLast and reports its command, session and sequence through SetRspInfo. iResets counts
// OnResetApi calls, so a test can see when a held response was dropped.
class TestApi : public CApi {
public:
    // Set this to true to skip SetRspInfo, which ParseWithoutResetOrRspInfoIsFlagged needs in
    // order to see the "m_bHasCallSetRspFunc" assertion.
    bool bSkipSetRsp = false;
    TestPkt stLast = {};
    int iResets = 0;

    bool OnParsePkg(const char* pPkg, int iPkgLen) override {
        if (iPkgLen != static_cast<int>(sizeof(TestPkt)))
            return false;
        std::memcpy(&stLast, pPkg, sizeof(stLast));
        if (!bSkipSetRsp)
            SetRspInfo(stLast.iCmd, stLast.iSessId, stLast.iSeq);
        return true;
    }
    void OnResetApi() override { ++iResets; }
};

// --- the transport seam over a socket pair ------------------------------

int g_aiPair[2] = {-1, -1};  // [0] the agent's end, [1] the server's end
// This is the only context PairGetCtx hands out. SetUp points it at the agent's end of the pair
// and marks it connected.
tSocketContext g_stCtx;

// Only SVR_NAME resolves, and only while the pair is open. Any other name returns -1; for example,
// name 33 makes SendReq log "inval iTcpAddrName = 33".
int PairGetCtx(int iAddrName, tSocketContext** ppstCtx, char** ppUserInfo) {
    if (iAddrName != SVR_NAME || g_aiPair[0] < 0)
        return -1;
    *ppstCtx = &g_stCtx;
    *ppUserInfo = nullptr;
    return 0;
}

// The send succeeds only if the whole buffer goes out in one call. MSG_NOSIGNAL turns a closed
// peer into a -1 return instead of a SIGPIPE, which SendFailuresAreReturnedUnchanged relies on.
int PairSend(tSocketContext* pstCtx, char*, const char* pBuf, int iLen) {
    const ssize_t n = send(pstCtx->iSocket, pBuf, iLen, MSG_NOSIGNAL);
    return n == iLen ? 0 : -1;
}

int g_iUdpSock = -1;
// The first argument is ignored and g_iUdpSock is used instead. Only the datagram test opens that
// socket.
int UdpSend(int, const struct sockaddr_in* pstPeer, const char* pBuf, int iLen) {
    const ssize_t n = sendto(g_iUdpSock, pBuf, iLen, 0,
                             reinterpret_cast<const struct sockaddr*>(pstPeer), sizeof(*pstPeer));
    return n == iLen ? 0 : -1;
}

// SetUp installs this transport for every ApiTest, and TearDown removes it with
// SetApiTransport(nullptr).
const tApiTransport g_stPairTransport = {PairGetCtx, PairSend, UdpSend, nullptr, nullptr, nullptr};

// Reads one packet with a deadline.
bool ReadPkt(int iFd, TestPkt* pPkt) {
    // The five seconds cover all partial reads together. Poll wakes every 100 ms to recheck the
    // deadline, and a recv of 0 (peer closed) or an error fails at once.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t uiGot = 0;
    char* p = reinterpret_cast<char*>(pPkt);
    while (uiGot < sizeof(*pPkt) && std::chrono::steady_clock::now() < tEnd) {
        struct pollfd stPfd = {iFd, POLLIN, 0};
        if (poll(&stPfd, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(iFd, p + uiGot, sizeof(*pPkt) - uiGot, 0);
        if (n <= 0)
            return false;
        uiGot += static_cast<size_t>(n);
    }
    // A packet that is still short at the deadline counts as a failure.
    return uiGot == sizeof(*pPkt);
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh pair, so bytes left over from one test never reach the next.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, g_aiPair), 0);
        g_stCtx = tSocketContext{};
        g_stCtx.iSocket = g_aiPair[0];
        g_stCtx.iStat = CTX_STAT_CONNECTED;
        g_stCtx.iAddrName = SVR_NAME;
        SetApiTransport(&g_stPairTransport);
        // This makes server index 0 SVR_NAME, so every SendReq(0, ...) below goes through the
        // pair.
        ASSERT_TRUE(api.AddTcpServerAddrName(SVR_NAME));
        ASSERT_TRUE(api.SetFailOverParam(10, 30, 16, 30, 60));
        // There are eight service slots; TearDown releases ids 0 to 7 to match.
        ASSERT_TRUE(mgr.Init(8, 2000, 0));
        // The mark is set after setup, so setup's own log lines are not counted.
        svctest::MarkLog();
    }
    void TearDown() override {
        for (int i = 0; i < 8; ++i) mgr.ReleaseService(i);
        SetApiTransport(nullptr);
        for (int& fd : g_aiPair) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
    }

    // A service that sends one request in OnStart and finishes with 0 when
    // the answer to that request arrives; other responses are refused and it
    // keeps waiting.
    struct Requester {
        SvcScript script;
        ApiContext stCtx = {};
        int iRefused = 0;
    };
    // A deque keeps earlier elements in place on emplace_back. The lambdas capture each Requester
    // by reference, so those references must stay valid.
    Requester& NewRequester() {
        m_dqRequesters.emplace_back();
        return m_dqRequesters.back();
    }
    int StartRequester(Requester& r, int iSeq) {
        // The context (session, sequence, server index, API) is stored before the send so that
        // fnProc can check the answer against it. The state changes before the send. A failed send
        // returns -2, which finishes the service at once.
        r.script.fnStart = [this, &r, iSeq](TestService& s) {
            TestPkt stReq = {CMD_REQ, s.GetSessId(), iSeq, 0};
            const int iIdx = api.GetRandServerIdx(0);
            r.stCtx = ApiContext{s.GetSessId(), iSeq, iIdx, &api};
            s.Go2Stat(1001, "WAIT_RSP", 0);
            return api.SendReq(iIdx, reinterpret_cast<const char*>(&stReq), sizeof(stReq)) == 0
                       ? 0
                       : -2;
        };
        // A refused response returns 0, so the service keeps waiting and the refusal is counted.
        // An accepted one records a receive for the server and finishes with the body, mapping 0
        // to 1 because 0 would keep waiting. For example, body 7 finishes with 7 and body 0
        // finishes with 1.
        r.script.fnProc = [&r](TestService&) {
            TestApi* pApi = static_cast<TestApi*>(r.stCtx.pApi);
            if (!pApi->CheckApiContext(&r.stCtx, CMD_REQ)) {
                ++r.iRefused;
                return 0;
            }
            pApi->RecRcvEvent(r.stCtx.iServerIdx);
            return 0 == pApi->stLast.iBody ? 1 : pApi->stLast.iBody;
        };
        ServiceContext ctx = svctest::ScriptContext(&r.script);
        CService* p = mgr.CreateService(svctest::TestFactory(), &ctx);
        EXPECT_NE(p, nullptr);
        const int iSess = p ? p->GetSessId() : -1;
        // This first run executes fnStart, which is where the request is sent.
        mgr.RunService(iSess);
        return iSess;
    }
    // The server answers; the agent side reads the bytes, parses them and
    // runs the session they name, as the package callback does.
    bool Deliver(const TestPkt& stRsp) {
        // The peer writes to its end, and the agent's end reads it back, as the socket framework
        // would.
        if (send(g_aiPair[1], &stRsp, sizeof(stRsp), MSG_NOSIGNAL) != sizeof(stRsp))
            return false;
        TestPkt stIn;
        if (!ReadPkt(g_aiPair[0], &stIn))
            return false;
        // The parse goes through whichever API is registered under SVR_NAME. The parsed response
        // stays ready only while oRsp lives (see ParsedResponseLastsWhileItIsHeldForItsService),
        // so it must outlive the RunService call.
        const CParsedRsp oRsp(CApi::GetApiByTcpName(SVR_NAME), reinterpret_cast<const char*>(&stIn),
                              sizeof(stIn));
        // This is false when the parse is refused or when no service has that session id, which
        // ResponseForAFreedSessionIsIgnored expects.
        return oRsp && mgr.RunService(oRsp.SessId());
    }

    std::deque<Requester> m_dqRequesters;  // outlive the services in TearDown
    TestApi api;
    CServiceManager mgr;
};

// Three requesters use sequences 10, 11 and 12. Only the middle one is answered, with body 7: it
// finishes with 7 and its slot is freed, while the other two never reach ProcAction.
TEST_F(ApiTest, ResponseWakesExactlyTheSessionItNames) {
    Requester* r[3] = {&NewRequester(), &NewRequester(), &NewRequester()};
    int aiSess[3];
    for (int i = 0; i < 3; ++i) aiSess[i] = StartRequester(*r[i], 10 + i);
    TestPkt astReq[3];
    for (auto& stReq : astReq) {
        ASSERT_TRUE(ReadPkt(g_aiPair[1], &stReq));
        EXPECT_EQ(stReq.iCmd, CMD_REQ);
    }
    EXPECT_EQ(astReq[1].iSessId, aiSess[1]);

    ASSERT_TRUE(Deliver({CMD_REQ, astReq[1].iSessId, astReq[1].iSeq, 7}));
    EXPECT_EQ(r[0]->script.iProcs + r[2]->script.iProcs, 0);
    EXPECT_EQ(r[1]->script.vFinished, std::vector<int>{7});
    EXPECT_EQ(mgr.GetService(aiSess[1]), nullptr);
    EXPECT_NE(mgr.GetService(aiSess[0]), nullptr);
    EXPECT_NE(mgr.GetService(aiSess[2]), nullptr);
}

TEST_F(ApiTest, AnswerToAnOldRequestIsRefusedAndTheServiceKeepsWaiting) {
    Requester& r = NewRequester();
    const int iSess = StartRequester(r, 21);
    TestPkt stReq;
    ASSERT_TRUE(ReadPkt(g_aiPair[1], &stReq));
    // Sequence 20 answers a request the service did not make, because it sent 21. The refusal log
    // lists the response's value first and the context's second.
    ASSERT_TRUE(Deliver({CMD_REQ, iSess, 20, 0}));  // an answer to seq 20
    EXPECT_EQ(r.iRefused, 1);
    EXPECT_TRUE(LogHas("session seq notmatch, sess_seq=20:21"));
    EXPECT_NE(mgr.GetService(iSess), nullptr);
    ASSERT_TRUE(Deliver({CMD_REQ, iSess, 21, 0}));
    EXPECT_EQ(r.script.vFinished, std::vector<int>{1});
}

TEST_F(ApiTest, ResponseForAFreedSessionIsIgnored) {
    Requester& r = NewRequester();
    const int iSess = StartRequester(r, 5);
    mgr.ReleaseService(iSess);
    svctest::MarkLog();
    EXPECT_FALSE(Deliver({CMD_REQ, iSess, 5, 0}));
    EXPECT_TRUE(LogHas("service with sess id " + std::to_string(iSess) + " not fount"));
}

TEST_F(ApiTest, CheckApiContextRefusesWhatDoesNotMatch) {
    // Before any package has been parsed, the API reports "api not ready".
    ASSERT_FALSE(api.CheckApiContext(nullptr, CMD_REQ));
    EXPECT_TRUE(LogHas("api not ready"));
    TestPkt stRsp = {CMD_REQ, 2, 7, 0};
    // The response {100, 2, 7} is held from here on. Each case below changes one field of the
    // context or the expected command; in every log line the response's value comes before the
    // context's.
    ASSERT_TRUE(api.ParsePkg(reinterpret_cast<const char*>(&stRsp), sizeof(stRsp)));
    const struct {
        ApiContext stCtx;
        int iCmd;
        const char* pszLog;  // null: accepted
    } astCases[] = {
        {{2, 7, 0, &api}, CMD_REQ, nullptr},
        {{2, 7, 0, &api}, 101, "msg cmd nomatch, need 101, actual 100"},
        {{3, 7, 0, &api}, CMD_REQ, "session id notmatch, sess_id=2:3"},
        {{2, 8, 0, &api}, CMD_REQ, "session seq notmatch, sess_seq=7:8"},
    };
    for (const auto& c : astCases) {
        svctest::MarkLog();
        EXPECT_EQ(api.CheckApiContext(&c.stCtx, c.iCmd), c.pszLog == nullptr);
        if (c.pszLog) {
            EXPECT_TRUE(LogHas(c.pszLog)) << c.pszLog;
        }
    }
}

// A 5-byte package is refused without becoming ready and without a reset. A null API gives false.
// A good parse stays ready only while oRsp lives; its destruction resets the command to -1 and the
// session to 0, and counts one OnResetApi.
TEST_F(ApiTest, ParsedResponseLastsWhileItIsHeldForItsService) {
    TestPkt stRsp = {CMD_REQ, 4, 1, 0};
    {
        const CParsedRsp oRefused(&api, "short", 5);
        EXPECT_FALSE(oRefused);
        EXPECT_FALSE(api.IsReady());
    }
    EXPECT_EQ(api.iResets, 0);
    {
        const CParsedRsp oNoApi(nullptr, reinterpret_cast<const char*>(&stRsp), sizeof(stRsp));
        EXPECT_FALSE(oNoApi);
    }
    {
        const CParsedRsp oRsp(&api, reinterpret_cast<const char*>(&stRsp), sizeof(stRsp));
        ASSERT_TRUE(oRsp);
        EXPECT_TRUE(api.IsReady());
        EXPECT_EQ(oRsp.Api(), &api);
        EXPECT_EQ(oRsp.SessId(), 4);
    }
    EXPECT_FALSE(api.IsReady());
    EXPECT_EQ(api.GetRspCmd(), -1);
    EXPECT_EQ(api.GetRspSessId(), 0);
    EXPECT_EQ(api.iResets, 1);
}

// ParsePkg still returns true in both flagged cases: a second parse without ResetApi logs
// "!m_bReady", and a parse that skips SetRspInfo logs "m_bHasCallSetRspFunc".
TEST_F(ApiTest, ParseWithoutResetOrRspInfoIsFlagged) {
    TestPkt stRsp = {CMD_REQ, 1, 1, 0};
    ASSERT_TRUE(api.ParsePkg(reinterpret_cast<const char*>(&stRsp), sizeof(stRsp)));
    svctest::MarkLog();
    ASSERT_TRUE(api.ParsePkg(reinterpret_cast<const char*>(&stRsp), sizeof(stRsp)));
    EXPECT_TRUE(LogHas(AssertText("!m_bReady")));
    api.ResetApi();
    api.bSkipSetRsp = true;
    ASSERT_TRUE(api.ParsePkg(reinterpret_cast<const char*>(&stRsp), sizeof(stRsp)));
    EXPECT_TRUE(LogHas(AssertText("m_bHasCallSetRspFunc")));
}

// udpApi is registered under UDP name 9 only while it lives, even when it is destroyed while
// holding a parsed response. A negative UDP name is refused and the name stays -1.
TEST_F(ApiTest, ApisAreFoundByTheirSocketNames) {
    EXPECT_EQ(CApi::GetApiByTcpName(SVR_NAME), &api);
    EXPECT_EQ(CApi::GetApiByTcpName(77), nullptr);
    {
        TestApi udpApi;
        udpApi.SetUdpName(9);
        EXPECT_EQ(CApi::GetApiByUdpName(9), &udpApi);
        TestPkt stRsp = {CMD_REQ, 1, 1, 0};
        ASSERT_TRUE(udpApi.ParsePkg(reinterpret_cast<const char*>(&stRsp), sizeof(stRsp)));
    }  // destroyed while holding a response
    EXPECT_EQ(CApi::GetApiByUdpName(9), nullptr);
    svctest::MarkLog();
    api.SetUdpName(-1);
    EXPECT_TRUE(LogHas(AssertText("iUdpName >= 0")));
    EXPECT_EQ(api.GetUdpName(), -1);
}

// Four failures are checked in turn. Name 33 does not resolve, so the send returns -1. Index 1 is
// beyond the single server. A zero length returns -1 with an assertion. A closed peer makes
// PairSend fail, so the send returns -1.
TEST_F(ApiTest, SendFailuresAreReturnedUnchanged) {
    TestApi noLink;
    ASSERT_TRUE(noLink.AddTcpServerAddrName(33));
    const char acPkg[4] = {1, 2, 3, 4};
    EXPECT_EQ(noLink.SendReq(0, acPkg, sizeof(acPkg)), -1);
    EXPECT_TRUE(LogHas("inval iTcpAddrName = 33"));
    EXPECT_NE(noLink.SendReq(1, acPkg, sizeof(acPkg)), 0);  // no such server
    EXPECT_EQ(api.SendReq(0, acPkg, 0), -1);
    EXPECT_TRUE(LogHas(AssertText("pPkg && iPkgLen > 0")));

    close(g_aiPair[1]);  // the peer is gone
    g_aiPair[1] = -1;
    EXPECT_EQ(api.SendReq(0, acPkg, sizeof(acPkg)), -1);
}

// The test's cipher: xor with the key's first byte.
void XorSeal(char* pA, int iA, const unsigned char* pucKeyA, char* pB, int iB,
             const unsigned char* pucKeyB) {
    // Each byte is xored with the first key byte only, so a 4-byte field 0x01020304 becomes
    // 0x01020304 ^ 0x5A5A5A5A. The second part uses its own key the same way.
    for (int i = 0; i < iA; ++i) pA[i] = static_cast<char>(pA[i] ^ pucKeyA[0]);
    for (int i = 0; i < iB; ++i) pB[i] = static_cast<char>(pB[i] ^ pucKeyB[0]);
}
const unsigned char kSealKey[SRVFW_SEAL_KEY_LEN] = {0x5A};

// Seals the body field of a TestPkt.
tApiSeal BodySeal() {
    tApiSeal st;
    // The sealed range is the body field: offset 12, length 4, inside the 16-byte package.
    st.iOff = offsetof(TestPkt, iBody);
    st.iLen = sizeof(int32_t);
    st.pfnSeal = XorSeal;
    st.pucKey = kSealKey;
    return st;
}

// A transport installed without a sealed send (the pair here) gets one that
// seals at once and sends with its own send; a part outside the package is
// refused.
TEST_F(ApiTest, SealedRequestLeavesSealedThroughAnInstalledTransport) {
    TestPkt stReq = {CMD_REQ, 1, 2, 0x01020304};
    ASSERT_EQ(api.SendReq(0, reinterpret_cast<char*>(&stReq), sizeof(stReq), BodySeal()), 0);
    TestPkt stIn = {};
    ASSERT_TRUE(ReadPkt(g_aiPair[1], &stIn));
    EXPECT_EQ(stIn.iSeq, 2);
    EXPECT_EQ(stIn.iBody, 0x01020304 ^ 0x5A5A5A5A);
    tApiSeal stOutside = BodySeal();
    // Eight bytes from offset 12 would end at byte 20, past the 16-byte package, so SendReq
    // refuses with -1.
    stOutside.iLen = 8;
    EXPECT_EQ(api.SendReq(0, reinterpret_cast<char*>(&stReq), sizeof(stReq), stOutside), -1);
}

TEST_F(ApiTest, DatagramServersGetTheRequestOnLoopback) {
    // The receiver binds to loopback port 0, and getsockname reads back the port the kernel chose.
    const int iRecv = socket(AF_INET, SOCK_DGRAM, 0);
    g_iUdpSock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(iRecv, 0);
    ASSERT_GE(g_iUdpSock, 0);
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(iRecv, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)), 0);
    socklen_t uiLen = sizeof(stAddr);
    ASSERT_EQ(getsockname(iRecv, reinterpret_cast<sockaddr*>(&stAddr), &uiLen), 0);

    TestApi udpApi;
    udpApi.SetUdpName(4);
    // The address is refused and logged because 300 is not a valid dotted-quad part. Port 0 is
    // refused too.
    EXPECT_FALSE(udpApi.AddUdpServerAddr("127.0.0.300", 9000));
    EXPECT_TRUE(LogHas("inval server addr 127.0.0.300:9000"));
    EXPECT_FALSE(udpApi.AddUdpServerAddr("127.0.0.1", 0));
    ASSERT_TRUE(udpApi.AddUdpServerAddr("127.0.0.1", ntohs(stAddr.sin_port)));
    EXPECT_EQ(udpApi.GetServerCnt(), 1);

    const TestPkt stReq = {CMD_REQ, 3, 9, 0};
    EXPECT_EQ(udpApi.SendReq(0, reinterpret_cast<const char*>(&stReq), sizeof(stReq)), 0);
    TestPkt stIn = {};
    struct pollfd stPfd = {iRecv, POLLIN, 0};
    ASSERT_EQ(poll(&stPfd, 1, 5000), 1);
    EXPECT_EQ(recv(iRecv, &stIn, sizeof(stIn), 0), static_cast<ssize_t>(sizeof(stIn)));
    EXPECT_EQ(stIn.iSeq, 9);
    // SendUdpReq takes an explicit address rather than a server index and returns a bool.
    EXPECT_TRUE(udpApi.SendUdpReq(&stAddr, reinterpret_cast<const char*>(&stReq), sizeof(stReq)));
    ASSERT_EQ(poll(&stPfd, 1, 5000), 1);
    EXPECT_EQ(recv(iRecv, &stIn, sizeof(stIn), 0), static_cast<ssize_t>(sizeof(stIn)));
    // A part still clear is sealed before the datagram leaves.
    TestPkt stSealed = {CMD_REQ, 3, 10, 0x11223344};
    EXPECT_EQ(udpApi.SendReq(0, reinterpret_cast<char*>(&stSealed), sizeof(stSealed), BodySeal()),
              0);
    ASSERT_EQ(poll(&stPfd, 1, 5000), 1);
    EXPECT_EQ(recv(iRecv, &stIn, sizeof(stIn), 0), static_cast<ssize_t>(sizeof(stIn)));
    EXPECT_EQ(stIn.iSeq, 10);
    EXPECT_EQ(stIn.iBody, 0x11223344 ^ 0x5A5A5A5A);
    close(iRecv);
    close(g_iUdpSock);
    g_iUdpSock = -1;
}

// The monitor counters: a failure counts on the fail id; a send to a down or
// weak server counts on theirs.
TEST_F(ApiTest, MonitorCountersFollowFailuresAndSendsToBadServers) {
    // Here 503 is read as the fail counter, 501 as the down counter and 502 as the weak counter.
    // Sixteen failures with no response mark the server down (more than 10) and weak (16 in the
    // window). After the first retry offer is taken, one send counts once on each of the down and
    // weak counters.
    api.SetAttrId(501, 502, 503);
    for (int i = 0; i < 16; ++i)
        api.RecFailEvent(0);  // never answered: down, and weak in this window
    int iFail = 0;
    ASSERT_EQ(AttrGet(503, &iFail), 0);
    EXPECT_EQ(iFail, 16);
    api.IsServerDown(0, true);  // take the first retry offer
    EXPECT_TRUE(api.IsAllServerDown());
    EXPECT_TRUE(api.IsAllServerWeak());

    const char acPkg[4] = {1, 2, 3, 4};
    ASSERT_EQ(api.SendReq(0, acPkg, sizeof(acPkg)), 0);
    int iDown = 0, iWeak = 0;
    EXPECT_EQ(AttrGet(501, &iDown), 0);
    EXPECT_EQ(AttrGet(502, &iWeak), 0);
    EXPECT_EQ(iDown, 1);
    EXPECT_EQ(iWeak, 1);
    api.RecRcvEvent(0);
    EXPECT_FALSE(api.IsAllServerDown());
}

// Each call to Instance returns the same object. Adding TCP name 42 registers it for lookup like
// any other API.
class SingleApi : public TestApi, public CApiSinglon<SingleApi> {};

TEST_F(ApiTest, SingletonApiIsBuiltOnceAndRegistered) {
    SingleApi* p = SingleApi::Instance();
    EXPECT_EQ(SingleApi::Instance(), p);
    ASSERT_TRUE(p->AddTcpServerAddrName(42));
    EXPECT_EQ(CApi::GetApiByTcpName(42), p);
}

}  // namespace
