// The command table against the command list: which record each command
// carries, and which of them the agent itself decodes and encodes.
#include <gtest/gtest.h>

#include <set>

#include "tulip_cmd_table.h"
#include "tulip_head.h"
#include "tulip_records.h"

namespace {

std::set<uint32_t> AgentSet(uint8_t ucReq, uint8_t ucUse) {
    std::set<uint32_t> set;
    for (uint32_t i = 0; i < g_ulTulipCmdRecordCnt; ++i) {
        const tTulipCmdRecord& st = g_astTulipCmdRecords[i];
        if (st.ucReq == ucReq && (st.ucAgentUse & ucUse))
            set.insert(st.ulCmd);
    }
    return set;
}

TEST(CodecCmdTable, AgentDecodesAndEncodesExactlyItsCommands) {
    EXPECT_EQ(AgentSet(PROTO_REQ, TULIP_AGENT_DECODES),
              (std::set<uint32_t>{101, 151, 152, 201, 202, 301, 302, 303, 304, 305, 306, 307, 401,
                                  402, 501, 604, 752, 1001, 1002}));
    EXPECT_EQ(
        AgentSet(PROTO_RSP, TULIP_AGENT_DECODES),
        (std::set<uint32_t>{151, 201, 202, 301, 302, 401, 402, 403, 501, 601, 603, 750, 752, 801}));
    EXPECT_EQ(AgentSet(PROTO_REQ, TULIP_AGENT_ENCODES),
              (std::set<uint32_t>{201, 202, 301, 302, 303, 304, 401, 402, 403, 501, 601, 603, 750,
                                  752, 801, 1001, 1002}));
    // Answers to plugins: the relayed 301 result and the V5 heartbeat.
    EXPECT_EQ(AgentSet(PROTO_RSP, TULIP_AGENT_ENCODES), (std::set<uint32_t>{101, 301, 305, 604}));
}

TEST(CodecCmdTable, RecordOfEachCommandAndDirection) {
    const struct {
        uint32_t ulCmd;
        uint8_t ucReq;
        const char* pszRecord;  // null: raw bytes
    } astRows[] = {
        {101, PROTO_REQ, "tTaskReq"},
        {101, PROTO_RSP, "tTaskRsp"},
        {151, PROTO_REQ, "tPlugInHbReq"},
        {151, PROTO_RSP, "tPlugInHbRsp"},
        {152, PROTO_REQ, "tPlugInExitReq"},
        {153, PROTO_REQ, "tPlugInHbReq"},
        {153, PROTO_RSP, "tPlugInHbRsp"},
        {201, PROTO_REQ, "tInitSKeyReq"},
        {201, PROTO_RSP, "tInitSKeyRsp"},
        {202, PROTO_REQ, "tGetLBStatusReq"},
        {202, PROTO_RSP, "tGetLBStatusRsp"},
        {301, PROTO_REQ, "tDPRpUserDataReq"},
        {301, PROTO_RSP, "tDPRpRsp"},
        {302, PROTO_REQ, "tDPRpOpLogReq"},
        {302, PROTO_RSP, "tDPRpRsp"},
        {303, PROTO_REQ, "tDPRpOldDataReq"},
        {304, PROTO_REQ, "tDPRpFileDataReq"},
        {305, PROTO_REQ, "tPlugInHbReq"},
        {305, PROTO_RSP, "tPlugInHbRsp"},
        {306, PROTO_REQ, nullptr},
        {307, PROTO_REQ, nullptr},
        {401, PROTO_REQ, "tGetOrigCnfReq"},
        {401, PROTO_RSP, "tGetOrigCnfRsp"},
        {402, PROTO_REQ, "tGetCnfReq"},
        {402, PROTO_RSP, "tGetCnfRsp"},
        {403, PROTO_REQ, "tUpdtPlugInInfoReq"},
        {403, PROTO_RSP, "tDPRpRsp"},
        {501, PROTO_REQ, "tRMAgentGetConnReq"},
        {501, PROTO_RSP, "tRMAgentGetConnRsp"},
        {601, PROTO_REQ, "tDwlFileReq"},
        {601, PROTO_RSP, "tDwlFileRsp"},
        {603, PROTO_REQ, "tUplFileReq"},
        {603, PROTO_RSP, "tUplFileRsp"},
        {604, PROTO_REQ, "tUplFileSecReq"},
        {604, PROTO_RSP, "tUplFileSecRsp"},
        {750, PROTO_REQ, "tTaskRptStateReq"},
        {750, PROTO_RSP, "tTaskRptStateRsp"},
        {752, PROTO_REQ, "tTaskRptStateReq"},
        {752, PROTO_RSP, "tTaskRptStateRsp"},
        {801, PROTO_REQ, "tHeartBeatReq"},
        {801, PROTO_RSP, "tHeartBeatRsp"},
        {1001, PROTO_REQ, nullptr},
        {1002, PROTO_REQ, nullptr},
    };
    ASSERT_EQ(g_ulTulipCmdRecordCnt, sizeof(astRows) / sizeof(astRows[0]));
    for (const auto& r : astRows) {
        const tTulipCmdRecord* pst = TulipFindCmdRecord(r.ulCmd, r.ucReq);
        ASSERT_NE(pst, nullptr) << r.ulCmd << "/" << int(r.ucReq);
        if (r.pszRecord == nullptr) {
            EXPECT_EQ(pst->pstDesc, nullptr) << r.ulCmd;
            EXPECT_EQ(TulipCmdRecordSize(*pst), 0u);
        } else {
            ASSERT_NE(pst->pstDesc, nullptr) << r.ulCmd;
            EXPECT_STREQ(pst->pstDesc->pszName, r.pszRecord) << r.ulCmd << "/" << int(r.ucReq);
        }
    }
    EXPECT_EQ(TulipCmdRecordSize(*TulipFindCmdRecord(CMD_DP_DPT_USER_DATA, PROTO_REQ)), 10276u);
    for (uint32_t ulCmd : {152u, 303u, 304u, 306u, 307u, 1001u, 1002u, 0u, 999u}) {
        EXPECT_EQ(TulipFindCmdRecord(ulCmd, PROTO_RSP), nullptr) << ulCmd;
    }
    EXPECT_EQ(TulipFindCmdRecord(301, 2), nullptr);
}

}  // namespace
