// The connection API over the real socket framework and a loopback server.
#include <cstring>
#include <random>

#include "agent/conn/conn_api.h"
#include "agent/conn/conn_hooks.h"
#include "conn_test_env.h"
#include "agent/conn/net_data_compressor.h"

using namespace conntest;

namespace {

// Microsecond clock fed to the connection API through the pfnNowUs hook; tests move it forward to
// enter or leave a send-limit window.
uint64_t g_ullNowUs = 5000000;
// Always reports success, so the API never takes a failed clock read.
bool FakeNowUs(uint64_t* pull) {
    *pull = g_ullNowUs;
    return true;
}

// Builds a 301 body for agent 1 and plugin 1001; the content is copied verbatim, so it must fit
// acContent and stay under 65536 bytes for the uint16_t length.
tDPRpUserDataReq UserData(const std::string& sContent) {
    tDPRpUserDataReq st{};
    st.ulAgentId = 1;
    st.ulPluginId = 1001;
    st.stData.ucFlags = 0x02;  // a stale compressed flag is cleared before sending
    st.stData.usContentLen = static_cast<uint16_t>(sContent.size());
    memcpy(st.stData.acContent, sContent.data(), sContent.size());
    return st;
}

// SetUp connects, saves the configuration and installs the fake clock; TearDown undoes these in
// reverse before LinkTest closes the link.
class ConnApiTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        ASSERT_TRUE(Connect());
        // Saved after Connect so a test may change g_ConfMgr.m_stCnf freely and TearDown copies it
        // back.
        m_stSavedCnf = g_ConfMgr.m_stCnf;
        tConnHooks stHooks;
        stHooks.pfnNowUs = FakeNowUs;
        SetConnHooks(&stHooks);
        MarkLog();
    }
    void TearDown() override {
        SetConnHooks(nullptr);
        g_ConfMgr.m_stCnf = m_stSavedCnf;
        // The all-server-down test shrinks these; restoring the environment's values keeps later
        // tests from inheriting its one-server limit.
        CConnApi::Instance()->SetFailOverParam(10, 30, 16, 30, 60);
        CConnApi::Instance()->RecRcvEvent(0);
        LinkTest::TearDown();
    }
    CConnApi& Api() { return *CConnApi::Instance(); }
    tAgentCnf m_stSavedCnf;
};

TEST_F(ConnApiTest, DataPackagesAreLimitedPerFixedOneSecondWindow) {
    g_ConfMgr.m_stCnf.bAllowSendLimit = true;
    g_ConfMgr.m_stCnf.ulPkgSendLimit = 2;
    g_ullNowUs += 10000000;  // a fresh window
    const tDPRpUserDataReq stData = UserData("abc");
    EXPECT_TRUE(Api().DirectSendReq(1001, 301, 0, &stData));
    EXPECT_TRUE(Api().DirectSendReq(1001, 301, 0, &stData));
    // Taken after the two accepted sends, so the refused third can be shown to leave the sequence
    // unchanged.
    const uint32_t ulSeq = ConnReqSeq();
    EXPECT_FALSE(Api().DirectSendReq(1001, 301, 0, &stData));
    EXPECT_EQ(ConnReqSeq(), ulSeq) << "a refused package consumes no sequence number";
    EXPECT_TRUE(LogHas("Check package send limit failed. pkg_send_limit:[2] count:[2]"));

    const tGetCnfReq stCnf{7, 1000, 1};
    SEC::ApiContext stCtx{};
    EXPECT_TRUE(Api().CommonSendReq(&stCtx, 1000, 402, 3, &stCnf)) << "402 is not limited";

    // 0.9 s later the count is still 2; 0.2 s more, 1.1 s after the first send, is in a new window
    // and the send passes.
    g_ullNowUs += 900000;
    EXPECT_FALSE(Api().DirectSendReq(1001, 301, 0, &stData)) << "still the same window";
    g_ullNowUs += 200000;
    EXPECT_TRUE(Api().DirectSendReq(1001, 301, 0, &stData));
    // Four requests reached the peer: the two accepted 301s, the 402, and the 301 of the new
    // window.
    for (int i = 0; i < 4; ++i) {
        tPeerReq stReq;
        ASSERT_TRUE(ReadReq(&stReq));
    }
}

TEST_F(ConnApiTest, PayloadIsCompressedOnlyWhenItFitsAfterwards) {
    // A fixed seed gives the same noise each run; each byte is the low byte of a 32-bit draw,
    // which leaves nothing to compress.
    std::mt19937 rng(7);
    std::string sNoise(10240, '\0');
    for (char& c : sNoise) c = static_cast<char>(rng());
    const std::string sText = std::string(6000, 'a') + std::string(3000, 'b');
    struct {
        const std::string* psContent;
        bool bCompressed;
    } astCases[] = {{&sNoise, false}, {&sText, true}};
    for (const auto& stCase : astCases) {
        const tDPRpUserDataReq stData = UserData(*stCase.psContent);
        ASSERT_TRUE(Api().DirectSendReq(1001, 301, 0, &stData));
        tPeerReq stReq;
        ASSERT_TRUE(ReadReq(&stReq));
        const tDPRpData& stOut = stReq.Rec<tDPRpUserDataReq>().stData;
        // Bit 0x02 must reflect what the API decided, not the stale flag UserData sets.
        EXPECT_EQ((stOut.ucFlags & 0x02) != 0, stCase.bCompressed);
        std::string sGot(stOut.acContent, stOut.usContentLen);
        if (stCase.bCompressed) {
            // Sized to the largest content in the table; Decompress returns the plain length,
            // positive on success.
            std::string sPlain(10240, '\0');
            const int n = NetDataCompressor::Decompress(stOut.acContent, stOut.usContentLen,
                                                        sPlain.data(), 10240);
            ASSERT_GT(n, 0);
            sGot = sPlain.substr(0, static_cast<size_t>(n));
        }
        EXPECT_EQ(sGot, *stCase.psContent);
    }
    // Logged for the noise case, which went out uncompressed.
    EXPECT_TRUE(LogHas("Size too long after compressed."));
}

TEST_F(ConnApiTest, OnlyTheKeyExchangeTravelsInClear) {
    tInitSKeyReq stKey{};
    stKey.ucKeyVer = 1;
    stKey.ucPubKeyLen = 2;
    memcpy(stKey.acPubKey, "AB", 2);
    const tGetCnfReq stCnf{7, 1000, 1};
    const tDPRpUserDataReq stData = UserData("x");
    struct {
        uint32_t ulCmd;
        const void* pBody;
        uint8_t ucEncrypt;
    } astCases[] = {{201, &stKey, 0}, {402, &stCnf, 1}, {301, &stData, 1}};
    for (const auto& stCase : astCases) {
        ASSERT_TRUE(Api().DirectSendReq(1000, stCase.ulCmd, 0, stCase.pBody));
        tPeerReq stReq;
        ASSERT_TRUE(ReadReq(&stReq));
        // Unary plus turns the head fields into plain values, so gtest compares them and prints
        // them as numbers.
        EXPECT_EQ(+stReq.stHead.stTulipHead_V0.ulCmd, stCase.ulCmd);
        EXPECT_EQ(+stReq.stHead.stTulipHead_V0.ucEncrypt, stCase.ucEncrypt) << stCase.ulCmd;
    }
    EXPECT_FALSE(Api().DirectSendReq(1000, 999, 0, &stCnf));
    EXPECT_TRUE(LogHas("unexpect cmd: 999"));
}

TEST_F(ConnApiTest, ForwardedPluginPacketsCarryTheirBodyAsItCame) {
    const std::string sBody = "plugin-body-bytes";
    // The length counts a head plus the body; the peer receives the body's bytes unchanged behind
    // a head carrying the given plugin id.
    const uint32_t ulLen = sizeof(tTulipHead) + static_cast<uint32_t>(sBody.size());
    ASSERT_TRUE(Api().DirectSendReq(1003, 1002, 0, sBody.data(), ulLen));
    tPeerReq stReq;
    ASSERT_TRUE(ReadReq(&stReq));
    EXPECT_EQ(+stReq.stHead.stTulipHead_V0.ulPluginId, 1003u);
    EXPECT_EQ(std::string(stReq.vRec.begin(), stReq.vRec.end()), sBody);
    // A length that cannot hold the head is refused.
    EXPECT_FALSE(Api().DirectSendReq(1003, 1002, 0, sBody.data(), 10));
}

TEST_F(ConnApiTest, EveryRefusedSendWhileTheServerIsDownClosesTheLink) {
    const tGetCnfReq stCnf{7, 1000, 1};
    // Direct, common, then direct again, each on a fresh link, shows every refused send closes the
    // link, not only the first.
    for (bool bDirect : {true, false, true}) {
        // One server, failing past its limit long after its last answer.
        ASSERT_TRUE(Api().SetFailOverParam(1, 1, 16, 30, 600));
        // Moves the request clock 10 s past the last answer.
        SetNowSec(NowSec() + 10);
        Api().RecFailEvent(0);
        Api().RecFailEvent(0);
        Api().GetRandServerIdx(0);  // the probe of this retry interval has gone out
        ASSERT_TRUE(Api().IsAllServerDown());
        SEC::ApiContext stCtx{};
        const bool bSent = bDirect ? Api().DirectSendReq(1000, 402, 0, &stCnf)
                                   : Api().CommonSendReq(&stCtx, 1000, 402, 1, &stCnf);
        EXPECT_FALSE(bSent);
        EXPECT_TRUE(PeerClosed()) << (bDirect ? "direct" : "common");
        EXPECT_TRUE(LogHas("all server down."));
        // The agent closed this link, so the next pass needs a new framework and link.
        ASSERT_TRUE(Restart());
    }
}

TEST_F(ConnApiTest, QueryCommonResultAcceptsOnlyTheAnswerToItsOwnRequest) {
    const tGetCnfReq stCnf{7, 1000, 1};
    struct {
        uint32_t ulRet;
        bool bOlderSeq;
        bool bAccepted;
    } astCases[] = {{0, false, true}, {15010, false, true}, {0, true, false}};
    for (const auto& stCase : astCases) {
        SEC::ApiContext stCtx{};
        ASSERT_TRUE(Api().CommonSendReq(&stCtx, 1000, 402, 9, &stCnf));
        tPeerReq stReq;
        ASSERT_TRUE(ReadReq(&stReq));
        // CommonSendReq stores its sequence in stCtx.iSeq, and the peer sees the same number in
        // the head.
        EXPECT_EQ(+stReq.stHead.stTulipHead_V0.ulSeq, static_cast<uint32_t>(stCtx.iSeq));
        tGetCnfRsp stRsp{};
        // UINT32_MAX is Respond's default; the refused case answers with the sequence one below
        // the request's.
        const uint32_t ulSeq =
            stCase.bOlderSeq ? stReq.stHead.stTulipHead_V0.ulSeq - 1 : UINT32_MAX;
        // -7 and null mark values the query has not written.
        int iResult = -7;
        char* pRsp = nullptr;
        bool bQueried = false;
        // The query must run inside OnPkg while the parsed response is held, after the woken
        // service has run.
        g_fnWhileRspHeld = [&] {
            bQueried = Api().QueryCommonResult(&stCtx, &iResult, 402, &pRsp);
        };
        ASSERT_TRUE(Respond(stReq, stCase.ulRet, &stRsp, ulSeq));
        g_fnWhileRspHeld = nullptr;
        EXPECT_EQ(bQueried, stCase.bAccepted);
        if (stCase.bAccepted) {
            // A nonzero server code such as 15010 is passed through as the result; it still counts
            // as an answer.
            EXPECT_EQ(iResult, static_cast<int>(stCase.ulRet));
            EXPECT_NE(pRsp, nullptr);
        }
        // Once the event that brought it is handled, the answer is gone.
        EXPECT_FALSE(Api().QueryCommonResult(&stCtx, &iResult, 402, &pRsp));
    }
}

}  // namespace

namespace {

TEST(CompressStatTest, EveryFiveThousandCompressionsLogOneLineAndRestartTheTotals) {
    MarkLog();
    // Earlier tests may have compressed already, so the loop first completes the current 5000.
    // Starting at 12, it runs 4988 + 4999 times: one log line at 5000, then the totals restart and
    // end at 4999.
    const uint32_t ulToGo = 5000 - ConnCompressStat().ulCnt;
    for (uint32_t i = 0; i < ulToGo + 4999; ++i) {
        tDPRpData st{};
        st.usContentLen = 200;
        memset(st.acContent, 'z', 200);
        CConnApi::Instance()->DoCompress(&st);
        // 200 identical bytes always compress, so every pass counts.
        ASSERT_EQ(st.ucFlags & 0x02, 0x02);
    }
    EXPECT_EQ(LogCount("Package compressed reach 5000."), 1);
    EXPECT_EQ(ConnCompressStat().ulCnt, 4999u);
}

}  // namespace
