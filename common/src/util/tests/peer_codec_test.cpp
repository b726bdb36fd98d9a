// The peer codec against the agent's own packing: what one end packs with a
// key, the other end unpacks with the same key, in both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "util/net_mgr.h"
#include "util/tulip_peer_codec.h"
#include "util/tulip_records.h"

namespace {

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Scope guard for the agent's session key. While it lives, CNetMgr packs and unpacks with kKey;
// the destructor removes the key so later tests start without one.
struct AgentKey {
    tSessionKeyState st{};
    AgentKey() {
        memcpy(st.aucSKey, kKey, sizeof kKey);
        st.bSKeyOk = true;
        CNetMgr::SetSessionKeyState(&st);
    }
    ~AgentKey() { CNetMgr::SetSessionKeyState(nullptr); }
};

// A host-form packet: head, optional common response head, record.
template <class Rec>
std::vector<uint8_t> HostPkt(uint32_t ulCmd, uint8_t ucReq, const Rec& stRec, uint32_t ulRet = 0) {
    // The buffer is full size and zeroed, so every head field not set below is 0.
    std::vector<uint8_t> vec(MAX_PKG_LEN, 0);
    auto* pstHead = reinterpret_cast<tTulipHead*>(vec.data());
    pstHead->ucStx = TULIP_STX;
    pstHead->stTulipHead_V0.ulCmd = ulCmd;
    pstHead->stTulipHead_V0.ulAgentId = 0x7F010001;
    pstHead->stTulipHead_V0.ucReq = ucReq;
    pstHead->stTulipHead_V0.ulSessId = 77;
    pstHead->stTulipHead_V0.ulSeq = 5;
    pstHead->stTulipHead_V0.ucEncrypt = 1;
    uint32_t ulOff = sizeof(tTulipHead);
    // A response carries the common response head (with ulRet) between the head and the record. A
    // request has the record right after the head.
    if (ucReq == PROTO_RSP) {
        reinterpret_cast<tTulipCommRspHead*>(vec.data() + ulOff)->ulRet = ulRet;
        ulOff += sizeof(tTulipCommRspHead);
    }
    memcpy(vec.data() + ulOff, &stRec, sizeof stRec);
    return vec;
}

TEST(PeerCodec, AgentRequestUnpacksWithTheSameKey) {
    AgentKey stKey;
    tHeartBeatReq stReq{};
    stReq.ulAgentId = 0x7F010001;
    stReq.ucProcStatus = 1;
    stReq.ucOSInfoLen = 5;
    memcpy(stReq.sOSInfo, "Linux", 5);
    auto vecHost = HostPkt(801, PROTO_REQ, stReq);
    uint8_t* pucWire = nullptr;
    uint32_t ulWire = 0;
    // Packed by the agent with the key AgentKey installed.
    ASSERT_EQ(0u, CNetMgr::PackTulipProtocol(reinterpret_cast<tTulipHead*>(vecHost.data()),
                                             &pucWire, &ulWire));

    CTulipPeerCodec codec;
    std::vector<uint8_t> vecOut(MAX_PKG_LEN);
    tTulipHead* pstPkt = nullptr;
    // The peer codec takes the key per call instead of from CNetMgr state.
    ASSERT_EQ(0u, codec.Unpack(pucWire, ulWire, kKey, vecOut.data(), vecOut.size(), &pstPkt));
    // Copies: the packed fields cannot bind to references.
    const uint32_t ulCmd = pstPkt->stTulipHead_V0.ulCmd;
    const uint32_t ulSess = pstPkt->stTulipHead_V0.ulSessId;
    EXPECT_EQ(801u, ulCmd);
    EXPECT_EQ(77u, ulSess);
    // pstPkt + 1 steps over one tTulipHead, where a request's record starts.
    const auto* pstGot = reinterpret_cast<const tHeartBeatReq*>(pstPkt + 1);
    EXPECT_EQ(0, memcmp(&stReq, pstGot, sizeof stReq));

    // A key other than the one the agent packed with must be refused with 15031.
    uint8_t aucWrong[16] = {};
    EXPECT_EQ(15031u,
              codec.Unpack(pucWire, ulWire, aucWrong, vecOut.data(), vecOut.size(), &pstPkt));
    // With no key at all the encrypted packet is refused with 15005.
    EXPECT_EQ(15005u,
              codec.Unpack(pucWire, ulWire, nullptr, vecOut.data(), vecOut.size(), &pstPkt));
}

TEST(PeerCodec, ServerResponseUnpacksOnTheAgent) {
    AgentKey stKey;
    tGetOrigCnfRsp stRsp{};
    stRsp.stOrigCnf.ulAgentId = 0x7F010001;
    stRsp.stOrigCnf.usConnPort = 9988;
    stRsp.stOrigCnf.ucConnIpCnt = 1;
    stRsp.stOrigCnf.aulConnIp[0] = 0x7F000001;
    auto vecHost = HostPkt(401, PROTO_RSP, stRsp);

    CTulipPeerCodec codec;
    uint8_t aucWire[MAX_PKG_LEN];
    uint32_t ulWire = 0;
    // The codec packs the response with kKey, and the agent unpacks it with the same key taken
    // from AgentKey.
    ASSERT_EQ(0u, codec.Pack(reinterpret_cast<tTulipHead*>(vecHost.data()), kKey, aucWire,
                             sizeof aucWire, &ulWire));
    tTulipHead* pstPkt = nullptr;
    ASSERT_EQ(0u, CNetMgr::UnpackTulipProtocol(aucWire, static_cast<int>(ulWire), &pstPkt));
    // Skips the head and the common response head to reach the record.
    const auto* pstGot = reinterpret_cast<const tGetOrigCnfRsp*>(
        reinterpret_cast<const uint8_t*>(pstPkt) + sizeof(tTulipHead) + sizeof(tTulipCommRspHead));
    EXPECT_EQ(0, memcmp(&stRsp, pstGot, sizeof stRsp));
}

TEST(PeerCodec, FailedResponseIsTheHeadsInClear) {
    tDPRpRsp stRsp{};
    // A nonzero ulRet of 40010 makes this a failed response.
    auto vecHost = HostPkt(401, PROTO_RSP, stRsp, 40010);
    CTulipPeerCodec codec;
    uint8_t aucWire[MAX_PKG_LEN];
    uint32_t ulWire = 0;
    ASSERT_EQ(0u, codec.Pack(reinterpret_cast<tTulipHead*>(vecHost.data()), kKey, aucWire,
                             sizeof aucWire, &ulWire));
    // A failed response packs to only the heads, TULIP_MIN_RSP_LEN bytes, with no record. It
    // unpacks with a null key.
    EXPECT_EQ(TULIP_MIN_RSP_LEN, ulWire);
    tTulipHead* pstPkt = nullptr;
    std::vector<uint8_t> vecOut(MAX_PKG_LEN);
    ASSERT_EQ(0u, codec.Unpack(aucWire, ulWire, nullptr, vecOut.data(), vecOut.size(), &pstPkt));
    const uint32_t ulRet = reinterpret_cast<tTulipCommRspHead*>(pstPkt + 1)->ulRet;
    EXPECT_EQ(40010u, ulRet);
}

TEST(PeerCodec, RefusesBrokenFrames) {
    tGetLBStatusReq stReq{};
    auto vecHost = HostPkt(202, PROTO_REQ, stReq);
    // Unencrypted, so it can be packed and unpacked with a null key.
    reinterpret_cast<tTulipHead*>(vecHost.data())->stTulipHead_V0.ucEncrypt = 0;
    CTulipPeerCodec codec;
    uint8_t aucWire[MAX_PKG_LEN];
    uint32_t ulWire = 0;
    ASSERT_EQ(0u, codec.Pack(reinterpret_cast<tTulipHead*>(vecHost.data()), nullptr, aucWire,
                             sizeof aucWire, &ulWire));
    std::vector<uint8_t> vecOut(MAX_PKG_LEN);
    tTulipHead* pstPkt = nullptr;
    struct Case {
        const char* pszWhat;
        size_t nOff;
        uint8_t ucVal;
    } astCases[] = {{"start byte", 0, 0x07}, {"end byte", ulWire - 1, 0x00}, {"length", 4, 0xFF}};
    for (const Case& c : astCases) {
        // A fresh copy per case, so each frame differs from the valid one in a single byte.
        std::vector<uint8_t> vec(aucWire, aucWire + ulWire);
        vec[c.nOff] = c.ucVal;
        EXPECT_EQ(15008u, codec.Unpack(vec.data(), vec.size(), nullptr, vecOut.data(),
                                       vecOut.size(), &pstPkt))
            << c.pszWhat;
    }
    // A frame one byte short is refused with the same code as a corrupted one.
    EXPECT_EQ(15008u,
              codec.Unpack(aucWire, ulWire - 1, nullptr, vecOut.data(), vecOut.size(), &pstPkt));
}

}  // namespace
