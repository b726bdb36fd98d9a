// The command table against the command list: which record each command
// carries, which of them the agent itself decodes and encodes, and the facts
// every list of commands in the agent is derived from.
#include <gtest/gtest.h>

#include <set>

#include "util/tulip_cmd_table.h"
#include "util/tulip_head.h"
#include "util/tulip_records.h"

namespace {

// Collects the commands whose row for direction ucReq has any of the ucUse bits set. Because the
// result is a set, the order of rows does not change it.
std::set<uint32_t> AgentSet(uint8_t ucReq, uint8_t ucUse) {
    std::set<uint32_t> set;
    for (uint32_t i = 0; i < g_ulTulipCmdRecordCnt; ++i) {
        const tTulipCmdRecord& st = g_astTulipCmdRecords[i];
        if (st.ucReq == ucReq && (st.ucAgentUse & ucUse))
            set.insert(st.ulCmd);
    }
    return set;
}

// Pins the four agent codec lists exactly: each direction crossed with decoding and encoding.
// Adding or dropping a TULIP_AGENT_* bit on any row changes one of these sets, so the expected set
// has to change with it.
TEST(CodecCmdTable, AgentDecodesAndEncodesExactlyItsCommands) {
    EXPECT_EQ(AgentSet(PROTO_REQ, TULIP_AGENT_DECODES),
              (std::set<uint32_t>{101, 151, 152, 201, 202, 301, 302, 303, 304, 305, 306, 307, 401,
                                  402, 501, 604, 752, 1001, 1002}));
    // Response decoding covers the answers the agent waits for. The last test requires a decodable
    // response row for every to-server request that is not marked direct.
    EXPECT_EQ(
        AgentSet(PROTO_RSP, TULIP_AGENT_DECODES),
        (std::set<uint32_t>{151, 201, 202, 301, 302, 401, 402, 403, 501, 601, 603, 750, 752, 801}));
    EXPECT_EQ(AgentSet(PROTO_REQ, TULIP_AGENT_ENCODES),
              (std::set<uint32_t>{201, 202, 301, 302, 303, 304, 401, 402, 403, 501, 601, 603, 750,
                                  752, 801, 1001, 1002}));
    // Answers to plugins: the relayed 301 result and the V5 heartbeat.
    EXPECT_EQ(AgentSet(PROTO_RSP, TULIP_AGENT_ENCODES), (std::set<uint32_t>{101, 301, 305, 604}));
}

// Each row names the descriptor expected for one command and direction by its pszName. A null name
// means the message has no descriptor, travels as raw bytes and has a record size of 0.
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
    // Equal counts, together with every listed row being found, show that the table holds no row
    // beyond these, as long as no row is listed twice.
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
    // The one size pinned by number is the user-data request record at 10276 bytes, so any change
    // to its layout shows up here.
    EXPECT_EQ(TulipCmdRecordSize(*TulipFindCmdRecord(CMD_DP_DPT_USER_DATA, PROTO_REQ)), 10276u);
    // These commands have only a request row, so asking for their response finds nothing. The same
    // holds for 0 and 999, which have no row at all.
    for (uint32_t ulCmd : {152u, 303u, 304u, 306u, 307u, 1001u, 1002u, 0u, 999u}) {
        EXPECT_EQ(TulipFindCmdRecord(ulCmd, PROTO_RSP), nullptr) << ulCmd;
    }
    // 301 has rows for both directions, so a null here shows that a direction value of 2 matches
    // neither of them.
    EXPECT_EQ(TulipFindCmdRecord(301, 2), nullptr);
    // Numbers far above any command in the table, up to the largest uint32, find no row.
    for (uint32_t ulCmd : {2047u, 2048u, 1u << 20, 0xFFFFFFFFu})
        EXPECT_EQ(TulipFindCmdRecord(ulCmd, PROTO_REQ), nullptr) << ulCmd;
}

// Collects the commands whose row has any bit of ucFact. Response rows are scanned too, which
// changes nothing because the last test requires them to carry no facts.
std::set<uint32_t> FactSet(uint8_t ucFact) {
    std::set<uint32_t> set;
    for (uint32_t i = 0; i < g_ulTulipCmdRecordCnt; ++i) {
        if (g_astTulipCmdRecords[i].ucFacts & ucFact)
            set.insert(g_astTulipCmdRecords[i].ulCmd);
    }
    return set;
}

// Each fact bit must select exactly its listed commands. This is checked once by scanning the
// table and again through TulipCmdIs for each member. A command with no row reports no facts.
TEST(CodecCmdTable, EachFactNamesExactlyItsCommands) {
    const struct {
        uint8_t ucFact;
        const char* pszFact;
        std::set<uint32_t> setCmds;
    } astFacts[] = {
        {TULIP_CMD_TO_SERVER,
         "to server",
         {201, 202, 301, 302, 303, 304, 401, 402, 403, 501, 601, 603, 750, 752, 801, 1002}},
        {TULIP_CMD_FROM_SERVER, "from server", {101, 604, 1001}},
        {TULIP_CMD_FROM_LOCAL, "from local", {301, 302, 303, 304, 305, 306, 307, 752, 1002}},
        {TULIP_CMD_PLUGIN_DATA, "plugin data", {301, 302, 303, 304, 1002}},
        {TULIP_CMD_CACHED, "cached", {301, 302}},
        {TULIP_CMD_DIRECT, "direct", {303, 304, 1002}},
        {TULIP_CMD_IN_CLEAR, "in clear", {201}},
    };
    for (const auto& f : astFacts) {
        EXPECT_EQ(FactSet(f.ucFact), f.setCmds) << f.pszFact;
        for (uint32_t ulCmd : f.setCmds)
            EXPECT_TRUE(TulipCmdIs(ulCmd, f.ucFact)) << f.pszFact << " " << ulCmd;
    }
    EXPECT_EQ(TulipCmdFacts(999), 0);
}

// TulipCmdService gives a request's service slot by where it arrived: true for the server socket,
// false for a local one. In every case listed a command is served from at most one side, and 801,
// 151 and 999 are served from neither.
TEST(CodecCmdTable, RequestsGoToTheServiceOfTheirSocket) {
    const struct {
        uint32_t ulCmd;
        EServiceSlot eFromServer;
        EServiceSlot eFromLocal;
    } astCases[] = {
        {101, SVC_TASK, SVC_NONE},
        {604, SVC_UPLOAD_FILE, SVC_NONE},
        {1001, SVC_AGENT_PROXY_2_PLUGIN, SVC_NONE},
        {301, SVC_NONE, SVC_PLUGIN_2_CONN},
        {752, SVC_NONE, SVC_PLUGIN_2_CONN},
        {1002, SVC_NONE, SVC_PLUGIN_2_CONN},
        {305, SVC_NONE, SVC_PLUGIN_HB},
        {307, SVC_NONE, SVC_PLUGIN_EXIT},
        {801, SVC_NONE, SVC_NONE},
        {151, SVC_NONE, SVC_NONE},
        {999, SVC_NONE, SVC_NONE},
    };
    for (const auto& c : astCases) {
        EXPECT_EQ(TulipCmdService(c.ulCmd, true), c.eFromServer) << c.ulCmd;
        EXPECT_EQ(TulipCmdService(c.ulCmd, false), c.eFromLocal) << c.ulCmd;
    }
}

// What the agent does with a command must agree with what it can code: a
// request it sends must encode, an answer it waits for must decode, a request
// it serves must decode and name its service, and the relay's data lists nest.
TEST(CodecCmdTable, FactsAgreeWithTheCodecAndEachOther) {
    // Response rows are checked first and skipped, so the rest of the loop applies only to request
    // rows, which hold a command's facts and service.
    for (uint32_t i = 0; i < g_ulTulipCmdRecordCnt; ++i) {
        const tTulipCmdRecord& st = g_astTulipCmdRecords[i];
        const uint32_t ulCmd = st.ulCmd;
        if (st.ucReq == PROTO_RSP) {
            EXPECT_EQ(st.ucFacts, 0) << ulCmd << ": facts belong on the request row";
            EXPECT_EQ(st.eService, SVC_NONE) << ulCmd;
            continue;
        }
        const uint8_t uc = st.ucFacts;
        const tTulipCmdRecord* pstRsp = TulipFindCmdRecord(ulCmd, PROTO_RSP);
        // A request sent to the server must be encodable. Unless it is direct, the agent waits for
        // its answer, so the command needs a response row the agent can decode.
        if (uc & TULIP_CMD_TO_SERVER) {
            EXPECT_TRUE(st.ucAgentUse & TULIP_AGENT_ENCODES) << ulCmd << " sent but not encoded";
            if (!(uc & TULIP_CMD_DIRECT)) {
                ASSERT_NE(pstRsp, nullptr) << ulCmd << " waits for an answer that has no record";
                EXPECT_TRUE(pstRsp->ucAgentUse & TULIP_AGENT_DECODES) << ulCmd;
            }
        }
        // Direct means the request is sent without waiting for a reply. Such a command must go to
        // the server and must have no response row; here 303, 304 and 1002 are the ones.
        if (uc & TULIP_CMD_DIRECT) {
            EXPECT_TRUE(uc & TULIP_CMD_TO_SERVER) << ulCmd;
            EXPECT_EQ(pstRsp, nullptr) << ulCmd << " is sent without waiting yet has an answer";
        }
        // Cached requests must also be plugin data and must never be direct, because what is
        // cached depends on the server's answer.
        if (uc & TULIP_CMD_CACHED) {
            EXPECT_TRUE(uc & TULIP_CMD_PLUGIN_DATA) << ulCmd;
            EXPECT_FALSE(uc & TULIP_CMD_DIRECT) << ulCmd << " cached, so its answer counts";
        }
        // Plugin data always goes to the server, and when it arrives from a local socket it is
        // routed to SVC_PLUGIN_2_CONN.
        if (uc & TULIP_CMD_PLUGIN_DATA) {
            EXPECT_TRUE(uc & TULIP_CMD_TO_SERVER) << ulCmd;
            EXPECT_EQ(TulipCmdService(ulCmd, false), SVC_PLUGIN_2_CONN) << ulCmd << " not relayed";
        }
        // A request the agent receives from either side must have a service slot and must be
        // decodable. A row with a slot but neither fact also fails this equality.
        const bool bServed = (uc & (TULIP_CMD_FROM_SERVER | TULIP_CMD_FROM_LOCAL)) != 0;
        EXPECT_EQ(bServed, st.eService != SVC_NONE) << ulCmd;
        if (bServed) {
            EXPECT_TRUE(st.ucAgentUse & TULIP_AGENT_DECODES) << ulCmd << " served but not decoded";
        }
        // The in-clear fact is allowed only on requests to the server, and 201 is its one member.
        if (uc & TULIP_CMD_IN_CLEAR) {
            EXPECT_TRUE(uc & TULIP_CMD_TO_SERVER) << ulCmd;
        }
    }
}

}  // namespace
