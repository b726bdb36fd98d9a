/*
 * Sends one heartbeat and acts on the answer. BuildHeartBeatReq fills the file-scope record
 * g_stHbReq from the agent configuration, the status manager, the remote configuration, the hooks
 * and the host facts. OnStart takes a monotonic send stamp, sends CMD_ONLINE_HEARTBEAT and enters
 * APP_STAT_CONN_HB. ProcAction takes a receive stamp and turns the server time into a time offset
 * and a clock base. It then walks the ordered actions: it schedules a configuration update at a
 * random delay, or it switches direct discard on. m_iValue counts timeouts, and OnFinish zeros the
 * stamps and frees the slot.
 */
#include "heartbeat_service.h"

#include <cstring>

#include "agent/common_helpers.h"
#include "conn_deps.h"
#include "conn_hooks.h"
#include "conn_state.h"
#include "host_facts.h"
#include "inner_svc_msg.h"
#include "agent_framework/util/service_factory.h"

SA_REGISTER_SERVICE(CHeartBeatService, INNER_SVC_HEART_BEAT);

namespace {

// Timeouts are counted; the third one (count greater than 2) finishes the service.
constexpr int HB_TIMEOUT_LIMIT = 2;
constexpr size_t OS_INFO_MAX = 30;
constexpr uint8_t MAC_BYTES = 6;
constexpr uint8_t VISUAL_ID_BYTES = 32;

tHeartBeatReq g_stHbReq;

// The seconds come from LoopClockMonoSec and the milliseconds from the loop clock, so both stamps
// share one monotonic source.
void MonoNow(uint32_t* pulSec, uint64_t* pullMs) {
    *pulSec = LoopClockMonoSec();
    *pullMs = g_stLoopClock.ullMonoMs;
}

// Copies text into a counted field of ulCap bytes, cut to ulMax characters.
template <class L>
void PutText(const char* psz, char* pDst, size_t ulMax, L& len) {
    // strnlen keeps the read within ulMax and no terminator is written; the count field carries
    // the length. For example, "abcde" with ulMax 30 copies 5 bytes and sets len to 5. ulMax must
    // fit both pDst and the type L.
    const size_t n = strnlen(psz, ulMax);
    memcpy(pDst, psz, n);
    len = static_cast<L>(n);
}

void FillPlugIns(tHeartBeatReq& st) {
    // The mask from the remote common block says which plugin slots are required, and it is
    // reported unchanged.
    const uint32_t ulMask = RemoteCnf().stCommon.ulValue2;
    st.ulPlugInMask = ulMask;
    st.ulRunMask = 1;  // the agent itself
    st.ucPlugInCnt = 0;
    // Slot 0 is the agent itself, already set in ulRunMask, so the loop starts at 1.
    for (uint32_t ulSlot = 1; ulSlot < MAX_PLUGIN_NUM; ++ulSlot) {
        const tPlugInRunStatus& stRun = g_StatusMgr.astPlugInStatus[ulSlot];
        const bool bRequired = (ulMask >> ulSlot) & 1u;
        // A slot is listed when its mask bit is set, or when its status is anything other than
        // closed or not allowed.
        if (!bRequired &&
            (stRun.ulStatus == PLUGIN_STU_CLOSED || stRun.ulStatus == PLUGIN_STU_NOT_ALLOWED))
            continue;
        // The id is the agent base plus the slot; slot 3 gives PLUGIN_ID_1000_AGENT_BASE + 3.
        const uint32_t ulId = PLUGIN_ID_1000_AGENT_BASE + ulSlot;
        // The count grows once per listed slot, so it is at most MAX_PLUGIN_NUM - 1, and astPlugIn
        // must hold that many entries.
        tPlugInStatus& stEntry = st.astPlugIn[st.ucPlugInCnt++];
        stEntry.ulPluginId = ulId;
        stEntry.ulVersion = RemoteCnf().astPlugInCnf[ulSlot].ulVersion;
        stEntry.ulConf = ConnHooks().pfnPlugInConf(ulId);
        stEntry.ucStatus = static_cast<uint8_t>(stRun.ulStatus);
        stEntry.ulValue5 = stRun.ulFirstHbTime;
        AGENT_LOG(TRACE, "plugin_id[%d] conf[%u]", static_cast<int>(ulId), stEntry.ulConf);
        // Only running plugins set their bit; with slot 2 normal and no others, ulRunMask becomes
        // 1 | 4 = 5.
        if (stRun.ulStatus == PLUGIN_STU_NORMAL)
            st.ulRunMask |= 1u << ulSlot;
    }
}

}  // namespace

void BuildHeartBeatReq(tHeartBeatReq* pstReq) {
    tHeartBeatReq& st = *pstReq;
    // Zeroing first leaves every field not set below, and every unused byte of the counted text
    // fields, at 0.
    memset(&st, 0, sizeof(st));
    st.ulAgentId = g_ConfMgr.m_stCnf.ulAgentId;
    st.ulConnIp = g_ConfMgr.m_stTmpCnf.stCurConn.ulIp;
    st.ulAgentVer = ConnHooks().ulAgentVersion;
    st.ulGlobalCnfVer = RemoteCnf().ulGlobalCnfVer;
    st.ucProcStatus = static_cast<uint8_t>(g_StatusMgr.ulProcStatus);
    st.ulValue6 = g_StatusMgr.ulStartTime;
    PutText(g_StatusMgr.sOSInfo, st.sOSInfo, OS_INFO_MAX, st.ucOSInfoLen);
    FillPlugIns(st);
    st.ulIp = ConnHooks().pfnLocalIp();
    st.ucMacLen = MAC_BYTES;
    // The hook writes the MAC into acMac while the length is fixed at 6 bytes.
    ConnHooks().pfnLocalMac(reinterpret_cast<uint8_t*>(st.acMac));
    st.ucVisualIdLen = VISUAL_ID_BYTES;
    // Exactly 32 bytes are copied whatever the string's terminator, matching the fixed
    // ucVisualIdLen.
    memcpy(st.acVisualIdMd5, g_ConfMgr.m_stMachineId.szVisualId, VISUAL_ID_BYTES);

    // The slow facts come from a cache that is refreshed by agent time. The "- 1" sizes below
    // leave out the source terminator, capping uname at 127 characters and arch at 15.
    const tSlowHostFacts& stSlow = SlowHostFacts(g_ulSysTime);
    PutText(stSlow.szUname, st.acUname, sizeof(stSlow.szUname) - 1, st.ucUnameLen);
    PutText(stSlow.szRelease, st.acRelease, sizeof(stSlow.szRelease) - 1, st.ucReleaseLen);
    PutText(stSlow.szArch, st.acArch, sizeof(stSlow.szArch) - 1, st.ucArchLen);
    st.usCpuCnt = stSlow.usCpuCnt;
    st.ullPageSize = stSlow.ullPageSize;
    // The fast facts are read on every build and are all zero when sysinfo fails.
    const tFastHostFacts stFast = FastHostFacts();
    st.ulUptime = stFast.ulUptime;
    st.ullTotalRam = stFast.ullTotalRam;
    st.ullFreeRam = stFast.ullFreeRam;
    st.ulProcCnt = stFast.ulProcCnt;
}

bool CHeartBeatService::OnSubInit(SEC::ServiceContext*) {
    AGENT_LOG(TRACE, "OnSubInit");
    // The timeout count is reset only here, not in OnStart.
    m_iValue = 0;  // timeouts
    return true;
}

void CHeartBeatService::ZeroTimes() {
    m_ulSndSec = m_ulRcvSec = 0;
    m_ullSndMs = m_ullRcvMs = 0;
}

int CHeartBeatService::OnStart() {
    AGENT_LOG(TRACE, "OnStart");
    BuildHeartBeatReq(&g_stHbReq);
    // Clearing all four stamps first stops a receive stamp from an earlier round from pairing with
    // this send in TakeServerTime.
    ZeroTimes();
    MonoNow(&m_ulSndSec, &m_ullSndMs);
    SendReqBody(CMD_ONLINE_HEARTBEAT, &g_stHbReq);
    Go2Stat(APP_STAT_CONN_HB, "APP_STAT_CONN_HB");
    return 0;
}

void CHeartBeatService::TakeServerTime(uint32_t ulSvrTime) {
    // Server times at or below MIN_VALID_SVR_TIME reset the offset to 0; a time of 0 is taken as
    // absent and is not logged.
    if (ulSvrTime <= MIN_VALID_SVR_TIME) {
        if (ulSvrTime != 0)
            AGENT_LOG(ERR, "unvalid server time: %s", TimeToStr(ulSvrTime));
        g_StatusMgr.iTimeOffSet = 0;
        return;
    }
    // The unsigned difference is cast to signed, so a system clock 50 s ahead wraps to -50, and a
    // server time 100 s ahead gives +100.
    g_StatusMgr.iTimeOffSet = static_cast<int32_t>(ulSvrTime - g_ulSysTime);
    // The clock base is set only when all four stamps are nonzero. It uses the midpoint of send
    // and receive, so a send at 100 s and a receive at 104 s give 102 s.
    if (m_ulSndSec != 0 && m_ullSndMs != 0 && m_ulRcvSec != 0 && m_ullRcvMs != 0)
        ConnHooks().pfnSetClockBase(ulSvrTime, (m_ulSndSec + m_ulRcvSec) / 2,
                                    (m_ullSndMs + m_ullRcvMs) / 2);
}

int CHeartBeatService::ProcAction() {
    if (GetStat() != APP_STAT_CONN_HB)
        return -1;
    int iResult = 0;
    char* pRsp = nullptr;
    // When no result is ready, it returns 0 and stays in APP_STAT_CONN_HB.
    if (!QueryResult(CMD_ONLINE_HEARTBEAT, &iResult, &pRsp)) {
        AGENT_LOG(ERR, "QueryCommonResult failed");
        return 0;
    }
    const tHeartBeatRsp* pstRsp = RspRecord<tHeartBeatRsp>(pRsp);
    if (iResult != 0 || pstRsp == nullptr) {
        AGENT_LOG(ERR, "QueryCommonResult fail, iResult[%d] != 0.", iResult);
        return iResult != 0 ? iResult : static_cast<int>(AG_RT_INTERNAL_ERR);
    }
    // The receive stamp must be taken before TakeServerTime, which needs it for the midpoint.
    MonoNow(&m_ulRcvSec, &m_ullRcvMs);
    TakeServerTime(pstRsp->ulSvrTime);

    tDirectDiscard& stDiscard = DirectDiscard();
    // Discard is switched off by every good answer and stays off unless this answer carries action
    // 2.
    stDiscard.bActive = false;
    // The server's count is capped to the array's capacity before the loop.
    const uint32_t ulCnt = pstRsp->ucActionCnt < sizeof(pstRsp->astAction) / sizeof(tHbAction)
                               ? pstRsp->ucActionCnt
                               : sizeof(pstRsp->astAction) / sizeof(tHbAction);
    for (uint32_t i = 0; i < ulCnt; ++i) {
        const tHbAction& stAct = pstRsp->astAction[i];
        // Only actions addressed to the agent base id are handled.
        if (stAct.ulPluginId != PLUGIN_ID_1000_AGENT_BASE)
            continue;
        if (stAct.ucAction == HB_ACT_UPDT_AGNT_GLOBAL_CNF) {
            // An update order is ignored unless the process is normal, and also ignored while an
            // earlier update is still pending.
            if (g_StatusMgr.ulProcStatus != PROC_STU_NORMAL) {
                AGENT_LOG(WARN,
                          "agent not normal,ulProcStatus[%u] . ignore HB_ACT_UPDT_AGNT_GLOBAL_CNF "
                          "action",
                          g_StatusMgr.ulProcStatus);
            } else if (!g_StatusMgr.bGCnfUpdtPending) {
                const uint32_t ulRand = ConnHooks().pfnRand();
                // The delay falls in 0 to 1799 s; a random value of 4000 gives 4000 % 1800 = 400,
                // so the update is due at g_ulSysTime + 400.
                const uint32_t ulAfter = ulRand % GCNF_UPDT_SPREAD_SECS;
                g_StatusMgr.bGCnfUpdtPending = true;
                g_StatusMgr.ulGCnfUpdtTime = g_ulSysTime + ulAfter;
                AGENT_LOG(WARN,
                          "need update global cnf. old cnf[%u], new cnf[%u], action time. after: "
                          "%u s.",
                          RemoteCnf().ulGlobalCnfVer, stAct.ulValue, ulAfter);
            }
        } else if (stAct.ucAction == HB_ACT_DIRECT_DISCARD) {
            stDiscard.bActive = true;
            // The percentage is capped at 100; when several discard actions arrive, the last one
            // wins.
            stDiscard.ulPercent = stAct.ulValue < 100 ? stAct.ulValue : 100;
            AGENT_LOG(DBG, "recv direct discard action hb. ulDiscardPercent[%u]",
                      stDiscard.ulPercent);
        }
    }
    Finish(AG_RT_OK);
    return 0;
}

void CHeartBeatService::OnTimeout() {
    AGENT_LOG(ERR, "OnTimeout, stat: %u", static_cast<unsigned>(GetStat()));
    // Each timeout counts and nothing is resent here; the service waits for a late answer until
    // the limit is passed.
    ++m_iValue;
    if (m_bSendSucc)
        ++g_StatusMgr.stMonitor.ulNetTimeOut;
    RecFailEvent();
    if (m_iValue > HB_TIMEOUT_LIMIT)
        Finish(AG_RT_TIMEOUT);
}

void CHeartBeatService::OnFinish(int iErrCode) {
    AGENT_LOG(TRACE, "OnFinish: %d", iErrCode);
    ZeroTimes();
    if (iErrCode != 0)
        AGENT_LOG(ERR, "CHeartBeatService finish . iErrCode: %d", iErrCode);
    FinInnerMsg(INNER_SVC_HEART_BEAT);
}
