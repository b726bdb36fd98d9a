// Outage end to end on the real link: the connection API (with this module's
// send-state hook installed), the data cache and a loopback server peer. The
// relay's part is played by a small stand-in that does what the relay service
// does with a data package: send it; when that fails, count the failed answer
// and put the package into the cache; count a refusal of the cache as a drop.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "agent/agent_clock.h"
#include "agent/conn/conn_api.h"
#include "agent/conn/conn_hooks.h"
#include "agent/conn/tests/conn_test_env.h"
#include "agent/conn/net_data_compressor.h"
#include "agent/report/data_cache_mgr.h"
#include "agent/report/data_statistic.h"
#include "agent/report/report_hooks.h"
#include "base/result_codes.h"
#include "agent/status_mgr.h"
#include "util/tulip_head.h"

using namespace conntest;

namespace {

// A host-form 301 package: head, the user-data record, end byte. Its
// content is the package's name padded with zeros to CONTENT_LEN bytes.
constexpr uint32_t PKG_LEN = sizeof(tTulipHead) + sizeof(tDPRpUserDataReq) + 1;
constexpr uint32_t CONTENT_LEN = 10000;
// The cache keeps the head, the record up to the end of its content and the
// end byte.
constexpr uint32_t CACHED_LEN =
    sizeof(tTulipHead) + offsetof(tDPRpUserDataReq, stData.acContent) + CONTENT_LEN + 1;

std::vector<char> HostPkg(uint32_t ulNo) {
    std::vector<char> v(PKG_LEN, 0);
    tTulipHead stHead = {};
    stHead.ucStx = TULIP_STX;
    stHead.ulLength = PKG_LEN;
    stHead.stTulipHead_V0.ulCmd = 301;
    stHead.stTulipHead_V0.ulPluginId = 1001;
    memcpy(v.data(), &stHead, sizeof(stHead));
    auto* pstRec = reinterpret_cast<tDPRpUserDataReq*>(v.data() + sizeof(stHead));
    pstRec->ulPluginId = 1001;
    pstRec->ulFuncId = 5;
    snprintf(pstRec->stData.acContent, 32, "pkg-%05u", ulNo);
    pstRec->stData.usContentLen = CONTENT_LEN;
    v.back() = static_cast<char>(TULIP_ETX);
    return v;
}

// The stand-in relay: true when the package reached the link.
bool Relay(const char* pPkg, int iLen, bool bFromCache) {
    tDPRpUserDataReq stRec;
    memcpy(&stRec, pPkg + sizeof(tTulipHead), sizeof(stRec));
    const bool bSent = CConnApi::Instance()->DirectSendReq(1001, 301, 0, &stRec);
    CDataCacheMgr& oCache = CDataCacheMgr::Instance();
    oCache.SetDataRspResult(bSent);
    if (bSent) {
        StatisticData(bFromCache ? STAT_RESEND : STAT_REAL_SEND, pPkg, nullptr);
        return true;
    }
    if (oCache.AddDataPkg(pPkg, iLen) != AG_RT_OK) {
        ++g_StatusMgr.stMonitor.ulCacheAddFailCnt;
        StatisticData(STAT_DROP, pPkg, nullptr);
    }
    return false;
}

bool ReplayFromCache(const char* pPkg, int iLen) {
    Relay(pPkg, iLen, true);
    return true;  // the service ran; its failure is its own business
}

class OutageTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(Connect());
        tConnHooks stHooks;
        FillReportConnHooks(stHooks);
        SetConnHooks(&stHooks);
        ASSERT_TRUE(CDataCacheMgr::Instance().Init(CDataCacheMgr::MIN_SIZE));
        CDataCacheMgr::Instance().SetReplayFn(ReplayFromCache);
        g_StatusMgr.stMonitor = {};
        DataStatisticManager::Instance().Clear();
        g_ullSysTime64 = 5000000;
    }
    void TearDown() override {
        CDataCacheMgr::Instance().Release();
        SetConnHooks(nullptr);
        CConnApi::Instance()->RecRcvEvent(0);
        LinkTest::TearDown();
    }
    // Everything the peer receives until nothing more comes.
    void Drain(std::vector<std::string>* pvGot) {
        tPeerReq stReq;
        while (ReadReq(&stReq, 300)) {
            const tDPRpData& st = stReq.Rec<tDPRpUserDataReq>().stData;
            std::string sText(st.acContent, st.usContentLen);
            if ((st.ucFlags & 0x02) != 0) {  // the API compressed it
                std::string sPlain(10240, '\0');
                const int n = NetDataCompressor::Decompress(st.acContent, st.usContentLen,
                                                            sPlain.data(), 10240);
                sText = n > 0 ? sPlain.substr(0, static_cast<size_t>(n)) : std::string();
            }
            pvGot->push_back(sText.c_str());  // the name, without the padding
        }
    }
};

TEST_F(OutageTest, CachedPackagesReachTheServerOnceAfterTheLinkReturns) {
    std::vector<std::string> vGot;
    ASSERT_TRUE(Relay(HostPkg(0).data(), PKG_LEN, false));
    Drain(&vGot);

    // The server goes away: the link closes.
    close(m_iPeerFd);
    m_iPeerFd = -1;
    ASSERT_TRUE(Pump([] { return !g_StatusMgr.bConnConnected; }));
    CDataCacheMgr& oCache = CDataCacheMgr::Instance();
    const uint32_t ulCap = (CDataCacheMgr::MIN_SIZE - 36) / CACHED_LEN;
    const uint32_t ulTotal = ulCap + 5;
    for (uint32_t i = 1; i <= ulTotal; ++i) EXPECT_FALSE(Relay(HostPkg(i).data(), PKG_LEN, false));
    EXPECT_EQ(oCache.GetPkgCnt(), ulCap);
    EXPECT_EQ(g_StatusMgr.stMonitor.ulCacheAddFailCnt, 5u);
    EXPECT_EQ(g_StatusMgr.stMonitor.ulDropUserDataCnt, 5u);
    oCache.SendDataCachePkg();
    EXPECT_EQ(oCache.GetPkgCnt(), ulCap) << "no replay while the link is down";

    // The server is back; a fresh package goes through and is answered.
    ASSERT_TRUE(Restart());
    ASSERT_TRUE(Relay(HostPkg(ulTotal + 1).data(), PKG_LEN, false));
    g_ullSysTime64 += 2000;
    for (int i = 0; i < 100 && oCache.GetPkgCnt() > 0; ++i) {
        g_ullSysTime64 += 40;
        oCache.SendDataCachePkg();
        Drain(&vGot);
    }
    Drain(&vGot);
    EXPECT_EQ(oCache.GetPkgCnt(), 0u);

    // Every package the cache took arrived once; the five refused did not.
    std::set<std::string> setGot(vGot.begin(), vGot.end());
    EXPECT_EQ(setGot.size(), vGot.size()) << "a package arrived twice";
    for (uint32_t i = 0; i <= ulTotal + 1; ++i) {
        char szName[16];
        snprintf(szName, sizeof(szName), "pkg-%05u", i);
        const bool bRefused = i > ulCap && i <= ulTotal;
        EXPECT_EQ(setGot.count(szName), bRefused ? 0u : 1u) << szName;
    }
    uint32_t ulNum = 0, ulSize = 0, ulRec = 0;
    ASSERT_TRUE(
        DataStatisticManager::Instance().Peek(1001, 0, STAT_RESEND, &ulNum, &ulSize, &ulRec));
    EXPECT_EQ(ulNum, ulCap);
    ASSERT_TRUE(DataStatisticManager::Instance().Peek(1001, 0, STAT_DROP, &ulNum, &ulSize, &ulRec));
    EXPECT_EQ(ulNum, 5u);
}

}  // namespace
