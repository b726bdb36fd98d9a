// The agent's own services against the scripted loopback server: the fixture
// keeps the agent state each test changes and gives the common steps.
#pragma once

#include <cstring>

#include "agent/conn/conn_hooks.h"
#include "agent/conn/conn_state.h"
#include "conn_test_env.h"
#include "agent/key/dh_mgr.h"
#include "agent/conn/inner_svc_msg.h"
#include "agent_framework/appframe/service_manager.h"

namespace conntest {

// Records the last pfnSetClockBase call and how many calls the hook has seen.
struct tClockBase {
    int iCalls;
    uint32_t ulSvrTime;
    uint32_t ulMonoSec;
    uint64_t ullMonoMs;
};
// inline variables give one instance shared by every test file that includes this header.
inline tClockBase g_stClockBase;
inline uint64_t g_aullMonoMs[2];  // the monotonic clock at a heartbeat's send and receive

class ServiceTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is checked here
        // before connecting.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(Connect());
        // The configuration and remote settings are copied here so TearDown can put them back.
        m_stCnf = g_ConfMgr.m_stCnf;
        m_stTmp = g_ConfMgr.m_stTmpCnf;
        m_stRemote = RemoteCnf();
        g_ConfMgr.m_stTmpCnf.stCurConn = tCurConn{0x7F000001, m_usPort};
        ASSERT_EQ(g_DhMgr.InitDhParam(g_ConfMgr.m_stCnf.szParam_P, g_ConfMgr.m_stCnf.szParam_G,
                                      g_ConfMgr.m_stCnf.szConnPubKey),
                  0u);
        // A fixed system time keeps time-dependent results the same from run to run.
        g_ulSysTime = 1700000000;
        g_stClockBase = tClockBase{};
        tConnHooks stHooks;
        // The lambda captures nothing, so it converts to the hook's function pointer; it counts
        // calls through the global.
        stHooks.pfnSetClockBase = [](uint32_t ulSvr, uint32_t ulSec, uint64_t ullMs) {
            g_stClockBase = tClockBase{g_stClockBase.iCalls + 1, ulSvr, ulSec, ullMs};
        };
        stHooks.pfnRand = [] { return 1900u; };  // 1900 % 1800 = 100 s
        SetConnHooks(&stHooks);
        MarkLog();
    }
    void TearDown() override {
        // The services are freed while the hooks are still installed; the hooks are then cleared
        // and the configuration restored.
        FreeAllService();
        SetConnHooks(nullptr);
        g_ConfMgr.m_stCnf = m_stCnf;
        g_ConfMgr.m_stTmpCnf = m_stTmp;
        RemoteCnf() = m_stRemote;
        // The status flags go back to the values the tests start from.
        g_StatusMgr.ulProcStatus = PROC_STU_INIT;
        g_StatusMgr.bGetConnIPList = false;
        g_StatusMgr.bGCnfUpdtPending = true;
        DirectDiscard() = tDirectDiscard{};
        LinkTest::TearDown();
    }

    // The next request must be ulCmd.
    ::testing::AssertionResult Expect(uint32_t ulCmd, tPeerReq* pstReq) {
        if (!ReadReq(pstReq))
            return ::testing::AssertionFailure() << "no request, expected " << ulCmd;
        const uint32_t ulGot = pstReq->stHead.stTulipHead_V0.ulCmd;
        if (ulGot != ulCmd)
            return ::testing::AssertionFailure() << "got " << ulGot << ", expected " << ulCmd;
        return ::testing::AssertionSuccess();
    }
    // The state of the session waited past the 2000 ms state timeout.
    void Timeout() {
        // One millisecond past the state timeout, so CheckTimeout finds the session expired.
        AdvanceMs(2001);
        SEC::CServiceManager::Instance()->CheckTimeout();
    }
    // Answers the key exchange; both sides now hold the test key.
    void AnswerKey(const tPeerReq& stReq) {
        // The session key is set directly to TEST_SKEY rather than derived.
        memcpy(g_StatusMgr.aucSKey, TEST_SKEY, sizeof(TEST_SKEY));
        const tInitSKeyRsp stRsp{0};
        ASSERT_TRUE(Respond(stReq, 0, &stRsp));
    }
    // Fixed configuration values that tests compare with what the agent stores.
    stOrigCnf OrigCnf(uint32_t ulAgentId) const {
        stOrigCnf st{};
        st.ulAgentId = ulAgentId;
        st.usConnPort = 9988;
        st.ucConnIpCnt = 2;
        st.aulConnIp[0] = 0x7F000002;
        st.aulConnIp[1] = 0x7F000003;
        st.ulIdcId = 11;
        st.ulConnSetId = 12;
        st.ulManaZoneId = 13;
        return st;
    }
    // One master address as given and one fixed backup.
    tRMAgentGetConnRsp ConnList(uint32_t ulIp, uint16_t usPort) const {
        tRMAgentGetConnRsp st{};
        st.stMaster = tConnAddr{ulIp, usPort, 0};
        st.ucBakConnCnt = 1;
        st.astBakConn[0] = tConnAddr{0x7F000004, 9988, 0};
        return st;
    }

    tAgentCnf m_stCnf;
    tTmpCnf m_stTmp;
    tRemoteCnf m_stRemote;
};

}  // namespace conntest
