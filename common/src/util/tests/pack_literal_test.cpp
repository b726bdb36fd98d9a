// Packing and unpacking against literal wire bytes.
#include <cstring>

#include "pack_test_env.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_records.h"

namespace pack_test {
namespace {

// tGetLBStatusReq with ulValue 7.
const Bytes LB_STATUS_BODY = {0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
                              0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// That body under TEST_KEY with FIXED_RAND (computed apart from the code).
const Bytes LB_STATUS_CIPHER = {0x8C, 0xFB, 0x81, 0xF7, 0xF1, 0x4A, 0xBF, 0x89, 0xDE, 0xF6, 0x6A,
                                0x08, 0xEE, 0x82, 0x90, 0x66, 0x7B, 0x64, 0x3C, 0xE0, 0x88, 0x5C,
                                0x72, 0x60, 0xC7, 0x5B, 0xE9, 0x82, 0x29, 0x73, 0x56, 0x40};

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class PackLiteral : public PackTest {
protected:
    void BuildLbStatus(uint8_t ucEncrypt) {
        FillHead(m_stPkg.Head(), 202, PROTO_REQ, ucEncrypt);
        m_stPkg.Rec<tGetLBStatusReq>()->ulValue = 7;
    }
    HostPkg m_stPkg;
};

TEST_F(PackLiteral, ClearRequestIsByteExact) {
    BuildLbStatus(0);
    const Bytes wire = Concat(Concat(WireHead(202, 1, 0, 91), LB_STATUS_BODY), {0x09});
    EXPECT_EQ(Pack(m_stPkg.Head()), wire);
    // The function-id byte travels at wire offset 56.
    EXPECT_EQ(wire[TULIP_FUNC_ID_WIRE_OFFSET], 0x5A);
}

TEST_F(PackLiteral, EncryptedRequestIsByteExact) {
    BuildLbStatus(1);
    const Bytes wire = Concat(Concat(WireHead(202, 1, 1, 107), LB_STATUS_CIPHER), {0x09});
    EXPECT_EQ(Pack(m_stPkg.Head()), wire);
}

// Packed unsealed and sealed later, two at a time, the bytes are those of
// packing at once, and the encryption's debug line is still written.
TEST_F(PackLiteral, UnsealedPacketsSealedInPairsAreByteExact) {
    BuildLbStatus(1);
    const Bytes wire = Concat(Concat(WireHead(202, 1, 1, 107), LB_STATUS_CIPHER), {0x09});
    Bytes a, b;
    CNetMgr::tPackSeal stSeal;
    for (Bytes* p : {&a, &b}) {
        uint8_t* puc = nullptr;
        uint32_t ulLen = 0;
        ASSERT_EQ(0u, CNetMgr::PackTulipProtocolUnsealed(m_stPkg.Head(), &puc, &ulLen, &stSeal));
        p->assign(puc, puc + ulLen);
    }
    ASSERT_EQ(stSeal.ulOff, 74u);
    ASSERT_EQ(stSeal.ulLen, 32u);
    EXPECT_NE(a, wire) << "still clear";
    CNetMgr::SealParts(reinterpret_cast<char*>(a.data()) + 74, 32, stSeal.pucKey,
                       reinterpret_cast<char*>(b.data()) + 74, 32, stSeal.pucKey);
    EXPECT_EQ(a, wire);
    EXPECT_EQ(b, wire);
    EXPECT_TRUE(Logged("encrypt succ. plain len[16], cipher len[32], cipher[8c fb 81 f7]"));

    BuildLbStatus(0);  // a clear packet has nothing to seal
    uint8_t* puc = nullptr;
    uint32_t ulLen = 0;
    ASSERT_EQ(0u, CNetMgr::PackTulipProtocolUnsealed(m_stPkg.Head(), &puc, &ulLen, &stSeal));
    EXPECT_EQ(stSeal.ulLen, 0u);
    EXPECT_EQ(Bytes(puc, puc + ulLen), Pack(m_stPkg.Head()));
}

TEST_F(PackLiteral, UnpackGivesHostFormWithFuncIdFF) {
    for (uint8_t ucEncrypt : {0, 1}) {
        SCOPED_TRACE(ucEncrypt);
        const Bytes wire = Concat(Concat(WireHead(202, 1, ucEncrypt, ucEncrypt ? 107 : 91),
                                         ucEncrypt ? LB_STATUS_CIPHER : LB_STATUS_BODY),
                                  {0x09});
        tTulipHead* pstHost = nullptr;
        ASSERT_EQ(
            0u, CNetMgr::UnpackTulipProtocol(wire.data(), static_cast<int>(wire.size()), &pstHost));
        const uint8_t* pucHost = reinterpret_cast<const uint8_t*>(pstHost);
        // Host form: ulLength is the in-memory size, ucEncrypt cleared,
        // function-id byte 0xFF at host offset 51, acEcho as received.
        tTulipHead stExpect;
        FillHead(&stExpect, 202, PROTO_REQ, 0);
        stExpect.ulLength = 74 + sizeof(tGetLBStatusReq);
        stExpect.stTulipHead_V0.ullExtend = 0xFF00;
        EXPECT_EQ(0, memcmp(pstHost, &stExpect, 74));
        EXPECT_EQ(pucHost[TULIP_FUNC_ID_HOST_OFFSET], 0xFF);
        EXPECT_EQ(+(pstHost->ulLength), 78u);
        EXPECT_EQ(+(reinterpret_cast<const tGetLBStatusReq*>(pucHost + 74)->ulValue), 7u);
    }
}

TEST_F(PackLiteral, FailedResponseIsExactly111BytesInClear) {
    FillHead(m_stPkg.Head(), 301, PROTO_RSP, 1);  // encryption asked for
    m_stPkg.Rsp()->ulRet = 15008;
    strcpy(m_stPkg.Rsp()->szErrMsg, "unvalid pkg");
    Bytes expect = WireHead(301, 0, 1, 111);
    expect.insert(expect.end(), {0x00, 0x00, 0x3A, 0xA0});  // 15008
    const char szMsg[32] = "unvalid pkg";
    expect.insert(expect.end(), szMsg, szMsg + 32);
    expect.push_back(0x09);
    const Bytes wire = Pack(m_stPkg.Head());
    EXPECT_EQ(wire.size(), 111u);
    EXPECT_EQ(wire, expect);

    // And back: nothing follows the common response head.
    tTulipHead* pstHost = nullptr;
    ASSERT_EQ(0u, CNetMgr::UnpackTulipProtocol(wire.data(), 111, &pstHost));
    const auto* pstRsp =
        reinterpret_cast<const tTulipCommRspHead*>(reinterpret_cast<const uint8_t*>(pstHost) + 74);
    EXPECT_EQ(+(pstRsp->ulRet), 15008u);
    EXPECT_STREQ(pstRsp->szErrMsg, "unvalid pkg");
    EXPECT_EQ(+(pstHost->ulLength), 110u);
    EXPECT_FALSE(Logged("begin decrypt"));
}

TEST_F(PackLiteral, SuccessfulResponseKeepsCommonHeadInClear) {
    FillHead(m_stPkg.Head(), 101, PROTO_RSP, 1);
    auto* pstRec = m_stPkg.Rec<tTaskRsp>(110);
    pstRec->ullTaskId = 0x0102030405060708ull;
    pstRec->ulStatus = 3;
    pstRec->ulRet = 0;
    const Bytes wire = Pack(m_stPkg.Head());
    // tTaskRsp encodes to 14 + 10 + 10 + 6 = 40 bytes, which encrypt to 56.
    ASSERT_EQ(wire.size(), 74u + 36 + 56 + 1);
    EXPECT_EQ(Bytes(wire.begin() + 74, wire.begin() + 78), (Bytes{0, 0, 0, 0}));
    uint8_t aucPlain[64];
    int iLen = sizeof(aucPlain);
    ASSERT_TRUE(oi_symmetry_decrypt2(wire.data() + 110, 56, TEST_KEY, aucPlain, &iLen));
    const Bytes expect = {0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04,
                          0x05, 0x06, 0x07, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04,
                          0x00, 0x00, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04,
                          0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Bytes(aucPlain, aucPlain + iLen), expect);
}

TEST_F(PackLiteral, ResponseUnpacksRecordAt110) {
    // A 301 answer from the server: tDPRpRsp with ulValue 0x0A0B0C0D.
    Bytes wire = WireHead(301, 0, 0, 74 + 36 + 16 + 1);
    wire.resize(110, 0);
    wire.insert(wire.end(), {0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0x09});
    tTulipHead* pstHost = nullptr;
    ASSERT_EQ(0u,
              CNetMgr::UnpackTulipProtocol(wire.data(), static_cast<int>(wire.size()), &pstHost));
    const uint8_t* puc = reinterpret_cast<const uint8_t*>(pstHost);
    EXPECT_EQ(+(pstHost->ulLength), 110u + sizeof(tDPRpRsp));
    EXPECT_EQ(+(reinterpret_cast<const tDPRpRsp*>(puc + 110)->ulValue), 0x0A0B0C0Du);
}

TEST_F(PackLiteral, RawProxyBodyTravelsUnchanged) {
    FillHead(m_stPkg.Head(), 1002, PROTO_REQ, 0);
    const Bytes body = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02};
    memcpy(m_stPkg.auc + 74, body.data(), body.size());
    m_stPkg.Head()->ulLength = 74 + 7;
    const Bytes wire = Pack(m_stPkg.Head());
    EXPECT_EQ(wire, Concat(Concat(WireHead(1002, 1, 0, 82), body), {0x09}));

    tTulipHead* pstHost = nullptr;
    ASSERT_EQ(0u,
              CNetMgr::UnpackTulipProtocol(wire.data(), static_cast<int>(wire.size()), &pstHost));
    EXPECT_EQ(+(pstHost->ulLength), 81u);
    EXPECT_EQ(0, memcmp(reinterpret_cast<uint8_t*>(pstHost) + 74, body.data(), body.size()));
}

TEST_F(PackLiteral, UserDataRoundTripTakesOwnAgentId) {
    FillHead(m_stPkg.Head(), CMD_DP_DPT_USER_DATA, PROTO_REQ, 1);
    auto* pstReq = m_stPkg.Rec<tDPRpUserDataReq>();
    pstReq->ulAgentId = 0x99;  // a plugin's guess
    pstReq->ulPluginId = 1005;
    pstReq->ulFuncId = 3;
    pstReq->stData.usContentLen = 10240;
    for (int i = 0; i < 10240; ++i) pstReq->stData.acContent[i] = static_cast<char>(i * 7);
    const Bytes wire = Pack(m_stPkg.Head());
    ASSERT_FALSE(wire.empty());

    tTulipHead* pstHost = nullptr;
    ASSERT_EQ(0u,
              CNetMgr::UnpackTulipProtocol(wire.data(), static_cast<int>(wire.size()), &pstHost));
    auto* pstOut = reinterpret_cast<tDPRpUserDataReq*>(reinterpret_cast<uint8_t*>(pstHost) + 74);
    EXPECT_EQ(+(pstHost->ulLength), 74u + sizeof(tDPRpUserDataReq));
    EXPECT_EQ(+(pstOut->ulAgentId), m_stEnv.ulAgentId);
    EXPECT_EQ(+(pstOut->ulPluginId), 1005u);
    EXPECT_EQ(+(pstOut->stData.usContentLen), 10240);
    EXPECT_EQ(0, memcmp(pstOut->stData.acContent, pstReq->stData.acContent, 10240));
}

TEST_F(PackLiteral, CountsPackedAndUnpackedCommands) {
    // 501 and 401 are counted when packed, 101 when unpacked.
    FillHead(m_stPkg.Head(), 501, PROTO_REQ, 0);
    ASSERT_FALSE(Pack(m_stPkg.Head()).empty());
    EXPECT_EQ(m_stEnv.CountOf(NetMgrEvent::LB_REQ_PACKED), 1);

    FillHead(m_stPkg.Head(), 401, PROTO_REQ, 0);
    m_stPkg.Rec<tGetOrigCnfReq>()->ucMacLen = 6;
    ASSERT_FALSE(Pack(m_stPkg.Head()).empty());
    EXPECT_EQ(m_stEnv.CountOf(NetMgrEvent::ORIG_CNF_REQ_PACKED), 1);

    // A task request as the server would send it.
    HostPkg stTask;
    FillHead(stTask.Head(), 101, PROTO_REQ, 0);
    auto* pstTask = stTask.Rec<tTaskReq>();
    pstTask->ucActionCnt = 1;
    pstTask->usActionLen = 1;
    pstTask->acActionText[0] = 'x';
    uint8_t auc[512];
    int iLen = sizeof(auc);
    ASSERT_EQ(0, TulipEncode(&*pstTask, auc, &iLen));
    Bytes wire = Concat(WireHead(101, 1, 0, 74 + iLen + 1), Bytes(auc, auc + iLen));
    wire.push_back(0x09);
    tTulipHead* pstHost = nullptr;
    ASSERT_EQ(0u,
              CNetMgr::UnpackTulipProtocol(wire.data(), static_cast<int>(wire.size()), &pstHost));
    EXPECT_EQ(m_stEnv.CountOf(NetMgrEvent::TASK_REQ_UNPACKED), 1);
}

TEST_F(PackLiteral, SecondPackOverwritesTheFirst) {
    BuildLbStatus(0);
    uint8_t* pucFirst = nullptr;
    uint32_t ulFirst = 0;
    ASSERT_EQ(0u, CNetMgr::PackTulipProtocol(m_stPkg.Head(), &pucFirst, &ulFirst));
    m_stPkg.Rec<tGetLBStatusReq>()->ulValue = 8;
    uint8_t* pucSecond = nullptr;
    uint32_t ulSecond = 0;
    ASSERT_EQ(0u, CNetMgr::PackTulipProtocol(m_stPkg.Head(), &pucSecond, &ulSecond));
    EXPECT_EQ(pucFirst, pucSecond);
    EXPECT_EQ(pucFirst[83], 0x08);
}

}  // namespace
}  // namespace pack_test
