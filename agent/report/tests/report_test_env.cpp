/*
 * Gives the report tests one global environment and a per-test reset. The environment creates a
 * temporary directory, starts the suite log, points the configuration at that directory, and
 * installs a capturing sender and a scripted random source. CaptureSend and ScriptedRand read and
 * fill the shared globals g_vSent, g_bSendOk and g_vRand, which each test sets up or inspects.
 * ReportTest::SetUp clears all of that, plus the cache, counters and clock, so that no test sees
 * another's leftovers.
 */
#include "report_test_env.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "agent/agent_clock.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/conn_state.h"
#include "agent/report/data_cache_mgr.h"
#include "agent/report/data_statistic.h"
#include "agent_framework/appframe/log.h"
#include "sa_test/temp_dir.h"
#include "agent/report/op_log.h"
#include "agent/report/report_send.h"
#include "agent/status_mgr.h"
#include "util/tulip_head.h"

namespace reporttest {

std::vector<tSent> g_vSent;
bool g_bSendOk = true;
std::vector<uint32_t> g_vRand;

namespace {

std::unique_ptr<satest::TempDir> g_pDir;

// With g_bSendOk false the report is neither recorded nor sent, which lets a test act out a failed
// link. Otherwise a full record is copied out of pReq by command: the op-log layout for the op-log
// command and the old-data layout for any other. pReq must therefore point to at least that many
// bytes.
bool CaptureSend(uint32_t ulCmd, const void* pReq, uint8_t ucFuncId) {
    if (!g_bSendOk)
        return false;
    tSent st = {};
    st.ulCmd = ulCmd;
    st.ucFuncId = ucFuncId;
    if (ulCmd == CMD_DP_DPT_OP_LOG_REQ)
        memcpy(&st.stOpLog, pReq, sizeof(st.stOpLog));
    else
        memcpy(&st.stOldData, pReq, sizeof(st.stOldData));
    g_vSent.push_back(st);
    return true;
}

// Hands out the queued values in order, oldest first. Once the queue is empty it returns 0, so an
// unscripted test gets no random spread.
uint32_t ScriptedRand() {
    if (g_vRand.empty())
        return 0;
    const uint32_t ul = g_vRand.front();
    g_vRand.erase(g_vRand.begin());
    return ul;
}

class ReportTestEnv : public ::testing::Environment {
public:
    void SetUp() override {
        g_pDir = std::make_unique<satest::TempDir>("sa_report");
        ASSERT_FALSE(TestDir().empty());
        satest::StartSuiteLog();
        // SetDefault runs between two SetBaseDir calls, so whatever the defaults contain, the
        // temporary directory is the base in force afterwards.
        ASSERT_TRUE(g_ConfMgr.SetBaseDir(TestDir().c_str()));
        g_ConfMgr.SetDefault();
        ASSERT_TRUE(g_ConfMgr.SetBaseDir(TestDir().c_str()));
        SetReportSender(CaptureSend);
        SetReportRand(ScriptedRand);
    }
    void TearDown() override {
        SetReportSender(nullptr);
        SetReportRand(nullptr);
        CDataCacheMgr::Instance().Release();
        satest::StopSuiteLog();
        g_pDir.reset();
    }
};

// Registering at static initialisation makes gtest run this environment's SetUp before any test.
// gtest also takes ownership of the object.
const ::testing::Environment* const g_pEnv = ::testing::AddGlobalTestEnvironment(new ReportTestEnv);

}  // namespace

const std::string& TestDir() {
    return g_pDir->Path();
}

// memcpy allows an unaligned read inside a packet, and ntohl turns the big-endian field into host
// order.
uint32_t Be32(const void* p) {
    uint32_t ul;
    memcpy(&ul, p, sizeof(ul));
    return ntohl(ul);
}

std::vector<char> MakeDataPkg(uint32_t ulLen, uint32_t ulCmd, uint32_t ulPluginId,
                              uint32_t ulFuncId, uint16_t usSysId, uint16_t usNum) {
    std::vector<char> v(ulLen, 'x');
    tTulipHead stHead = {};
    stHead.ucStx = TULIP_STX;
    stHead.ulLength = ulLen;
    stHead.stTulipHead_V0.ulCmd = ulCmd;
    stHead.stTulipHead_V0.ulPluginId = ulPluginId;
    stHead.stTulipHead_V0.ucReq = PROTO_REQ;
    // The record count goes into the first two echo bytes, low byte first, and the sysid into the
    // next two. For example, usNum 0x0102 gives acEcho[0]=0x02 and acEcho[1]=0x01.
    stHead.stTulipHead_V0.acEcho[0] = static_cast<uint8_t>(usNum);
    stHead.stTulipHead_V0.acEcho[1] = static_cast<uint8_t>(usNum >> 8);
    stHead.stTulipHead_V0.acEcho[2] = static_cast<uint8_t>(usSysId);
    stHead.stTulipHead_V0.acEcho[3] = static_cast<uint8_t>(usSysId >> 8);
    memcpy(v.data(), &stHead, sizeof(stHead));
    const uint32_t aulBody[3] = {0, ulPluginId, ulFuncId};  // agent id, plugin, function/table
    memcpy(v.data() + sizeof(stHead), aulBody, sizeof(aulBody));
    v.back() = static_cast<char>(TULIP_ETX);
    return v;
}

std::vector<char> MakeHostDataPkg(uint32_t ulCmd, uint32_t ulContentLen, uint32_t ulNo,
                                  uint32_t ulTail) {
    const uint32_t ulRec = ulCmd == 301 ? sizeof(tDPRpUserDataReq) : sizeof(tDPRpOpLogReq);
    const uint32_t ulLen = sizeof(tTulipHead) + ulRec + ulTail;
    std::vector<char> v = MakeDataPkg(ulLen, ulCmd, 1001, ulNo);
    // Zeroes everything after the three body words (the first 12 bytes after the head) to the end
    // of the vector.
    std::fill(v.begin() + sizeof(tTulipHead) + 12, v.end(), 0);
    tDPRpData stData = {};
    stData.ulDataSeq = ulNo;
    stData.usContentLen = static_cast<uint16_t>(ulContentLen);
    // Content byte i is (ulNo + i) mod 256, so package 3 starts 3,4,5. ulContentLen must not
    // exceed acContent's size.
    for (uint32_t i = 0; i < ulContentLen; ++i) stData.acContent[i] = static_cast<char>(ulNo + i);
    const size_t uDataOff =
        ulCmd == 301 ? offsetof(tDPRpUserDataReq, stData) : offsetof(tDPRpOpLogReq, stData);
    memcpy(v.data() + sizeof(tTulipHead) + uDataOff, &stData, sizeof(stData));
    // The tail is filled backwards: the last byte is 0x90, the one before it 0x91, and so on.
    for (uint32_t i = 0; i < ulTail; ++i) v[ulLen - 1 - i] = static_cast<char>(0x90 + i);
    return v;
}

void DrainCache() {
    CDataCacheMgr& oCache = CDataCacheMgr::Instance();
    // The +1 makes the elapsed time strictly greater than the gate's delay. Each batch step also
    // adds one more than the gap.
    g_ullSysTime64 += CDataCacheMgr::RESUME_DELAY_MS + 1;
    for (int i = 0; i < 5000 && oCache.GetPkgCnt() > 0; ++i) {
        g_ullSysTime64 += CDataCacheMgr::BATCH_GAP_MS + 1;
        oCache.SendDataCachePkg();
    }
}

void ReportTest::SetUp() {
    g_vSent.clear();
    g_vRand.clear();
    g_bSendOk = true;
    // Reinstalled because a test may have swapped the random source.
    SetReportRand(ScriptedRand);
    g_StatusMgr.stMonitor = {};
    g_StatusMgr.ullSchedTriggered = 0;
    g_StatusMgr.ullSchedReceived = 0;
    g_StatusMgr.bSKeyOk = true;
    g_StatusMgr.bConnConnected = true;
    // Both clocks name the same instant: 1700000000 s and 1700000000000 ms.
    g_ulSysTime = 1700000000;
    g_ullSysTime64 = 1700000000000ULL;
    DataStatisticManager::Instance().Clear();
    COpLogMgr::Instance().ResetTimes();
    // The cache starts empty and without a replay function, so a replay does nothing unless a test
    // installs one.
    CDataCacheMgr::Instance().Release();
    CDataCacheMgr::Instance().SetReplayFn(nullptr);
    DirectDiscard() = {};
    g_ConfMgr.m_stTmpCnf.stDisasterPolicy = {};
    // Taken last, so log checks see only lines written by this test.
    MarkLog();
}

void ReportTest::TearDown() {
    CDataCacheMgr::Instance().Release();
}

}  // namespace reporttest
