// Plugin traffic through the agent: user data to the server and the answers
// back, operation logs, server messages to plugins, malformed plugin input.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "agent/conn/conn_api.h"
#include "agent/plugin/plugin_mgr.h"
#include "plugin_test_env.h"
#include "agent_framework/util/service_factory.h"
#include "agent_framework/appframe/service_manager.h"
#include "util/tulip_cmd_table.h"

using namespace plugintest;

namespace {

class RelayTest : public PlugInTest {
protected:
    void StartNormal(uint32_t ulId, const char* pszBin) {
        Install(ulId, pszBin);
        ASSERT_EQ(CPlugInMgr::RunPlugIn(ulId, PlugInCnf(ulId)), 0u);
        ASSERT_TRUE(WaitStatus(ulId, PLUGIN_STU_NORMAL));
        tPeerReq stStart;  // the start report
        ASSERT_TRUE(ReadCmd(CMD_DP_DPT_OP_LOG, &stStart));
    }
    int Services() { return SEC::CServiceManager::Instance()->GetServiceCount(); }
    // Closes local client iOld, waits until the agent has closed its side,
    // and connects a new client, which the agent should hold on the number it
    // held for iOld. This process is the agent too: the new client's socket
    // is made before the close, and the old client's own number is held, so
    // that nothing but the agent's accept takes the number freed.
    // -1 on failure; *piGot is the agent's number for the new client.
    int ReplaceClient(int iOld, int* piGot) {
        const int iNew = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (iNew < 0)
            return -1;
        m_vFds.push_back(iNew);
        MarkLog();
        close(iOld);
        m_vFds.erase(std::find(m_vFds.begin(), m_vFds.end(), iOld));
        m_vFds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!Pump([] { return LogHas("close conn. iAddrName: 3"); })) {
            ADD_FAILURE() << "the agent did not close its side";
            return -1;
        }
        sockaddr_un st{};
        st.sun_family = AF_UNIX;
        const std::string sPath = g_ConfMgr.m_stCnf.szUSocketFilePlugIn;
        if (sPath.size() >= sizeof(st.sun_path))
            return -1;
        memcpy(st.sun_path, sPath.c_str(), sPath.size() + 1);
        const int iAccepts = Accepts();
        if (connect(iNew, reinterpret_cast<sockaddr*>(&st), sizeof(st)) != 0 ||
            !Pump([&] { return Accepts() > iAccepts; }))
            return -1;
        *piGot = LastAcceptedFd();
        return iNew;
    }
    // A V5 request of a plugin carrying the record stRec with 3 content bytes.
    template <class T>
    static std::string DataReq(uint32_t ulCmd, uint32_t ulPluginId, T stRec) {
        stRec.ulPluginId = ulPluginId;
        stRec.stData.usContentLen = 3;
        memcpy(stRec.stData.acContent, "abc", 3);
        uint8_t auc[256];
        int iLen = sizeof(auc);
        EXPECT_EQ(TulipEncode(&stRec, auc, &iLen), 0);
        return V5Req(ulCmd, ulPluginId, std::string(reinterpret_cast<char*>(auc), iLen));
    }
    static bool NothingToRead(int iFd) {
        char c;
        return recv(iFd, &c, 1, MSG_DONTWAIT) == -1 && errno == EAGAIN;
    }
};

// Every service class registers itself beside its class and is linked in
// whole: each internal message and each slot the command table names has its
// class, but the task and upload services that are not built yet.
TEST(ServiceSlots, EveryDutyAndEveryServedRequestHasItsClass) {
    for (uint32_t ulSlot = INNER_SVC_LB_SELECT; ulSlot <= INNER_SVC_LAST; ++ulSlot)
        EXPECT_NE(SEC::FindServiceFactory(ulSlot), nullptr) << "internal message " << ulSlot;
    for (uint32_t i = 0; i < g_ulTulipCmdRecordCnt; ++i) {
        const EServiceSlot eSlot = g_astTulipCmdRecords[i].eService;
        if (eSlot == SVC_NONE || eSlot == SVC_TASK || eSlot == SVC_UPLOAD_FILE)
            continue;
        EXPECT_GT(eSlot, INNER_SVC_LAST) << g_astTulipCmdRecords[i].ulCmd;
        EXPECT_NE(SEC::FindServiceFactory(eSlot), nullptr) << g_astTulipCmdRecords[i].ulCmd;
    }
}

// The content the sample plugins send as package ulSeq.
std::string SampleContent(uint32_t ulSeq, uint32_t ulSize) {
    std::string s(ulSize, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(ulSeq >> (24 - 8 * i));
    for (uint32_t i = 4; i < ulSize; ++i) s[i] = static_cast<char>('a' + (ulSeq + i) % 26);
    return s;
}

TEST_F(RelayTest, UserDataArrivesInOrderAndEachAnswerReturns) {
    setenv("SAMPLE_PLUGIN_OPTS", "-r 200 -n 12 -z 1000 -f 7 -b 30", 1);
    StartNormal(1001, SAMPLE_V5_BIN);
    unsetenv("SAMPLE_PLUGIN_OPTS");
    for (uint32_t ulSeq = 1; ulSeq <= 12; ++ulSeq) {
        tPeerReq stReq;
        ASSERT_TRUE(ReadCmd(CMD_DP_DPT_USER_DATA, &stReq)) << ulSeq;
        const auto& st = stReq.Rec<tDPRpUserDataReq>();
        EXPECT_EQ(st.ulPluginId, 1001u);
        EXPECT_EQ(st.ulFuncId, 7u);
        EXPECT_EQ(st.stData.ulDataSeq, ulSeq);
        EXPECT_NE(st.stData.ucFlags & DATA_FLAG_COMPRESSED, 0) << "1000 patterned bytes shrink";
        EXPECT_EQ(Content(st.stData), SampleContent(ulSeq, 1000)) << ulSeq;
        const tDPRpRsp stRsp = {ulSeq * 10};
        ASSERT_TRUE(Respond(stReq, ulSeq == 5 ? 15012u : 0u, &stRsp));
    }
    EXPECT_TRUE(WaitOut(1001, "data-rsp seq=12 ret=0 value=120"));
    EXPECT_NE(PluginOut(1001).find("data-rsp seq=5 ret=15012"), std::string::npos);
    EXPECT_NE(PluginOut(1001).find("data-rsp seq=4 ret=0 value=40"), std::string::npos);
    EXPECT_TRUE(Pump([&] { return Services() == 0; }));
}

TEST_F(RelayTest, OperationLogOfTheAgentIsNotWaitedForOneOfAPluginIs) {
    const int iFd = Client(g_ConfMgr.m_stCnf.szUSocketFilePlugIn);
    ASSERT_GE(iFd, 0);
    for (uint32_t ulPluginId : {1000u, 1004u}) {
        tDPRpOpLogReq stLog{};
        stLog.ulTblId = 808;
        const std::string s = DataReq(CMD_DP_DPT_OP_LOG, ulPluginId, stLog);
        ASSERT_EQ(send(iFd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
        tPeerReq stReq;
        ASSERT_TRUE(ReadCmd(CMD_DP_DPT_OP_LOG, &stReq));
        EXPECT_EQ(stReq.Rec<tDPRpOpLogReq>().ulPluginId, ulPluginId);
        if (ulPluginId == 1000) {
            EXPECT_TRUE(Pump([&] { return Services() == 0; })) << Services();
        } else {
            EXPECT_FALSE(Pump([&] { return Services() == 0; }, 300));
            const tDPRpRsp stRsp = {1};
            ASSERT_TRUE(Respond(stReq, 0, &stRsp));
            EXPECT_TRUE(Pump([&] { return Services() == 0; }));
        }
    }
    // Neither answer goes back to the sender.
    char c;
    EXPECT_EQ(recv(iFd, &c, 1, MSG_DONTWAIT), -1);
}

// Client A sends user data and closes before the server answers; client B
// then holds A's descriptor number in the agent. The answer is dropped and
// counted; B receives nothing.
TEST_F(RelayTest, AnswerForAClosedClientNeverReachesTheNextHolderOfItsNumber) {
    const int iAccepts = Accepts();
    const int iA = Client(g_ConfMgr.m_stCnf.szUSocketFilePlugIn);
    ASSERT_TRUE(Pump([&] { return Accepts() > iAccepts; }));
    const int iAgentFd = LastAcceptedFd();
    const std::string s = DataReq(CMD_DP_DPT_USER_DATA, 1004, tDPRpUserDataReq{});
    ASSERT_EQ(send(iA, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
    tPeerReq stReq;
    ASSERT_TRUE(ReadCmd(CMD_DP_DPT_USER_DATA, &stReq));
    int iGot = -1;
    const int iB = ReplaceClient(iA, &iGot);
    ASSERT_GE(iB, 0);
    ASSERT_EQ(iGot, iAgentFd);

    const uint32_t ulDropped = CNetMgr::DroppedForClosedConn();
    const tDPRpRsp stRsp = {1};
    ASSERT_TRUE(Respond(stReq, 0, &stRsp));
    EXPECT_TRUE(Pump([&] { return CNetMgr::DroppedForClosedConn() == ulDropped + 1; }));
    EXPECT_TRUE(LogHas("connection closed, answer dropped"));
    EXPECT_TRUE(Pump([&] { return Services() == 0; }));
    EXPECT_TRUE(NothingToRead(iB));
}

// A plugin's connection closes (here one it heartbeat on); the plugin table
// forgets it, and a server message for the plugin goes to no local client,
// the next one to connect included.
TEST_F(RelayTest, ServerMessageForAPluginWhoseConnectionClosedReachesNoOtherClient) {
    setenv("SAMPLE_PLUGIN_OPTS", "-b 600", 1);
    StartNormal(1001, SAMPLE_V5_BIN);
    unsetenv("SAMPLE_PLUGIN_OPTS");
    const int iHb = Client(g_ConfMgr.m_stCnf.szUSocketFilePlugIn);
    const std::string sHb = V5Req(CMD_PLUGIN_V5_HB, 1001, HbBody(PlugInStatus(1001).ulPid, 1));
    ASSERT_EQ(send(iHb, sHb.data(), sHb.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sHb.size()));
    ASSERT_TRUE(Pump([] { return LogHas("heart_beat. pid"); }));
    const int iAgentFd = LastAcceptedFd();
    ASSERT_EQ(PlugInStatus(1001).ulSocketFd, static_cast<uint32_t>(iAgentFd));
    char acHbRsp[256];
    ASSERT_TRUE(Pump([&] { return recv(iHb, acHbRsp, sizeof(acHbRsp), MSG_DONTWAIT) > 0; }));
    int iGot = -1;
    const int iOther = ReplaceClient(iHb, &iGot);
    ASSERT_GE(iOther, 0);
    EXPECT_EQ(PlugInStatus(1001).ulSocketFd, PLUGIN_NO_SOCKET);

    std::string sBody(80, 'x');
    memset(&sBody[0], 0, 12);
    ASSERT_TRUE(SendServerReq(1001, 1001, sBody));
    EXPECT_TRUE(Pump([] { return LogHas("call SrvFrameworkGetContext fail"); }));
    EXPECT_TRUE(NothingToRead(iOther));
}

TEST_F(RelayTest, ServerMessageReachesNormalPluginsOnlyConvertedForOldOnes) {
    StartNormal(1001, SAMPLE_V5_BIN);
    StartNormal(1002, SAMPLE_OLD_BIN);
    std::string sBody(80, 'x');
    memset(&sBody[0], 0, 12);
    sBody[11] = 9;  // function id word at 8
    ASSERT_TRUE(SendServerReq(1001, 1001, sBody));
    EXPECT_TRUE(WaitOut(1001, "recv cmd=1001 plugin=1001 body_len=80"));
    ASSERT_TRUE(SendServerReq(1001, 1002, sBody));
    EXPECT_TRUE(WaitOut(1002, "recv proxy func=9 len=80"));
    ASSERT_TRUE(SendServerReq(1001, 1003, sBody));
    EXPECT_TRUE(
        Pump([] { return LogHas("pluginId[1003], ulCmd[1001]") && LogHas("iRet[10002]"); }));
}

TEST_F(RelayTest, ShortHeartbeatBodiesAreRefused) {
    Install(1001, SAMPLE_V5_BIN);
    PlugInStatus(1001).ulStatus = PLUGIN_STU_FORKED;
    // V5: the clock word is missing.
    const int iV5 = Client(g_ConfMgr.m_stCnf.szUSocketFilePlugIn);
    const tInitSKeyRsp stOneWord = {static_cast<uint32_t>(getpid())};
    uint8_t auc[64];
    int iLen = sizeof(auc);
    ASSERT_EQ(TulipEncode(&stOneWord, auc, &iLen), 0);
    const std::string s5 =
        V5Req(CMD_PLUGIN_V5_HB, 1001, std::string(reinterpret_cast<char*>(auc), iLen));
    ASSERT_EQ(send(iV5, s5.data(), s5.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s5.size()));
    EXPECT_TRUE(Pump([] { return LogHas("UnpackTulipProtocol fail. ulRet[15008]"); }));
    // Old protocol: two content bytes where the pid needs four.
    const int iOld = Client(g_ConfMgr.m_stCnf.szOldUSocketFile);
    const std::string sOld = OldMsg(1001, 1, std::string(2, '\x01'));
    ASSERT_EQ(send(iOld, sOld.data(), sOld.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(sOld.size()));
    EXPECT_TRUE(Pump([] { return LogHas("OldPlugProto2TulipV5 fail. ulRet[15008]"); }));
    EXPECT_EQ(PlugInStatus(1001).ulStatus, PLUGIN_STU_FORKED);
    EXPECT_EQ(PlugInStatus(1001).ulPid, 0u);
}

}  // namespace
