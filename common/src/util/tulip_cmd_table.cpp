#include "tulip_cmd_table.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "tulip_head.h"
#include "tulip_records.h"

namespace {
constexpr uint8_t D = TULIP_AGENT_DECODES;
constexpr uint8_t E = TULIP_AGENT_ENCODES;
constexpr uint8_t TO_SVR = TULIP_CMD_TO_SERVER;
constexpr uint8_t FROM_SVR = TULIP_CMD_FROM_SERVER;
constexpr uint8_t LOCAL = TULIP_CMD_FROM_LOCAL;
constexpr uint8_t DATA = TULIP_CMD_PLUGIN_DATA;
constexpr uint8_t CACHED = TULIP_CMD_CACHED;
constexpr uint8_t DIRECT = TULIP_CMD_DIRECT;
constexpr uint8_t CLEAR = TULIP_CMD_IN_CLEAR;
}  // namespace

// A request row: record, agent use, command facts and serving service.
#define TULIP_REQ(CMD, NAME, USE, FACTS, SVC) \
    { CMD, PROTO_REQ, &TulipDescOf<NAME>::stDesc, USE, FACTS, SVC }
#define TULIP_RSP(CMD, NAME, USE) \
    { CMD, PROTO_RSP, &TulipDescOf<NAME>::stDesc, USE, 0, SVC_NONE }
#define TULIP_RAW_REQ(CMD, USE, FACTS, SVC) \
    { CMD, PROTO_REQ, nullptr, USE, FACTS, SVC }

// 152, 303, 304, 306, 307, 1001 and 1002 have no response record; 153 exists
// only as the product of old-plugin conversion, so the agent never codes it
// itself (151 to 153 are served through the old plugin types). V5 plugins
// send 303 to 307 in clear: 303 and 304 are relayed, 305 is their heartbeat
// (answered with the agent's pid and clock), 306 and 307 ask to be stopped
// and carry no body of meaning (read as raw bytes and ignored). The answer to
// a plugin's 301 is encoded for the relay back. 601 and 603 are the agent's
// requests to a file server; 604 is the server asking for a file.
const tTulipCmdRecord g_astTulipCmdRecords[] = {
    TULIP_REQ(CMD_TASK_DISPATCH, tTaskReq, D, FROM_SVR, SVC_TASK),
    TULIP_RSP(CMD_TASK_DISPATCH, tTaskRsp, E),
    TULIP_REQ(CMD_PLUGIN_HB, tPlugInHbReq, D, 0, SVC_NONE),
    TULIP_RSP(CMD_PLUGIN_HB, tPlugInHbRsp, D),
    TULIP_REQ(CMD_PLUGIN_EXIT, tPlugInExitReq, D, 0, SVC_NONE),
    TULIP_REQ(CMD_PLUGIN_HB2, tPlugInHbReq, 0, 0, SVC_NONE),
    TULIP_RSP(CMD_PLUGIN_HB2, tPlugInHbRsp, 0),
    TULIP_REQ(CMD_CONN_INIT_SKEY, tInitSKeyReq, D | E, TO_SVR | CLEAR, SVC_NONE),
    TULIP_RSP(CMD_CONN_INIT_SKEY, tInitSKeyRsp, D),
    TULIP_REQ(CMD_CONN_GET_LB_STATUS, tGetLBStatusReq, D | E, TO_SVR, SVC_NONE),
    TULIP_RSP(CMD_CONN_GET_LB_STATUS, tGetLBStatusRsp, D),
    TULIP_REQ(CMD_DP_DPT_USER_DATA, tDPRpUserDataReq, D | E, TO_SVR | LOCAL | DATA | CACHED,
              SVC_PLUGIN_2_CONN),
    TULIP_RSP(CMD_DP_DPT_USER_DATA, tDPRpRsp, D | E),
    TULIP_REQ(CMD_DP_DPT_OP_LOG, tDPRpOpLogReq, D | E, TO_SVR | LOCAL | DATA | CACHED,
              SVC_PLUGIN_2_CONN),
    TULIP_RSP(CMD_DP_DPT_OP_LOG, tDPRpRsp, D),
    TULIP_REQ(CMD_DP_DPT_OLD_DATA, tDPRpOldDataReq, D | E, TO_SVR | LOCAL | DATA | DIRECT,
              SVC_PLUGIN_2_CONN),
    TULIP_REQ(CMD_DP_DPT_FILE_DATA, tDPRpFileDataReq, D | E, TO_SVR | LOCAL | DATA | DIRECT,
              SVC_PLUGIN_2_CONN),
    TULIP_REQ(CMD_PLUGIN_V5_HB, tPlugInHbReq, D, LOCAL, SVC_PLUGIN_HB),
    TULIP_RSP(CMD_PLUGIN_V5_HB, tPlugInHbRsp, E),
    TULIP_RAW_REQ(CMD_PLUGIN_V5_EXIT, D, LOCAL, SVC_PLUGIN_EXIT),
    TULIP_RAW_REQ(CMD_PLUGIN_V5_EXIT2, D, LOCAL, SVC_PLUGIN_EXIT),
    TULIP_REQ(CMD_ACNF_GET_ORIG_CONF, tGetOrigCnfReq, D | E, TO_SVR, SVC_NONE),
    TULIP_RSP(CMD_ACNF_GET_ORIG_CONF, tGetOrigCnfRsp, D),
    TULIP_REQ(CMD_ACNF_GET_CONF, tGetCnfReq, D | E, TO_SVR, SVC_NONE),
    TULIP_RSP(CMD_ACNF_GET_CONF, tGetCnfRsp, D),
    TULIP_REQ(CMD_ACNF_UPDT_PLUGIN_INFO, tUpdtPlugInInfoReq, E, TO_SVR, SVC_NONE),
    TULIP_RSP(CMD_ACNF_UPDT_PLUGIN_INFO, tDPRpRsp, D),
    TULIP_REQ(CMD_RM_AGENT_GET_CONN, tRMAgentGetConnReq, D | E, TO_SVR, SVC_NONE),
    TULIP_RSP(CMD_RM_AGENT_GET_CONN, tRMAgentGetConnRsp, D),
    TULIP_REQ(CMD_FILE_SVR_DWL_FILE, tDwlFileReq, E, TO_SVR, SVC_NONE),
    TULIP_RSP(CMD_FILE_SVR_DWL_FILE, tDwlFileRsp, D),
    TULIP_REQ(CMD_FILE_SVR_UPL_FILE, tUplFileReq, E, TO_SVR, SVC_NONE),
    TULIP_RSP(CMD_FILE_SVR_UPL_FILE, tUplFileRsp, D),
    TULIP_REQ(CMD_FILE_SVR_UPL_FILE_SEC, tUplFileSecReq, D, FROM_SVR, SVC_UPLOAD_FILE),
    TULIP_RSP(CMD_FILE_SVR_UPL_FILE_SEC, tUplFileSecRsp, E),
    TULIP_REQ(CMD_TASK_AGT_RPT_STATE, tTaskRptStateReq, E, TO_SVR, SVC_NONE),
    TULIP_RSP(CMD_TASK_AGT_RPT_STATE, tTaskRptStateRsp, D),
    TULIP_REQ(CMD_TASK_PLUGIN_RPT_STATE, tTaskRptStateReq, D | E, TO_SVR | LOCAL,
              SVC_PLUGIN_2_CONN),
    TULIP_RSP(CMD_TASK_PLUGIN_RPT_STATE, tTaskRptStateRsp, D),
    TULIP_REQ(CMD_ONLINE_HEARTBEAT, tHeartBeatReq, E, TO_SVR, SVC_NONE),
    TULIP_RSP(CMD_ONLINE_HEARTBEAT, tHeartBeatRsp, D),
    TULIP_RAW_REQ(CMD_AGENT_PROXY_TO_PLUGIN, D | E, FROM_SVR, SVC_AGENT_PROXY_2_PLUGIN),
    TULIP_RAW_REQ(CMD_AGENT_PROXY_FROM_PLUGIN, D | E, TO_SVR | LOCAL | DATA | DIRECT,
                  SVC_PLUGIN_2_CONN),
};
const uint32_t g_ulTulipCmdRecordCnt =
    sizeof(g_astTulipCmdRecords) / sizeof(g_astTulipCmdRecords[0]);

namespace {

bool RowLess(const tTulipCmdRecord* a, const tTulipCmdRecord* b) {
    return a->ulCmd != b->ulCmd ? a->ulCmd < b->ulCmd : a->ucReq < b->ucReq;
}

// The rows by command and direction, sorted once (table order kept among
// equals): the relay looks commands up several times per package, and a
// binary search takes 6 steps where the scan took up to 45.
using RowIndex = std::array<const tTulipCmdRecord*, std::size(g_astTulipCmdRecords)>;
const RowIndex& SortedRows() {
    static const RowIndex s_aIndex = [] {
        RowIndex a;
        for (size_t i = 0; i < a.size(); ++i) a[i] = &g_astTulipCmdRecords[i];
        std::stable_sort(a.begin(), a.end(), RowLess);
        return a;
    }();
    return s_aIndex;
}

}  // namespace

namespace {

// Commands below this number are found with one index into a table of row
// numbers (4 KiB, built on the first lookup): the relay looks commands up
// several times per package. Larger ones, and other directions, take the
// binary search.
constexpr uint32_t kDirectCmds = 2048;
constexpr uint8_t kNoRow = 0xFF;
static_assert(std::size(g_astTulipCmdRecords) < kNoRow, "row numbers fit a byte");

using DirectIndex = std::array<uint8_t, 2 * kDirectCmds>;
const DirectIndex& DirectRows() {
    static const DirectIndex s_aDirect = [] {
        DirectIndex a;
        a.fill(kNoRow);
        // From the sorted index, so that the first of equal rows wins as there.
        const RowIndex& aSorted = SortedRows();
        for (auto it = aSorted.rbegin(); it != aSorted.rend(); ++it) {
            const tTulipCmdRecord* pst = *it;
            if (pst->ulCmd < kDirectCmds && pst->ucReq <= 1)
                a[pst->ulCmd * 2 + pst->ucReq] = static_cast<uint8_t>(pst - g_astTulipCmdRecords);
        }
        return a;
    }();
    return s_aDirect;
}

const tTulipCmdRecord* SearchCmdRecord(uint32_t ulCmd, uint8_t ucReq) {
    const RowIndex& aIndex = SortedRows();
    tTulipCmdRecord stKey = {};
    stKey.ulCmd = ulCmd;
    stKey.ucReq = ucReq;
    const auto it = std::lower_bound(aIndex.begin(), aIndex.end(), &stKey, RowLess);
    return it != aIndex.end() && (*it)->ulCmd == ulCmd && (*it)->ucReq == ucReq ? *it : nullptr;
}

}  // namespace

const tTulipCmdRecord* TulipFindCmdRecord(uint32_t ulCmd, uint8_t ucReq) {
    if (ulCmd >= kDirectCmds || ucReq > 1)
        return SearchCmdRecord(ulCmd, ucReq);
    const uint8_t ucRow = DirectRows()[ulCmd * 2 + ucReq];
    return ucRow != kNoRow ? &g_astTulipCmdRecords[ucRow] : nullptr;
}

uint8_t TulipCmdFacts(uint32_t ulCmd) {
    const tTulipCmdRecord* pstRow = TulipFindCmdRecord(ulCmd, PROTO_REQ);
    return pstRow != nullptr ? pstRow->ucFacts : 0;
}

EServiceSlot TulipCmdService(uint32_t ulCmd, bool bFromServer) {
    const tTulipCmdRecord* pstRow = TulipFindCmdRecord(ulCmd, PROTO_REQ);
    const uint8_t ucFrom = bFromServer ? TULIP_CMD_FROM_SERVER : TULIP_CMD_FROM_LOCAL;
    return pstRow != nullptr && (pstRow->ucFacts & ucFrom) != 0 ? pstRow->eService : SVC_NONE;
}
