// The validation functions: each check in its order, with the assertion text
// it logs.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>

#include "codec_test_util.h"
#include "head_log_capture.h"
#include "util/tulip_head.h"

namespace {

// A wire packet of the given size: STX, ulLength = size, ulVer 0, the
// command, agent id and direction, ETX last.
Bytes WirePkg(uint32_t ulSize, uint32_t ulCmd, uint32_t ulAgentId, uint8_t ucReq) {
    // The head is built in host form and then swapped, so its fields land big-endian. For sizes
    // under 74 the copy is cut short, and the ETX byte overwrites the last byte; at size 74 that
    // is the last echo byte.
    Bytes v(ulSize, 0);
    tTulipHead st{};
    st.ucStx = TULIP_STX;
    st.ulLength = ulSize;
    st.stTulipHead_V0.ulCmd = ulCmd;
    st.stTulipHead_V0.ulAgentId = ulAgentId;
    st.stTulipHead_V0.ucReq = ucReq;
    TulipHeadSwap(&st);
    memcpy(v.data(), &st, std::min<size_t>(sizeof(st), ulSize));
    v[ulSize - 1] = TULIP_ETX;
    return v;
}

// The offsets used are 1, for ulLength (ulPkgLen in the old head), and 5, for ulVer.
void SetBE32(Bytes* pv, size_t nOff, uint32_t ul) {
    ul = htonl(ul);
    memcpy(pv->data() + nOff, &ul, 4);
}

using Validator = bool (*)(const uint8_t*, uint32_t);

// Describes one validator call: the expected result and the assertion texts expected in the log,
// in order. An empty list means nothing may be logged.
struct tCase {
    const char* pszName;
    Validator pfn;
    Bytes vecPkg;
    bool bValid;
    std::vector<std::string> vecAsserts;
};

// Takes the packet by value, so each case edits its own copy and req75 and old22 stay intact.
Bytes With(Bytes v, const std::function<void(Bytes*)>& fn) {
    fn(&v);
    return v;
}

// The request and response validators call IsValidTulipPkg first and log this text after its own
// failure text, which gives two lines.
const char* const NOT_VALID = "IsValidTulipPkg(pucPkg,ulPkgSize)";

std::vector<tCase> Cases() {
    // 75 bytes is the smallest valid request: the 74-byte head plus the ETX byte. The smallest
    // response, 111 bytes, also holds the 36-byte response head.
    const Bytes req75 = WirePkg(75, 301, 5, PROTO_REQ);
    const Bytes rsp111 = WirePkg(111, 301, 5, PROTO_RSP);
    // The old agent head is 21 bytes, since the 21-byte head-only case fails the size check and 22
    // bytes pass it. Only the start byte, the big-endian length at offset 1 and the end byte are
    // set.
    Bytes old22(22, 0);
    old22[0] = OLD_AGENT_PKG_START;
    old22[21] = OLD_AGENT_PKG_END;
    SetBE32(&old22, 1, 22);
    // Commands 201 and 401 are accepted with agent id 0; they are the only exceptions to the
    // agent-id check among these cases.
    return {
        {"smallest request", IsValidTulipPkg, req75, true, {}},
        {"head only",
         IsValidTulipPkg,
         WirePkg(74, 301, 5, PROTO_REQ),
         false,
         {"(ulPkgSize > (sizeof(tTulipHead)))"}},
        {"bad STX",
         IsValidTulipPkg,
         With(req75, [](Bytes* p) { (*p)[0] = 0x02; }),
         false,
         {"(TULIP_STX==pucPkg[0])"}},
        {"bad ETX",
         IsValidTulipPkg,
         With(req75, [](Bytes* p) { (*p)[74] = 0x03; }),
         false,
         {"(TULIP_ETX==pucPkg[ulPkgSize-1])"}},
        {"version 1",
         IsValidTulipPkg,
         With(req75, [](Bytes* p) { SetBE32(p, 5, 1); }),
         false,
         {"(0==ntohl(pstTulipHead->ulVer))"}},
        {"length one more",
         IsValidTulipPkg,
         With(req75, [](Bytes* p) { SetBE32(p, 1, 76); }),
         false,
         {"(ntohl(pstTulipHead->ulLength)==ulPkgSize)"}},
        {"no agent id",
         IsValidTulipPkg,
         WirePkg(75, 301, 0, PROTO_REQ),
         false,
         {"ntohl(pstTulipHead->stTulipHead_V0.ulAgentId)!=0"}},
        {"201 before an id", IsValidTulipPkg, WirePkg(75, 201, 0, PROTO_REQ), true, {}},
        {"401 before an id", IsValidTulipPkg, WirePkg(75, 401, 0, PROTO_REQ), true, {}},
        {"request", IsValidTulipRequestPkg, req75, true, {}},
        {"request marked response",
         IsValidTulipRequestPkg,
         WirePkg(75, 301, 5, PROTO_RSP),
         false,
         {"(pstTulipHead->stTulipHead_V0.ucReq==PROTO_REQ)"}},
        {"invalid request",
         IsValidTulipRequestPkg,
         WirePkg(74, 301, 5, PROTO_REQ),
         false,
         {"(ulPkgSize > (sizeof(tTulipHead)))", NOT_VALID}},
        {"smallest response", IsValidTulipResponsePkg, rsp111, true, {}},
        {"response of 110",
         IsValidTulipResponsePkg,
         WirePkg(110, 301, 5, PROTO_RSP),
         false,
         {"ulPkgSize>=(sizeof(tTulipHead)+sizeof(tTulipCommRspHead)+1)"}},
        {"response marked request",
         IsValidTulipResponsePkg,
         WirePkg(111, 301, 5, PROTO_REQ),
         false,
         {"(pstTulipHead->stTulipHead_V0.ucReq==PROTO_RSP)"}},
        {"invalid response",
         IsValidTulipResponsePkg,
         WirePkg(111, 301, 0, PROTO_RSP),
         false,
         {"ntohl(pstTulipHead->stTulipHead_V0.ulAgentId)!=0", NOT_VALID}},
        {"old agent", IsValidOldTulipPkg, old22, true, {}},
        {"old agent head only",
         IsValidOldTulipPkg,
         Bytes(old22.begin(), old22.begin() + 21),
         false,
         {"(ulPkgSize > sizeof(tOldAgentHead))"}},
        {"old agent bad start",
         IsValidOldTulipPkg,
         With(old22, [](Bytes* p) { (*p)[0] = 8; }),
         false,
         {"(OLD_AGENT_PKG_START == pucPkg[0])"}},
        {"old agent bad end",
         IsValidOldTulipPkg,
         With(old22, [](Bytes* p) { (*p)[21] = 9; }),
         false,
         {"(OLD_AGENT_PKG_END == pucPkg[ulPkgSize -1])"}},
        {"old agent bad length",
         IsValidOldTulipPkg,
         With(old22, [](Bytes* p) { SetBE32(p, 1, 23); }),
         false,
         {"(ntohl(pstOldAgentHead->ulPkgLen) == ulPkgSize)"}},
    };
}

TEST(HeadValidate, EachCheckInOrderWithItsAssertionText) {
    for (const tCase& c : Cases()) {
        CapturedLog().clear();
        // The exact size on the heap, so a read past the packet is caught.
        std::unique_ptr<uint8_t[]> pBuf(new uint8_t[c.vecPkg.size()]);
        memcpy(pBuf.get(), c.vecPkg.data(), c.vecPkg.size());
        EXPECT_EQ(c.pfn(pBuf.get(), c.vecPkg.size()), c.bValid) << c.pszName;
        // Comparing the whole list confirms that validation stops at the first failing check and
        // logs nothing more.
        EXPECT_EQ(CapturedAsserts(), c.vecAsserts) << c.pszName;
    }
}

// The line has the form ASSERT|file|line|function|assert "expression" failed, which is the form
// CapturedAsserts parses.
TEST(HeadValidate, AssertionLineHasTheLogFormat) {
    CapturedLog().clear();
    const Bytes v = WirePkg(74, 301, 5, PROTO_REQ);
    IsValidTulipPkg(v.data(), v.size());
    ASSERT_EQ(CapturedLog().size(), 1u);
    const std::string& s = CapturedLog()[0];
    EXPECT_EQ(s.rfind("ASSERT|tulip_head.cpp|", 0), 0u) << s;
    EXPECT_NE(s.find("|IsValidTulipPkg|assert \"(ulPkgSize > (sizeof(tTulipHead)))\" failed"),
              std::string::npos)
        << s;
}

}  // namespace
