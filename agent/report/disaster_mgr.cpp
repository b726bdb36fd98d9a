/*
 * Decides whether a data package is dropped under the disaster policy, and parses the text list of
 * data types that a type-restricted policy matches against. Both discard checks first read the
 * package's command from its head with DataTypeOf. Only commands the command table marks as cached
 * go further; their plugin and function ids come from fixed body offsets. IsDirectDiscard reads
 * the settings returned by DirectDiscard, and IsPolicyDiscard reads the local policy held in the
 * temporary configuration. Both end in DecideByPercent, which draws from ReportRand.
 * ParseAgentDataType fills the policy's type array, and a refused text leaves its count at zero.
 */
#include "disaster_mgr.h"

#include <cstdlib>
#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "agent/conf/conf_mgr.h"
#include "agent/conn/conn_state.h"
#include "report_send.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_head.h"

namespace {

constexpr uint32_t MIN_PLUGIN_ID = 1000;
constexpr uint32_t MAX_PLUGIN_ID = 1031;
// The plugin id sits four bytes into the body and the function id eight bytes in. DataTypeOf
// requires BODY_FUNC_OFF + 4 bytes before it reads either one.
constexpr size_t BODY_PLUGIN_OFF = sizeof(tTulipHead) + 4;
constexpr size_t BODY_FUNC_OFF = sizeof(tTulipHead) + 8;

// Going through memcpy lets the read start at any alignment; the bytes are taken in host order
// with no swap.
uint32_t HostU32At(const char* p) {
    uint32_t ul;
    memcpy(&ul, p, sizeof(ul));
    return ul;
}

// The policy covers the commands the command table marks as cached.
bool IsDataCmd(uint32_t ulCmd) {
    return TulipCmdIs(ulCmd, TULIP_CMD_CACHED);
}

// Decimal digits of [p, pEnd) as the number they spell (wrapping, as strtoul
// of a bounded copy would not matter: ids are checked against their range).
uint32_t ParseU32(const char* p, const char* pEnd) {
    // The value accumulates in 64 bits so the check below sees a value above UINT32_MAX before it
    // could wrap; such a value returns UINT32_MAX, which then fails the plugin-id range. Spaces
    // are skipped and any other non-digit ends the number, so "10 05" gives 1, 10, 100, 1005. An
    // empty range gives 0.
    uint64_t ullVal = 0;
    for (; p < pEnd; ++p) {
        if (*p >= '0' && *p <= '9')
            ullVal = ullVal * 10 + static_cast<uint64_t>(*p - '0');
        else if (*p != ' ')
            break;
        if (ullVal > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<uint32_t>(ullVal);
}

}  // namespace

CAgentDisasterMgr& CAgentDisasterMgr::Instance() {
    static CAgentDisasterMgr s_oMgr;
    return s_oMgr;
}

tLocalDisasterPolicy& CAgentDisasterMgr::LocalPolicy() {
    return g_ConfMgr.m_stTmpCnf.stDisasterPolicy;
}

tPkgDataType CAgentDisasterMgr::DataTypeOf(const char* pPkg, int iPkgLen) {
    // Zero-initialised, so a null or too-short package yields command 0 and both ids 0.
    tPkgDataType st = {};
    if (pPkg == nullptr || iPkgLen < static_cast<int>(sizeof(tTulipHead)))
        return st;
    tTulipHead stHead;
    memcpy(&stHead, pPkg, sizeof(stHead));
    st.ulCmd = stHead.stTulipHead_V0.ulCmd;
    // For commands that are not cached, or packages too short to hold the function id, the ids
    // stay 0 and only the command is returned.
    if (!IsDataCmd(st.ulCmd) || iPkgLen < static_cast<int>(BODY_FUNC_OFF + 4))
        return st;
    st.ulPluginId = HostU32At(pPkg + BODY_PLUGIN_OFF);
    // Only CMD_DP_DPT_USER_DATA carries its function id in the body; every other cached command
    // gets OP_LOG_DATA_FUNC_ID.
    st.ulFuncId =
        st.ulCmd == CMD_DP_DPT_USER_DATA ? HostU32At(pPkg + BODY_FUNC_OFF) : OP_LOG_DATA_FUNC_ID;
    return st;
}

// With r = ReportRand() % 100 in 0..99, a percentage of 30 drops when r is 0..30, which is 31 of
// the 100 values.
bool CAgentDisasterMgr::DecideByPercent(uint32_t ulPercent) {
    if (ulPercent == 0)
        return false;
    if (ulPercent >= 100)
        return true;
    return ulPercent >= ReportRand() % 100;
}

bool CAgentDisasterMgr::IsDirectDiscard(const char* pPkg, int iPkgLen) const {
    const tDirectDiscard& st = DirectDiscard();
    if (!st.bActive || !IsDataCmd(DataTypeOf(pPkg, iPkgLen).ulCmd))
        return false;
    return DecideByPercent(st.ulPercent);
}

bool CAgentDisasterMgr::IsPolicyDiscard(const char* pPkg, int iPkgLen) const {
    const tLocalDisasterPolicy& st = LocalPolicy();
    const tPkgDataType stType = DataTypeOf(pPkg, iPkgLen);
    // Outside disaster mode, or for commands that are not cached, nothing is dropped.
    if (!st.bDisasterMode || !IsDataCmd(stType.ulCmd))
        return false;
    if (st.ulDisasterPolicy == DISASTER_POLICY_ALL)
        return DecideByPercent(st.ulDiscardPercent);
    if (st.ulDisasterPolicy != DISASTER_POLICY_TYPES)
        return false;
    // The stored count is clamped so that a count larger than the array cannot index past it.
    const uint32_t ulCnt =
        st.ucDataTypeCnt < MAX_DATA_TYPE_CNT ? st.ucDataTypeCnt : MAX_DATA_TYPE_CNT;
    // The first entry matching both ids decides the outcome. A package whose type is not listed is
    // kept.
    for (uint32_t i = 0; i < ulCnt; ++i) {
        if (st.astDataType[i].ulPlugInId == stType.ulPluginId &&
            st.astDataType[i].ulFuncId == stType.ulFuncId)
            return DecideByPercent(st.ulDiscardPercent);
    }
    return false;
}

bool CAgentDisasterMgr::ParseAgentDataType(const char* szText, tLocalDisasterPolicy* pstPolicy) {
    if (pstPolicy == nullptr)
        return false;
    // A refused list is refused whole: no group of it stays in force.
    if (!ParseGroups(szText, pstPolicy)) {
        pstPolicy->ucDataTypeCnt = 0;
        return false;
    }
    return true;
}

bool CAgentDisasterMgr::ParseGroups(const char* szText, tLocalDisasterPolicy* pstPolicy) {
    if (szText == nullptr)
        return false;
    // The copy keeps at most DATA_TYPE_TEXT_MAX characters, so groups beyond that point are never
    // seen.
    char szCopy[DATA_TYPE_TEXT_MAX + 1];
    snprintf(szCopy, sizeof(szCopy), "%s", szText);
    pstPolicy->ucDataTypeCnt = 0;
    if (szCopy[0] == '\0')
        return false;
    const char* p = szCopy;
    // Each group has the form "{plugin,func}", and text between groups is ignored;
    // "{1001,3}{1002,7}" yields two entries. A '{' with no later ',' and then '}' refuses the
    // whole text.
    while ((p = strchr(p, '{')) != nullptr) {
        const char* pComma = strchr(p + 1, ',');
        const char* pClose = pComma != nullptr ? strchr(pComma + 1, '}') : nullptr;
        if (pClose == nullptr)
            return false;
        const uint32_t ulPluginId = ParseU32(p + 1, pComma);
        const uint32_t ulFuncId = ParseU32(pComma + 1, pClose);
        // Only the plugin id is range-checked, to 1000..1031 inclusive; the function id is stored
        // as parsed.
        if (ulPluginId < MIN_PLUGIN_ID || ulPluginId > MAX_PLUGIN_ID) {
            AGENT_LOG(ERR, "unvalid plugin_id: %u", ulPluginId);
            return false;
        }
        if (pstPolicy->ucDataTypeCnt >= MAX_DATA_TYPE_CNT) {
            AGENT_LOG(ERR, "max data type cnt: %u",
                      static_cast<uint32_t>(pstPolicy->ucDataTypeCnt));
            return false;
        }
        pstPolicy->astDataType[pstPolicy->ucDataTypeCnt++] = {ulPluginId, ulFuncId};
        p = pClose + 1;
    }
    // A non-empty text with no group at all is refused as well, so ParseAgentDataType clears the
    // count.
    return pstPolicy->ucDataTypeCnt > 0;
}
