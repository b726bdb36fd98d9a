// Conversions between the old plugin protocol and V5, from literal bytes.
#include <cstring>
#include <memory>

#include "pack_test_env.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_records.h"

namespace pack_test {
namespace {

// Big-endian writers, so OldMsg spells out the wire bytes without relying on the code under test.
void Be32(Bytes* pv, uint32_t v) {
    for (int i = 0; i < 4; ++i) pv->push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}
void Be16(Bytes* pv, uint16_t v) {
    pv->push_back(static_cast<uint8_t>(v >> 8));
    pv->push_back(static_cast<uint8_t>(v));
}

// An old plugin message, head written field by field in wire order.
Bytes OldMsg(uint32_t ulPluginId, uint16_t usType, const Bytes& content, uint32_t ulParam0 = 0,
             uint32_t ulParam1 = 0) {
    // The 32-byte head holds ulPluginId at 0, ulSessId at 4, usType at 8, a 16-bit field at 10,
    // ulContentLen at 12, a 16-bit field at 16, usFuncId at 18, parameter words at 20 and 24, and
    // a word of ones at 28. ulContentLen always matches the appended content.
    Bytes v;
    Be32(&v, ulPluginId);
    Be32(&v, 0x0000CAFE);  // ulSessId
    Be16(&v, usType);
    Be16(&v, 0x0102);  // offset 10
    Be32(&v, static_cast<uint32_t>(content.size()));
    Be16(&v, 0x0304);  // offset 16
    Be16(&v, 0x0A0B);  // usFuncId
    Be32(&v, ulParam0);
    Be32(&v, ulParam1);
    Be32(&v, 0xFFFFFFFF);
    v.insert(v.end(), content.begin(), content.end());
    return v;
}

Bytes Filled(size_t n, uint8_t ucSeed = 1) {
    Bytes v(n);
    // A step of 13, taken mod 256, makes each byte differ from its neighbours, so shifted or cut
    // copies fail the comparisons.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(ucSeed + i * 13);
    return v;
}

class OldPlug : public PackTest {
protected:
    // Converts from an exactly sized copy into an exactly sized output.
    uint32_t Convert(const Bytes& v, uint32_t ulCap = MAX_PKG_LEN) {
        // Input and output buffers on the heap are sized exactly, so a conversion that reads past
        // the message or writes past ulCap is noticed by a memory checker.
        m_pIn.reset(new uint8_t[v.size()]);
        memcpy(m_pIn.get(), v.data(), v.size());
        m_pOut.reset(new uint8_t[ulCap]);
        // Reset so that a refused conversion leaves no head from an earlier call to inspect.
        m_pstHost = nullptr;
        return CNetMgr::OldPlugProto2TulipV5(m_pIn.get(), static_cast<int>(v.size()), m_pOut.get(),
                                             ulCap, &m_pstHost);
    }
    template <class T>
    const T* Rec() const {
        // The converted record follows the 74-byte V5 head that m_pstHost points at.
        return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(m_pstHost) + 74);
    }
    const tTulipHead_V0& V0() const { return m_pstHost->stTulipHead_V0; }

    std::unique_ptr<uint8_t[]> m_pIn, m_pOut;
    tTulipHead* m_pstHost = nullptr;
};

TEST_F(OldPlug, HeadOfEveryConvertedMessage) {
    // Type 2 becomes command 152 with a tPlugInExitReq body. The plugin id, session id and
    // function id come from the old head, and the rest comes from the fixture's environment.
    ASSERT_EQ(Convert(OldMsg(1005, 2, {})), 0u);
    // Unary plus copies the packed field into a temporary, as Val does, so gtest never binds a
    // reference to a misaligned member.
    EXPECT_EQ(+(m_pstHost->ucStx), TULIP_STX);
    EXPECT_EQ(+(m_pstHost->ulVer), 0u);
    EXPECT_EQ(+(V0().ulCmd), 152u);
    EXPECT_EQ(+(V0().ulAgentId), m_stEnv.ulAgentId);
    EXPECT_EQ(+(V0().ulPluginId), 1005u);
    EXPECT_EQ(+(V0().ucManaZoneId), 7);
    // System id 1 is the PLUGIN system.
    EXPECT_EQ(+(V0().usSysID), 1);
    EXPECT_EQ(+(V0().ucReq), PROTO_REQ);
    EXPECT_EQ(+(V0().ulAgentIp), 0x0A000001u);
    EXPECT_EQ(+(V0().ulSendTime), m_stEnv.ulClock);
    EXPECT_EQ(+(V0().ulSessId), 0xCAFEu);
    EXPECT_EQ(+(V0().ucEncrypt), 0);
    // Only the low byte of usFuncId 0x0A0B fits the function-id byte. The log prints the whole
    // value: 2571 is 0x0A0B.
    EXPECT_EQ(TulipGetFuncId(*m_pstHost), 0x0B);  // low byte of usFuncId
    EXPECT_EQ(+(m_pstHost->ulLength), 74u + sizeof(tPlugInExitReq));
    EXPECT_TRUE(Logged("old plugin msg. ulPluginId[1005], type[2], func_id[2571]"));
}

TEST_F(OldPlug, HeartBeatTypes) {
    for (uint16_t usType : {1, 10}) {
        SCOPED_TRACE(usType);
        m_stEnv.vConfs.clear();
        ASSERT_EQ(Convert(OldMsg(1003, usType, {0x00, 0x00, 0x12, 0x34, 0xEE}, 0x01020304)), 0u);
        // Type 1 maps to 151 and type 10 to 153. The value is the first content word, 00 00 12 34,
        // read big-endian.
        EXPECT_EQ(+(V0().ulCmd), usType == 1 ? 151u : 153u);
        EXPECT_EQ(+(Rec<tPlugInHbReq>()->ulValue), 0x1234u);
        EXPECT_EQ(+(Rec<tPlugInHbReq>()->ulTime), m_stEnv.ulClock);
        // The configuration value is kept as received, not byte-swapped.
        uint32_t ulRaw;
        const uint8_t auc[4] = {0x01, 0x02, 0x03, 0x04};
        memcpy(&ulRaw, auc, 4);
        ASSERT_EQ(m_stEnv.vConfs.size(), 1u);
        EXPECT_EQ(m_stEnv.vConfs[0], std::make_pair(1003u, ulRaw));
    }
    // Ids outside 1000-1031 report no configuration value.
    m_stEnv.vConfs.clear();
    ASSERT_EQ(Convert(OldMsg(1032, 1, {0, 0, 0, 1})), 0u);
    EXPECT_TRUE(m_stEnv.vConfs.empty());
    // The first content word must be there.
    EXPECT_EQ(Convert(OldMsg(1003, 1, {0x00, 0x00, 0x12})), 15008u);
}

TEST_F(OldPlug, UserDataAndEchoCount) {
    const Bytes content = Filled(300);
    // Both plugins convert to command 301 with the same record; they differ only in the echo
    // bytes.
    for (uint32_t ulId : {1002u, 1005u}) {
        SCOPED_TRACE(ulId);
        ASSERT_EQ(Convert(OldMsg(ulId, 5, content, 0xA1B2C3D4)), 0u);
        EXPECT_EQ(+(V0().ulCmd), 301u);
        const auto* pst = Rec<tDPRpUserDataReq>();
        EXPECT_EQ(+(pst->ulAgentId), m_stEnv.ulAgentId);
        EXPECT_EQ(+(pst->ulPluginId), ulId);
        // The 16-bit usFuncId and the field at offset 16 are widened into 32-bit record fields.
        EXPECT_EQ(+(pst->ulFuncId), 0x0A0Bu);
        EXPECT_EQ(+(pst->ulProtoVer), 0x0304u);
        EXPECT_EQ(+(pst->ulDyeingType), 0u);
        EXPECT_EQ(+(pst->ullDyeing), 0u);
        EXPECT_EQ(+(pst->stData.ulDataSeq), 0u);
        EXPECT_EQ(+(pst->stData.ucFlags), 0);
        EXPECT_EQ(+(pst->stData.usContentLen), 300);
        EXPECT_EQ(0, memcmp(pst->stData.acContent, content.data(), 300));
        // Plugins 1002, 1008 and 1016 carry the first two bytes of offset 20.
        const uint8_t* pucEcho = V0().acEcho;
        // For 1002 these are 0xA1 and 0xB2, the first two bytes of the parameter word 0xA1B2C3D4.
        // For 1005 the echo stays zero.
        EXPECT_EQ(pucEcho[0], ulId == 1002 ? 0xA1 : 0x00);
        EXPECT_EQ(pucEcho[1], ulId == 1002 ? 0xB2 : 0x00);
        EXPECT_EQ(pucEcho[2], 0x00);
    }
    // 10240 content bytes is the largest accepted. One more byte returns 15008 and logs the
    // length.
    EXPECT_EQ(Convert(OldMsg(1005, 5, Filled(10240))), 0u);
    EXPECT_EQ(Convert(OldMsg(1005, 5, Filled(10241))), 15008u);
    EXPECT_TRUE(
        Logged("unvalid old plugin pkg len. usContentLen[10241], plugin_id[1005], type[5]"));
}

TEST_F(OldPlug, OldData) {
    ASSERT_EQ(Convert(OldMsg(1007, 6, Filled(20))), 0u);
    EXPECT_EQ(+(V0().ulCmd), 303u);
    const auto* pst = Rec<tDPRpOldDataReq>();
    EXPECT_EQ(+(pst->ulPluginId), 1007u);
    EXPECT_EQ(+(pst->stData.usContentLen), 20);
    EXPECT_EQ(+(pst->usType), 6);
    // The old message's 16-bit fields at offsets 10 and 16 and its usFuncId carry over unchanged:
    // 0x0102, 0x0304 and 0x0A0B.
    EXPECT_EQ(+(pst->usResult), 0x0102);
    EXPECT_EQ(+(pst->usProtoVer), 0x0304);
    EXPECT_EQ(+(pst->usFuncId), 0x0A0B);
    // Type 6 has the same 10240-byte content limit.
    EXPECT_EQ(Convert(OldMsg(1007, 6, Filled(10241))), 15008u);
}

TEST_F(OldPlug, OpLogItemOfType9) {
    // Short text: NUL-terminated inside the 64 bytes; long text: cut to 64.
    for (size_t ulText : {5u, 64u, 100u}) {
        SCOPED_TRACE(ulText);
        const Bytes content = Filled(ulText, 0x41);
        ASSERT_EQ(Convert(OldMsg(1009, 9, content)), 0u);
        EXPECT_EQ(+(V0().ulCmd), 302u);
        const auto* pst = Rec<tDPRpOpLogReq>();
        EXPECT_EQ(+(pst->ulTblId), 808u);
        EXPECT_EQ(+(pst->stData.ulDataSeq), 1u);
        // 92 = 28 bytes of seven 32-bit words plus a 64-byte text area.
        ASSERT_EQ(+(pst->stData.usContentLen), 92);
        // The old 16-bit fields are widened to 32 bits. The agent id and the clock are the
        // fixture's values.
        Bytes expect = {0x11, 0x22, 0x33, 0x44,   // agent id
                        0x00, 0x00, 0x03, 0xF1,   // plugin id 1009
                        0x00, 0x00, 0xCA, 0xFE,   // ulSessId
                        0x00, 0x00, 0x00, 0x09,   // usType
                        0x00, 0x00, 0x01, 0x02,   // offset 10
                        0x00, 0x00, 0x0A, 0x0B,   // usFuncId
                        0x65, 0x43, 0x21, 0x00};  // agent clock
        const size_t ulCopy = ulText < 64 ? ulText : 64;
        expect.insert(expect.end(), content.begin(), content.begin() + ulCopy);
        expect.resize(92, 0);
        EXPECT_EQ(Bytes(pst->stData.acContent, pst->stData.acContent + 92), expect);
    }
}

TEST_F(OldPlug, OpLogOfType12AndItsLengthCases) {
    // 12000 content bytes are accepted and cut to 10240.
    const Bytes content = Filled(12000);
    // The parameter words 4321 and 77 become the table id and the data sequence, where type 9 uses
    // 808 and 1.
    ASSERT_EQ(Convert(OldMsg(1004, 12, content, 4321, 77)), 0u);
    EXPECT_EQ(+(V0().ulCmd), 302u);
    const auto* pst = Rec<tDPRpOpLogReq>();
    EXPECT_EQ(+(pst->ulTblId), 4321u);
    EXPECT_EQ(+(pst->stData.ulDataSeq), 77u);
    EXPECT_EQ(+(pst->stData.usContentLen), 10240);
    EXPECT_EQ(0, memcmp(pst->stData.acContent, content.data(), 10240));
    EXPECT_TRUE(Logged("plugin_id[1004], cmd[302], tblId[4321], bodyLen[12000]"));
    // 20000 bytes do not fit the 16384-byte buffer less 128.
    EXPECT_EQ(Convert(OldMsg(1004, 12, Filled(20000))), 15008u);
    // The logged length is the whole old message: 32 + 20000 = 20032.
    EXPECT_TRUE(Logged("unvalid old plugin pkg len. iPkgLen[20032]"));
    // The limit applies to the whole message: 32 + 16224 = 16256 = 16384 - 128 passes, and one
    // byte more is refused.
    EXPECT_EQ(Convert(OldMsg(1004, 12, Filled(16384 - 128 - 32))), 0u);
    EXPECT_EQ(Convert(OldMsg(1004, 12, Filled(16384 - 128 - 31))), 15008u);
}

TEST_F(OldPlug, ProxyDataOfType11) {
    struct Case {
        size_t ulLen;
        uint32_t ulRet;
    };
    // Accepted content lengths run from 72 to 10312 (10240 + 72). Lengths outside that range
    // return 15047.
    for (const Case& c : {Case{71, 15047}, Case{72, 0}, Case{10312, 0}, Case{10313, 15047}}) {
        SCOPED_TRACE(c.ulLen);
        CapturedLog().clear();
        const Bytes content = Filled(c.ulLen);
        ASSERT_EQ(Convert(OldMsg(1011, 11, content)), c.ulRet);
        if (c.ulRet != 0) {
            EXPECT_TRUE(Logged("plugin_id[1011], function_id[2571], unexpect dataLen[" +
                               std::to_string(c.ulLen) + "]"));
            continue;
        }
        EXPECT_EQ(+(V0().ulCmd), 1002u);
        // The content passes through as the V5 body, so the length is the head plus the content.
        EXPECT_EQ(+(m_pstHost->ulLength), 74u + c.ulLen);
        Bytes expect = content;
        expect[0] = 0x11;  // the agent id, big-endian
        expect[1] = 0x22;
        expect[2] = 0x33;
        expect[3] = 0x44;
        const uint8_t* puc = reinterpret_cast<const uint8_t*>(m_pstHost) + 74;
        EXPECT_EQ(Bytes(puc, puc + c.ulLen), expect);
    }
}

TEST_F(OldPlug, RefusedMessages) {
    // 31 bytes cannot hold the 32-byte old head.
    EXPECT_EQ(Convert(Bytes(31, 0)), 15008u);
    EXPECT_TRUE(Logged("unvalid old plugin pkg len. iPkgLen[31]"));
    Bytes v = OldMsg(1005, 5, Filled(10));
    v.pop_back();  // ulContentLen one larger than what follows
    EXPECT_EQ(Convert(v), 15008u);
    // 10 bytes are claimed but only 9 are present, so 32 + 9 = 41 bytes arrive.
    EXPECT_TRUE(Logged("unvalid old plugin pkg len. iPkgLen[41], ulContentLen"));
    // A content length near 2^32 must not wrap the sum.
    v = OldMsg(1005, 5, {});
    v[12] = v[13] = v[14] = v[15] = 0xFF;
    // 32 + 0xFFFFFFFF would wrap to 31 in 32 bits; the message must still be refused.
    EXPECT_EQ(Convert(v), 15008u);
    // Capacity: length + 128 at least, and room for the record.
    EXPECT_EQ(Convert(OldMsg(1005, 2, {}), 32 + 127), 15008u);
    // A 42-byte message with 170 bytes of output meets the 128-byte margin, but it is refused
    // because the user-data record does not fit.
    EXPECT_EQ(Convert(OldMsg(1005, 5, Filled(10)), 42 + 128), 15008u);

    for (uint16_t usType : {0, 4, 7, 8, 13}) {
        SCOPED_TRACE(usType);
        CapturedLog().clear();
        // Types without a conversion return 15030, which is distinct from the 15008 returned for
        // malformed messages.
        EXPECT_EQ(Convert(OldMsg(1005, usType, Filled(8))), 15030u);
        EXPECT_TRUE(Logged("plugin_id[1005], unexpect usType[" + std::to_string(usType) + "]"));
    }
    // The expected count of five matches the five unknown types above.
    EXPECT_EQ(m_stEnv.CountOf(NetMgrEvent::PLUGIN_MSG_DISCARDED), 5);
}

// ---- V5 to the old protocol ----

class V5ToOld : public PackTest {
protected:
    // Returns the converted bytes only on success; on failure the output pointer is not read.
    Bytes ToOld(const tTulipHead* pst, uint32_t* pulRet) {
        uint8_t* puc = nullptr;
        uint32_t ulLen = 0;
        *pulRet = CNetMgr::TulipV52OldPlugProto(pst, &puc, &ulLen);
        return *pulRet == 0 ? Bytes(puc, puc + ulLen) : Bytes();
    }
    // A host-form V5 packet buffer, with access to the head, the response head and records at a
    // given offset.
    HostPkg m_stPkg;
};

TEST_F(V5ToOld, ProxyRequest1001) {
    // A command 1001 request becomes old type 11. The expected session id 0xBEEF is what FillHead
    // puts in the head.
    FillHead(m_stPkg.Head(), 1001, PROTO_REQ, 0);
    m_stPkg.Head()->stTulipHead_V0.ulPluginId = 1011;
    // The third 32-bit body word, 0xABCD1234, supplies usFuncId 0x1234 from its low half.
    const Bytes body = {0, 0, 0, 1, 0, 0, 0, 2, 0xAB, 0xCD, 0x12, 0x34, 0x77};
    memcpy(m_stPkg.auc + 74, body.data(), body.size());
    m_stPkg.Head()->ulLength = 74 + 13;
    uint32_t ulRet = 0;
    const Bytes old = ToOld(m_stPkg.Head(), &ulRet);
    ASSERT_EQ(ulRet, 0u);
    Bytes expect = {0x00, 0x00, 0x03, 0xF3,  // ulPluginId 1011
                    0x00, 0x00, 0xBE, 0xEF,  // ulSessId
                    0x00, 0x0B,              // usType 11
                    0x00, 0x00,              // usResult
                    0x00, 0x00, 0x00, 0x0D,  // ulContentLen
                    0x00, 0x00,              // offset 16
                    0x12, 0x34,              // usFuncId: low half of the third word
                    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0};
    expect.insert(expect.end(), body.begin(), body.end());
    EXPECT_EQ(old, expect);
    // The old message is 32 head bytes plus the body, so it is 42 bytes shorter than the V5 packet
    // of 74 bytes plus the body.
    EXPECT_EQ(old.size(), m_stPkg.Head()->ulLength - 42);

    // Without a third body word there is no function id.
    m_stPkg.Head()->ulLength = 74 + 11;
    EXPECT_TRUE(ToOld(m_stPkg.Head(), &ulRet).empty());
    EXPECT_EQ(ulRet, 15008u);
}

TEST_F(V5ToOld, HeartBeatResponses) {
    for (uint32_t ulCmd : {151u, 153u}) {
        SCOPED_TRACE(ulCmd);
        // Both heartbeat commands answer as old type 1.
        FillHead(m_stPkg.Head(), ulCmd, PROTO_RSP, 0);
        m_stPkg.Head()->stTulipHead_V0.ulPluginId = 1003;
        m_stPkg.Rsp()->ulRet = 0;
        // The record sits at offset 110, after the 74-byte head and the 36-byte response head.
        m_stPkg.Rec<tPlugInHbRsp>(110)->ulValue = 0x01020304;
        m_stPkg.Rec<tPlugInHbRsp>(110)->ulTime = 0x05060708;
        uint32_t ulRet = 0;
        const Bytes head = {0x00, 0x00, 0x03, 0xEB, 0x00, 0x00, 0xBE, 0xEF, 0x00, 0x01};
        Bytes expect = head;
        // The expected bytes are usResult 0 and ulContentLen 8, then zeros up to the end of the
        // 32-byte head, then the value and the time as big-endian bytes.
        expect.insert(expect.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x08});
        expect.resize(32, 0);
        expect.insert(expect.end(), {1, 2, 3, 4, 5, 6, 7, 8});
        EXPECT_EQ(ToOld(m_stPkg.Head(), &ulRet), expect);

        // A failed answer carries the agent's pid and clock and the result.
        m_stPkg.Rsp()->ulRet = 0x00013A9F;  // low 16 bits 0x3A9F
        expect = head;
        expect.insert(expect.end(), {0x3A, 0x9F, 0x00, 0x00, 0x00, 0x08});
        expect.resize(32, 0);
        // 0x1092 is the agent's pid and 0x65432100 its clock, both taken from the fixture.
        expect.insert(expect.end(), {0x00, 0x00, 0x10, 0x92, 0x65, 0x43, 0x21, 0x00});
        EXPECT_EQ(ToOld(m_stPkg.Head(), &ulRet), expect);
    }
}

TEST_F(V5ToOld, OtherCommandsAre15009) {
    // These commands and directions have no old form: 1002 and 151 as requests and 301 as a
    // response. Each returns 15009 and logs its command.
    for (auto c : {std::make_pair(1002u, PROTO_REQ), std::make_pair(151u, PROTO_REQ),
                   std::make_pair(301u, PROTO_RSP)}) {
        CapturedLog().clear();
        FillHead(m_stPkg.Head(), c.first, c.second, 0);
        uint32_t ulRet = 0;
        EXPECT_TRUE(ToOld(m_stPkg.Head(), &ulRet).empty());
        EXPECT_EQ(ulRet, 15009u);
        EXPECT_TRUE(Logged("unexpect cmd: " + std::to_string(c.first)));
    }
}

TEST_F(OldPlug, ConvertedDataPacksWithFuncIdAtWireOffset56) {
    ASSERT_EQ(Convert(OldMsg(1005, 5, Filled(16))), 0u);
    // Pack turns the host head into wire bytes. The function id must land at wire byte 56, an
    // earlier ullExtend byte (51) must stay zero, and bytes 22–23 must carry usSysID 1.
    const Bytes wire = Pack(m_pstHost);
    ASSERT_GT(wire.size(), 74u);
    EXPECT_EQ(wire[56], 0x0B);
    EXPECT_EQ(wire[51], 0x00);
    EXPECT_EQ(Bytes(wire.begin() + 22, wire.begin() + 24), (Bytes{0x00, 0x01}));  // PLUGIN
}

}  // namespace
}  // namespace pack_test
