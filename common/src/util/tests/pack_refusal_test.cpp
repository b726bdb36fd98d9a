// Packets that packing and unpacking refuse, with their codes and log lines.
// Every buffer is sized exactly, so the sanitizer build catches any access
// outside it.
#include <cstring>
#include <memory>

#include "pack_test_env.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_records.h"

namespace pack_test {
namespace {

class PackRefusal : public PackTest {
protected:
    // A valid clear 202 request (91 bytes) and an encrypted one (107 bytes).
    static Bytes LbStatus(uint8_t ucEncrypt) {
        HostPkg stPkg;
        FillHead(stPkg.Head(), 202, PROTO_REQ, ucEncrypt);
        stPkg.Rec<tGetLBStatusReq>()->ulValue = 7;
        return Pack(stPkg.Head());
    }
    static void SetLength(Bytes* pv, uint32_t ulLen) {
        for (int i = 0; i < 4; ++i) (*pv)[1 + i] = static_cast<uint8_t>(ulLen >> (24 - 8 * i));
    }
    // Unpacks from an exactly sized copy into an exactly sized output.
    static uint32_t Unpack(const Bytes& v, uint32_t ulCap = MAX_PKG_LEN) {
        std::unique_ptr<uint8_t[]> pIn(new uint8_t[v.size()]);
        if (!v.empty())
            memcpy(pIn.get(), v.data(), v.size());
        std::unique_ptr<uint8_t[]> pOut(new uint8_t[ulCap]);
        tTulipHead* pstHost = nullptr;
        return CNetMgr::UnpackTulipProtocol(v.empty() ? nullptr : pIn.get(),
                                            static_cast<int>(v.size()), pOut.get(), ulCap,
                                            &pstHost);
    }
};

TEST_F(PackRefusal, MalformedFramesAre15008) {
    const Bytes good = LbStatus(0);
    struct Case {
        const char* pszName;
        Bytes pkg;
        const char* pszLog;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "unvalid pkg, STX or ETX err."});
    cases.push_back({"one byte", {0x08}, "unvalid pkg, STX or ETX err."});
    Bytes v = good;
    v[0] = 0x02;
    cases.push_back({"wrong STX", v, "unvalid pkg, STX or ETX err."});
    v = good;
    v.back() = 0x03;
    cases.push_back({"wrong ETX", v, "unvalid pkg, STX or ETX err."});
    v = Bytes(good.begin(), good.begin() + 73);
    v.push_back(0x09);
    SetLength(&v, 74);
    cases.push_back({"head only, no body", v, "unvalid pkg, iPkgLen[74], ulLength[74]"});
    v = good;
    SetLength(&v, 92);
    cases.push_back({"length field one too large", v, "unvalid pkg, iPkgLen[91], ulLength[92]"});
    v = good;
    SetLength(&v, 90);
    cases.push_back({"length field one too small", v, "unvalid pkg, iPkgLen[91], ulLength[90]"});
    v = good;
    v.pop_back();
    v.back() = 0x09;
    cases.push_back({"truncated", v, "unvalid pkg, iPkgLen[90], ulLength[91]"});
    v = good;
    v[24] = PROTO_RSP;  // a response needs its 36-byte common head
    cases.push_back({"response under 111 bytes", v, "unvalid pkg, iPkgLen[91], ulLength[91]"});
    v = good;
    v[12] = 0xCB;  // 203: no such command
    cases.push_back({"unknown request", v, "unexpect req cmd: 203"});
    v = good;
    v[74 + 5] = 0x05;  // the uint32 field claims 5 bytes
    cases.push_back({"undecodable body", v, "unpack fail, ulCmd[202], iRet["});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CapturedLog().clear();
        EXPECT_EQ(Unpack(c.pkg), 15008u);
        EXPECT_TRUE(Logged(c.pszLog));
    }
}

TEST_F(PackRefusal, LengthOneTooLargeFailsBeforeDecryption) {
    Bytes v = LbStatus(1);
    SetLength(&v, static_cast<uint32_t>(v.size() + 1));
    EXPECT_EQ(Unpack(v), 15008u);
    EXPECT_FALSE(Logged("begin decrypt"));
    EXPECT_EQ(m_stEnv.CountOf(NetMgrEvent::DECRYPT_ERR), 0);
}

TEST_F(PackRefusal, CapacityBelowLengthPlus1024) {
    const Bytes v = LbStatus(0);
    EXPECT_EQ(Unpack(v, 91 + 1023), 15008u);
    EXPECT_EQ(Unpack(v, 91 + 1024), 0u);
}

TEST_F(PackRefusal, RecordLargerThanCallerBufferIsRefused) {
    // A short 402 answer decodes into a record of several kilobytes: more
    // than the length + 1024 the frame check asks of the buffer.
    HostPkg stPkg;
    FillHead(stPkg.Head(), 402, PROTO_RSP, 0);
    Bytes v = WireHead(402, 0, 0, 0);
    v.resize(110, 0);
    tGetCnfRsp* pstRsp = stPkg.Rec<tGetCnfRsp>(110);
    uint8_t auc[512];
    int iLen = sizeof(auc);
    ASSERT_EQ(0, TulipEncode(pstRsp, auc, &iLen));
    v.insert(v.end(), auc, auc + iLen);
    v.push_back(0x09);
    SetLength(&v, static_cast<uint32_t>(v.size()));
    ASSERT_LT(v.size() + 1024, 110 + sizeof(tGetCnfRsp));
    EXPECT_EQ(Unpack(v, static_cast<uint32_t>(v.size() + 1024)), 15008u);
    EXPECT_EQ(Unpack(v), 0u);
}

TEST_F(PackRefusal, DecryptionFailuresAre15031AndCounted) {
    const Bytes good = LbStatus(1);  // 74 + 32 + 1
    struct Case {
        const char* pszName;
        Bytes pkg;
    };
    std::vector<Case> cases;
    for (int bit : {0, 17, 63}) {
        Bytes v = good;
        v[74 + 24 + bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));  // last block
        cases.push_back({"flipped bit in last block", v});
    }
    Bytes v(good.begin(), good.begin() + 74 + 31);  // 31 cipher bytes
    v.push_back(0x09);
    SetLength(&v, static_cast<uint32_t>(v.size()));
    cases.push_back({"cipher not a multiple of 8", v});
    v = Bytes(good.begin(), good.begin() + 74 + 8);
    v.push_back(0x09);
    SetLength(&v, static_cast<uint32_t>(v.size()));
    cases.push_back({"cipher of one block", v});

    int iCount = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CapturedLog().clear();
        EXPECT_EQ(Unpack(c.pkg), 15031u);
        EXPECT_TRUE(Logged("oi_symmetry_decrypt2 fail. ulCmd[202], ciper len: "));
        EXPECT_EQ(m_stEnv.CountOf(NetMgrEvent::DECRYPT_ERR), ++iCount);
    }

    // The wrong key is refused the same way.
    m_stKey.aucSKey[0] ^= 1;
    EXPECT_EQ(Unpack(good), 15031u);
}

TEST_F(PackRefusal, SessionKeyNotReady) {
    const Bytes enc = LbStatus(1);
    m_stKey.bSKeyOk = false;
    EXPECT_EQ(Unpack(enc), 15005u);
    EXPECT_TRUE(Logged("skey not ready. not support decrypt"));
    HostPkg stPkg;
    FillHead(stPkg.Head(), 202, PROTO_REQ, 1);
    uint32_t ulRet = 0;
    EXPECT_TRUE(Pack(stPkg.Head(), &ulRet).empty());
    EXPECT_EQ(ulRet, 15005u);
    EXPECT_TRUE(Logged("skey not ready. not support encrypt"));
    // A clear packet needs no key.
    EXPECT_EQ(Unpack(LbStatus(0)), 0u);
}

TEST_F(PackRefusal, PackRefusesUnknownCommandsAndBadRecords) {
    struct Case {
        uint32_t ulCmd;
        uint8_t ucReq;
        const char* pszLog;
    };
    const Case cases[] = {
        {203, PROTO_REQ, "unexpect cmd: 203"},
        {151, PROTO_REQ, "unexpect cmd: 151"},  // decoded only, never sent
        // Only the answers to 101 and 604 and those to plugins (301, 305) are encoded.
        {302, PROTO_RSP, "unexpect cmd: 302"},
        {401, PROTO_REQ, "pdusec_pack cmd err: 401, iRet[-1000]"},  // ucMacLen 7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLog);
        CapturedLog().clear();
        HostPkg stPkg;
        FillHead(stPkg.Head(), c.ulCmd, c.ucReq, 0);
        if (c.ulCmd == 401)
            stPkg.Rec<tGetOrigCnfReq>()->ucMacLen = 7;
        uint32_t ulRet = 0;
        EXPECT_TRUE(Pack(stPkg.Head(), &ulRet).empty());
        EXPECT_EQ(ulRet, 15009u);
        EXPECT_TRUE(Logged(c.pszLog));
    }
}

TEST_F(PackRefusal, EncryptedPacketMustFitWithItsHead) {
    // The ciphertext sits behind the 74-byte head and before TULIP_ETX, all
    // within 16384 bytes: 16294 plain bytes give 16304 cipher bytes and a
    // 16379-byte packet; 16295 would need 16387.
    HostPkg stPkg;
    FillHead(stPkg.Head(), 1002, PROTO_REQ, 1);
    stPkg.Head()->ulLength = 74 + 16294;
    const Bytes wire = Pack(stPkg.Head());
    EXPECT_EQ(wire.size(), 16379u);
    for (uint32_t ulBody : {16295u, 16309u}) {
        SCOPED_TRACE(ulBody);
        CapturedLog().clear();
        stPkg.Head()->ulLength = 74 + ulBody;
        uint32_t ulRet = 0;
        EXPECT_TRUE(Pack(stPkg.Head(), &ulRet).empty());
        EXPECT_EQ(ulRet, 15005u);
        EXPECT_TRUE(Logged("unexpect encrypt len: " + std::to_string(ulBody)));
    }
    // A raw body that cannot fit even in clear.
    stPkg.Head()->stTulipHead_V0.ucEncrypt = 0;
    stPkg.Head()->ulLength = 74 + 16310;
    uint32_t ulRet = 0;
    EXPECT_TRUE(Pack(stPkg.Head(), &ulRet).empty());
    EXPECT_EQ(ulRet, 15009u);
    stPkg.Head()->ulLength = 73;
    EXPECT_TRUE(Pack(stPkg.Head(), &ulRet).empty());
    EXPECT_EQ(ulRet, 15009u);
}

}  // namespace
}  // namespace pack_test
