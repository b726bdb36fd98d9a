// Fixture of the packing tests: a fake agent state, plugin table, session key
// and random source installed into CNetMgr, and the captured log.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "head_log_capture.h"
#include "util/net_mgr.h"

namespace pack_test {

using Bytes = std::vector<uint8_t>;

// Key 00 01 ... 0F; random byte k of the fixed source is 0xA5 + 0x3B * k.
extern const uint8_t TEST_KEY[16];
extern const tOiRandSource FIXED_RAND;

struct FakeEnv : CNetMgrEnv {
    uint32_t ulAgentId = 0x11223344;
    uint32_t ulIp = 0x0A000001;  // 10.0.0.1
    uint8_t ucZone = 7;
    uint32_t ulClock = 0x65432100;
    uint32_t ulPid = 4242;
    bool bSync = false;
    std::map<NetMgrEvent, int> mapCounts;
    std::vector<std::pair<uint32_t, uint32_t>> vConfs;

    uint32_t GetAgentId() const override { return ulAgentId; }
    uint32_t GetLocalIp() const override { return ulIp; }
    uint8_t GetManaZoneId() const override { return ucZone; }
    uint32_t GetAgentClock() const override { return ulClock; }
    uint32_t GetAgentPid() const override { return ulPid; }
    bool IsSyncDirectSend() const override { return bSync; }
    int GetSyncSendTimeout() const override { return 2; }
    void Count(NetMgrEvent e) override { ++mapCounts[e]; }
    void SetPlugInConf(uint32_t ulId, uint32_t ulConf) override {
        vConfs.emplace_back(ulId, ulConf);
    }
    int CountOf(NetMgrEvent e) const {
        auto it = mapCounts.find(e);
        return it == mapCounts.end() ? 0 : it->second;
    }
};

struct FakePlugIns : CPlugInLinkTable {
    tPlugInLink astLink[32] = {};
    void GetPlugInLink(uint32_t ulId, tPlugInLink* pst) const override {
        *pst = astLink[ulId - 1000];
    }
};

// A host-form packet under construction: head, then the record.
struct HostPkg {
    alignas(8) uint8_t auc[MAX_PKG_LEN] = {};
    tTulipHead* Head() { return reinterpret_cast<tTulipHead*>(auc); }
    tTulipCommRspHead* Rsp() { return reinterpret_cast<tTulipCommRspHead*>(auc + 74); }
    template <class T>
    T* Rec(size_t ulOff = 74) {
        return reinterpret_cast<T*>(auc + ulOff);
    }
};

// The head used by the literal tests: every field a distinct value.
// ulCmd, ucReq and ucEncrypt as given; function-id byte 0x5A; acEcho 01..10.
void FillHead(tTulipHead* pstHead, uint32_t ulCmd, uint8_t ucReq, uint8_t ucEncrypt);

// The wire bytes of FillHead's head with the given total length.
Bytes WireHead(uint32_t ulCmd, uint8_t ucReq, uint8_t ucEncrypt, uint32_t ulLength);

class PackTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // True when a captured log line contains the text.
    static bool Logged(const std::string& sText);

    // Packs and returns the wire bytes (empty on failure, *pulRet the code).
    static Bytes Pack(const tTulipHead* pstPkg, uint32_t* pulRet = nullptr);

    FakeEnv m_stEnv;
    FakePlugIns m_stPlugIns;
    tSessionKeyState m_stKey = {};
};

}  // namespace pack_test
