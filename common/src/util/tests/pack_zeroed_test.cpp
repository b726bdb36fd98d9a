// Unpacking into a block that is all zero: the same host form as unpacking
// into any buffer, and nothing nonzero past the extent it reports, for a
// request with content, one whose content field is longer than its stated
// length, an empty one, an answer, a failed answer and undecodable bytes.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "pack_test_env.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_records.h"

namespace pack_test {
namespace {

class PackZeroed : public PackTest {
protected:
    static Bytes UserData(uint16_t usContentLen, uint32_t ulFill, uint8_t ucEncrypt = 1) {
        HostPkg stPkg;
        FillHead(stPkg.Head(), CMD_DP_DPT_USER_DATA, PROTO_REQ, ucEncrypt);
        auto* pstReq = stPkg.Rec<tDPRpUserDataReq>();
        pstReq->ulPluginId = 1001;
        pstReq->stData.usContentLen = usContentLen;
        for (uint32_t i = 0; i < ulFill; ++i)
            pstReq->stData.acContent[i] = static_cast<char>(i | 1);
        return Pack(stPkg.Head());
    }
};

TEST_F(PackZeroed, SameHostFormAndNothingNonzeroPastTheReportedExtent) {
    HostPkg stRsp;
    FillHead(stRsp.Head(), CMD_DP_DPT_USER_DATA, PROTO_RSP, 0);
    stRsp.Rsp()->ulRet = 0;
    stRsp.Rec<tDPRpRsp>(110)->ulValue = 9;
    HostPkg stFailed;
    FillHead(stFailed.Head(), CMD_DP_DPT_USER_DATA, PROTO_RSP, 0);
    stFailed.Rsp()->ulRet = 15010;
    Bytes vGarbled = UserData(100, 100);
    vGarbled[90] ^= 0x40;  // inside the ciphertext: the body no longer decrypts

    struct tCase {
        const char* pszName;
        Bytes vWire;
        uint32_t ulMaxDirty;  // the extent may not exceed this
    };
    const tCase astCases[] = {
        {"1 KiB content", UserData(1024, 1024), 74 + 1100},
        {"no content", UserData(0, 0), 74 + 64},
        {"answer", Pack(stRsp.Head()), 110 + 8},
        {"failed answer", Pack(stFailed.Head()), 110},
        {"garbled", vGarbled, MAX_PKG_LEN},
    };
    for (const tCase& c : astCases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_FALSE(c.vWire.empty());
        const int iLen = static_cast<int>(c.vWire.size());
        std::vector<uint8_t> vAny(MAX_PKG_LEN, 0xEE), vZero(MAX_PKG_LEN, 0);
        tTulipHead* pstAny = nullptr;
        tTulipHead* pstZero = nullptr;
        uint32_t ulDirty = 0;
        const uint32_t ulRetAny =
            CNetMgr::UnpackTulipProtocol(c.vWire.data(), iLen, vAny.data(), MAX_PKG_LEN, &pstAny);
        const uint32_t ulRetZero = CNetMgr::UnpackTulipProtocolZeroed(
            c.vWire.data(), iLen, vZero.data(), MAX_PKG_LEN, &pstZero, &ulDirty);
        EXPECT_EQ(ulRetZero, ulRetAny);
        EXPECT_LE(ulDirty, c.ulMaxDirty);
        EXPECT_TRUE(std::all_of(vZero.begin() + std::min<uint32_t>(ulDirty, MAX_PKG_LEN),
                                vZero.end(), [](uint8_t uc) { return uc == 0; }));
        if (ulRetAny == 0) {
            ASSERT_NE(pstZero, nullptr);
            EXPECT_EQ(+pstZero->ulLength, +pstAny->ulLength);
            EXPECT_EQ(0, memcmp(vZero.data(), vAny.data(), pstAny->ulLength));
        }
    }
}

// The content field's own length decides what is copied, not the stated
// content length: the extent covers every byte written.
TEST_F(PackZeroed, ContentLongerThanItsStatedLengthIsInsideTheExtent) {
    Bytes vWire = UserData(600, 600, 0);
    // The stated length (tag 4, two bytes, 600) becomes 10; the content field
    // still carries 600 bytes.
    const Bytes vStated = {0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x02, 0x58};
    auto it = std::search(vWire.begin(), vWire.end(), vStated.begin(), vStated.end());
    ASSERT_NE(it, vWire.end());
    it[6] = 0x00;
    it[7] = 0x0A;
    std::vector<uint8_t> vZero(MAX_PKG_LEN, 0);
    tTulipHead* pstHost = nullptr;
    uint32_t ulDirty = 0;
    ASSERT_EQ(0u,
              CNetMgr::UnpackTulipProtocolZeroed(vWire.data(), static_cast<int>(vWire.size()),
                                                 vZero.data(), MAX_PKG_LEN, &pstHost, &ulDirty));
    const auto* pstReq = reinterpret_cast<const tDPRpUserDataReq*>(vZero.data() + 74);
    EXPECT_EQ(pstReq->stData.usContentLen, 10);
    EXPECT_GE(ulDirty, 74 + offsetof(tDPRpUserDataReq, stData.acContent) + 600);
    EXPECT_TRUE(
        std::all_of(vZero.begin() + ulDirty, vZero.end(), [](uint8_t uc) { return uc == 0; }));
}

}  // namespace
}  // namespace pack_test
