// Internal messages, the common service's package copies and GenAppReq.
#include <arpa/inet.h>

#include <cstring>

#include "agent/conn/common_service.h"
#include "conn_test_env.h"
#include "agent/conn/inner_svc_msg.h"
#include "agent_framework/util/service_factory.h"
#include "agent_framework/appframe/service_manager.h"

using namespace conntest;

namespace {

// Waits in one state; the next run finishes it (or, when told, its start).
class OneStepService : public CCommonService {
public:
    // Inner message slot freed by OnFinish; 0 means none, for a service created directly rather
    // than as a duty.
    static uint32_t s_ulSlot;
    // Copy of the package head the service saw at init, checked by the tests.
    static tTulipHead s_stSeenHead;
    static bool s_bFinishAtStart;
    static int s_iStarts;
    // Runs during creation, so the head is captured before OnStart.
    bool OnSubInit(SEC::ServiceContext*) override {
        s_stSeenHead = *PkgHead();
        return true;
    }
    // Returning 1 finishes at once when s_bFinishAtStart is set; otherwise the service moves to
    // state 1010 and returns 0 to wait.
    int OnStart() override {
        ++s_iStarts;
        if (s_bFinishAtStart)
            return 1;
        Go2Stat(1010, "WAIT");
        return 0;
    }
    // The next run ends the service.
    int ProcAction() override { return 1; }
    // Freeing the slot here is what makes InnerMsgSession return -1 afterwards.
    void OnFinish(int) override {
        if (s_ulSlot != 0)
            FinInnerMsg(s_ulSlot);
    }
};
uint32_t OneStepService::s_ulSlot = 0;
tTulipHead OneStepService::s_stSeenHead;
bool OneStepService::s_bFinishAtStart = false;
int OneStepService::s_iStarts = 0;
SA_REGISTER_SERVICE(OneStepService);

class InnerMsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The heartbeat slot's factory is swapped for OneStepService and the saved one goes back
        // in TearDown.
        m_pSaved = SEC::FindServiceFactory(INNER_SVC_HEART_BEAT);
        SEC::SetServiceFactory(INNER_SVC_HEART_BEAT,
                               SEC::CImpSvcFactory<OneStepService>::Instance());
        OneStepService::s_ulSlot = INNER_SVC_HEART_BEAT;
        MarkLog();
    }
    void TearDown() override {
        // All services are freed before the factory is restored, so no OneStepService outlives the
        // test.
        FreeAllService();
        OneStepService::s_ulSlot = 0;
        OneStepService::s_bFinishAtStart = false;
        SEC::SetServiceFactory(INNER_SVC_HEART_BEAT, m_pSaved);
    }
    SEC::CServiceFactory* m_pSaved = nullptr;
};

TEST_F(InnerMsgTest, ADutyRunsOnceUntilItsServiceFinishes) {
    SEC::CServiceManager& mgr = *SEC::CServiceManager::Instance();
    const int iBefore = mgr.GetServiceCount();
    ASSERT_EQ(CreateInnerMsg(INNER_SVC_HEART_BEAT), 0u);
    const int iSess = InnerMsgSession(INNER_SVC_HEART_BEAT);
    ASSERT_GE(iSess, 0);
    EXPECT_EQ(+OneStepService::s_stSeenHead.stTulipHead_V0.ulCmd, INNER_SVC_HEART_BEAT);
    // An inner message carries a bare head: its length equals the head size.
    EXPECT_EQ(+OneStepService::s_stSeenHead.ulLength, sizeof(tTulipHead));
    // A second create for a waiting duty reuses its session and starts no new service, so the
    // count grows by one only.
    ASSERT_EQ(CreateInnerMsg(INNER_SVC_HEART_BEAT), 0u);
    EXPECT_EQ(InnerMsgSession(INNER_SVC_HEART_BEAT), iSess);
    EXPECT_EQ(mgr.GetServiceCount(), iBefore + 1);

    ASSERT_EQ(RunInnerMsg(INNER_SVC_HEART_BEAT), 0u);  // finishes
    EXPECT_EQ(InnerMsgSession(INNER_SVC_HEART_BEAT), -1);
    EXPECT_EQ(mgr.GetServiceCount(), iBefore);
    ASSERT_EQ(CreateInnerMsg(INNER_SVC_HEART_BEAT), 0u);
    EXPECT_GE(InnerMsgSession(INNER_SVC_HEART_BEAT), 0);
    // Exactly the one waiting duty is freed, and its slot is cleared with it.
    EXPECT_EQ(FreeAllService(), 1);
    EXPECT_EQ(InnerMsgSession(INNER_SVC_HEART_BEAT), -1);
}

// The duty's session is kept before its service first runs, so a service that
// finishes at once frees the duty again instead of leaving a dead session.
TEST_F(InnerMsgTest, ADutyFinishedAtItsStartCanRunAgain) {
    SEC::CServiceManager& mgr = *SEC::CServiceManager::Instance();
    const int iBefore = mgr.GetServiceCount();
    OneStepService::s_bFinishAtStart = true;
    OneStepService::s_iStarts = 0;
    for (int i = 1; i <= 2; ++i) {
        ASSERT_EQ(CreateInnerMsg(INNER_SVC_HEART_BEAT), 0u);
        EXPECT_EQ(OneStepService::s_iStarts, i);
        EXPECT_EQ(InnerMsgSession(INNER_SVC_HEART_BEAT), -1);
        EXPECT_EQ(mgr.GetServiceCount(), iBefore);
    }
}

// Out-of-range slots 7, 25, 6 and 20 and the unknown command 999 all give 15005.
TEST_F(InnerMsgTest, BadNumbersAndCommandsAreRefusedWithTheirLines) {
    EXPECT_EQ(RunInnerMsg(7), 15005u);
    EXPECT_TRUE(LogHas("inner msg abnormal. ulSvcCmd[7]"));
    EXPECT_EQ(RunInnerMsg(25), 15005u);
    EXPECT_TRUE(LogHas("unexpect ulSvcCmd[25]"));
    EXPECT_EQ(CreateInnerMsg(6), 15005u);
    EXPECT_EQ(FinInnerMsg(20), 15005u);
    void* pBody = nullptr;
    EXPECT_EQ(GenAppReq(999, &pBody), 15005u);
    EXPECT_TRUE(LogHas("unexpect cmd: 999"));
    EXPECT_FALSE(IsCommonSendCmd(1002));
    EXPECT_TRUE(IsCommonSendCmd(301));
}

// A V5 plugin request (plugin heartbeat, in clear) as the plugin sends it.
std::vector<uint8_t> PluginHbWire() {
    // Built in host form: the record is encoded after the head and one ETX byte closes the
    // package; the head is swapped to wire order only after ulLength is set, then copied in front.
    tTulipHead stHead{};
    stHead.ucStx = TULIP_STX;
    stHead.stTulipHead_V0.ulCmd = 151;
    stHead.stTulipHead_V0.ulPluginId = 1003;
    stHead.stTulipHead_V0.usSysID = SYS_ID::PLUGIN;
    stHead.stTulipHead_V0.ucReq = PROTO_REQ;
    tPlugInHbReq stRec{5, 6};
    std::vector<uint8_t> v(MAX_PKG_LEN);
    // In, the room left after the head; out, the encoded length.
    int iLen = static_cast<int>(v.size() - sizeof(tTulipHead));
    EXPECT_EQ(TulipEncode(&stRec, v.data() + sizeof(tTulipHead), &iLen), 0);
    // With a head of H bytes and a record of 8, the total is H + 9 and ETX sits at index H + 8.
    const uint32_t ulTotal = sizeof(tTulipHead) + static_cast<uint32_t>(iLen) + 1;
    v[ulTotal - 1] = TULIP_ETX;
    stHead.ulLength = ulTotal;
    TulipHeadSwap(&stHead);
    memcpy(v.data(), &stHead, sizeof(stHead));
    v.resize(ulTotal);
    return v;
}

TEST_F(InnerMsgTest, PluginPackagesGetTheAgentIdentityAndCachePackagesTheirLength) {
    SEC::CServiceManager& mgr = *SEC::CServiceManager::Instance();
    // This service is no duty, so its OnFinish must not free the heartbeat slot.
    OneStepService::s_ulSlot = 0;
    const tAgentCnf stSaved = g_ConfMgr.m_stCnf;
    g_ConfMgr.m_stCnf.ulAgentId = 4711;
    g_ConfMgr.m_stCnf.ulManaZoneId = 0x1234;
    const std::vector<uint8_t> vWire = PluginHbWire();
    SEC::ServiceContext stCtx{};
    stCtx.iType = SEC::SERVICE_TYPE_SOCKET;
    stCtx.iAddrName = 3;
    stCtx.pPkg = reinterpret_cast<const char*>(vWire.data());
    stCtx.iPkgLen = static_cast<int>(vWire.size());
    SEC::CService* pSvc =
        mgr.CreateService(SEC::CImpSvcFactory<OneStepService>::Instance(), &stCtx);
    ASSERT_NE(pSvc, nullptr);
    EXPECT_EQ(+OneStepService::s_stSeenHead.stTulipHead_V0.ulAgentId, 4711u);
    // Only the low byte of zone 0x1234 fits the one-byte field, giving 0x34; the plugin's own id
    // 1003 is kept.
    EXPECT_EQ(+OneStepService::s_stSeenHead.stTulipHead_V0.ucManaZoneId, 0x34);
    EXPECT_EQ(+OneStepService::s_stSeenHead.stTulipHead_V0.ulPluginId, 1003u);
    mgr.ReleaseService(pSvc->GetSessId());
    g_ConfMgr.m_stCnf = stSaved;

    // A replayed package (host form) whose recorded length disagrees.
    tTulipHead stHost{};
    stHost.ucStx = TULIP_STX;
    stHost.ulLength = sizeof(tTulipHead) + 10;
    std::vector<uint8_t> vHost(sizeof(tTulipHead) + 10);
    memcpy(vHost.data(), &stHost, sizeof(stHost));
    stCtx = SEC::ServiceContext{};
    stCtx.iType = SEC::SERVICE_TYPE_DATA_CACHE;
    stCtx.pPkg = reinterpret_cast<const char*>(vHost.data());
    // One byte short of the recorded length; with the head at 74 bytes this is 83 against 84.
    stCtx.iPkgLen = static_cast<int>(vHost.size()) - 1;
    EXPECT_EQ(mgr.CreateService(SEC::CImpSvcFactory<OneStepService>::Instance(), &stCtx), nullptr);
    EXPECT_TRUE(LogHas("unvalid data_cache msg. iPkgLen[83], ulLength[0]") ||
                LogHas("unvalid data_cache msg. iPkgLen[83], ulLength[84]"));
}

}  // namespace
