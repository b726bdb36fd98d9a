#include "tulip_cmd_table.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "tulip_head.h"
#include "tulip_records.h"

namespace {
constexpr uint8_t D = TULIP_AGENT_DECODES;
constexpr uint8_t E = TULIP_AGENT_ENCODES;
}  // namespace

#define TULIP_CMD(CMD, REQ, NAME, USE) \
    { CMD, REQ, &TulipDescOf<NAME>::stDesc, USE }
#define TULIP_RAW(CMD, REQ, USE) \
    { CMD, REQ, nullptr, USE }

// 152, 303, 304, 306, 307, 1001 and 1002 have no response record; 153 exists
// only as the product of old-plugin conversion, so the agent never codes it
// itself. V5 plugins send 303 to 307 in clear: 303 and 304 are relayed, 305
// is their heartbeat (answered with the agent's pid and clock), 306 and 307
// ask to be stopped and carry no body of meaning (read as raw bytes and
// ignored). The answer to a plugin's 301 is encoded for the relay back.
const tTulipCmdRecord g_astTulipCmdRecords[] = {
    TULIP_CMD(CMD_TASK_DISPATCH, PROTO_REQ, tTaskReq, D),
    TULIP_CMD(CMD_TASK_DISPATCH, PROTO_RSP, tTaskRsp, E),
    TULIP_CMD(CMD_PLUGIN_HB, PROTO_REQ, tPlugInHbReq, D),
    TULIP_CMD(CMD_PLUGIN_HB, PROTO_RSP, tPlugInHbRsp, D),
    TULIP_CMD(CMD_PLUGIN_EXIT, PROTO_REQ, tPlugInExitReq, D),
    TULIP_CMD(CMD_PLUGIN_HB2, PROTO_REQ, tPlugInHbReq, 0),
    TULIP_CMD(CMD_PLUGIN_HB2, PROTO_RSP, tPlugInHbRsp, 0),
    TULIP_CMD(CMD_CONN_INIT_SKEY, PROTO_REQ, tInitSKeyReq, D | E),
    TULIP_CMD(CMD_CONN_INIT_SKEY, PROTO_RSP, tInitSKeyRsp, D),
    TULIP_CMD(CMD_CONN_GET_LB_STATUS, PROTO_REQ, tGetLBStatusReq, D | E),
    TULIP_CMD(CMD_CONN_GET_LB_STATUS, PROTO_RSP, tGetLBStatusRsp, D),
    TULIP_CMD(CMD_DP_DPT_USER_DATA, PROTO_REQ, tDPRpUserDataReq, D | E),
    TULIP_CMD(CMD_DP_DPT_USER_DATA, PROTO_RSP, tDPRpRsp, D | E),
    TULIP_CMD(CMD_DP_DPT_OP_LOG, PROTO_REQ, tDPRpOpLogReq, D | E),
    TULIP_CMD(CMD_DP_DPT_OP_LOG, PROTO_RSP, tDPRpRsp, D),
    TULIP_CMD(CMD_DP_DPT_OLD_DATA, PROTO_REQ, tDPRpOldDataReq, D | E),
    TULIP_CMD(CMD_DP_DPT_FILE_DATA, PROTO_REQ, tDPRpFileDataReq, D | E),
    TULIP_CMD(CMD_PLUGIN_V5_HB, PROTO_REQ, tPlugInHbReq, D),
    TULIP_CMD(CMD_PLUGIN_V5_HB, PROTO_RSP, tPlugInHbRsp, E),
    TULIP_RAW(CMD_PLUGIN_V5_EXIT, PROTO_REQ, D),
    TULIP_RAW(CMD_PLUGIN_V5_EXIT2, PROTO_REQ, D),
    TULIP_CMD(CMD_ACNF_GET_ORIG_CONF, PROTO_REQ, tGetOrigCnfReq, D | E),
    TULIP_CMD(CMD_ACNF_GET_ORIG_CONF, PROTO_RSP, tGetOrigCnfRsp, D),
    TULIP_CMD(CMD_ACNF_GET_CONF, PROTO_REQ, tGetCnfReq, D | E),
    TULIP_CMD(CMD_ACNF_GET_CONF, PROTO_RSP, tGetCnfRsp, D),
    TULIP_CMD(CMD_ACNF_UPDT_PLUGIN_INFO, PROTO_REQ, tUpdtPlugInInfoReq, E),
    TULIP_CMD(CMD_ACNF_UPDT_PLUGIN_INFO, PROTO_RSP, tDPRpRsp, D),
    TULIP_CMD(CMD_RM_AGENT_GET_CONN, PROTO_REQ, tRMAgentGetConnReq, D | E),
    TULIP_CMD(CMD_RM_AGENT_GET_CONN, PROTO_RSP, tRMAgentGetConnRsp, D),
    TULIP_CMD(CMD_FILE_SVR_DWL_FILE, PROTO_REQ, tDwlFileReq, E),
    TULIP_CMD(CMD_FILE_SVR_DWL_FILE, PROTO_RSP, tDwlFileRsp, D),
    TULIP_CMD(CMD_FILE_SVR_UPL_FILE, PROTO_REQ, tUplFileReq, E),
    TULIP_CMD(CMD_FILE_SVR_UPL_FILE, PROTO_RSP, tUplFileRsp, D),
    TULIP_CMD(CMD_FILE_SVR_UPL_FILE_SEC, PROTO_REQ, tUplFileSecReq, D),
    TULIP_CMD(CMD_FILE_SVR_UPL_FILE_SEC, PROTO_RSP, tUplFileSecRsp, E),
    TULIP_CMD(CMD_TASK_AGT_RPT_STATE, PROTO_REQ, tTaskRptStateReq, E),
    TULIP_CMD(CMD_TASK_AGT_RPT_STATE, PROTO_RSP, tTaskRptStateRsp, D),
    TULIP_CMD(CMD_TASK_PLUGIN_RPT_STATE, PROTO_REQ, tTaskRptStateReq, D | E),
    TULIP_CMD(CMD_TASK_PLUGIN_RPT_STATE, PROTO_RSP, tTaskRptStateRsp, D),
    TULIP_CMD(CMD_ONLINE_HEARTBEAT, PROTO_REQ, tHeartBeatReq, E),
    TULIP_CMD(CMD_ONLINE_HEARTBEAT, PROTO_RSP, tHeartBeatRsp, D),
    TULIP_RAW(CMD_AGENT_PROXY_TO_PLUGIN, PROTO_REQ, D | E),
    TULIP_RAW(CMD_AGENT_PROXY_FROM_PLUGIN, PROTO_REQ, D | E),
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

const tTulipCmdRecord* TulipFindCmdRecord(uint32_t ulCmd, uint8_t ucReq) {
    const RowIndex& aIndex = SortedRows();
    tTulipCmdRecord stKey = {};
    stKey.ulCmd = ulCmd;
    stKey.ucReq = ucReq;
    const auto it = std::lower_bound(aIndex.begin(), aIndex.end(), &stKey, RowLess);
    return it != aIndex.end() && (*it)->ulCmd == ulCmd && (*it)->ucReq == ucReq ? *it : nullptr;
}
