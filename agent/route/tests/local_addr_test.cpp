// The agent's own address and MAC and the reported interface list: the
// choice rules on made-up interface lists, and the host's loopback interface.
#include "agent/route/local_addr.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "agent/route/route_records.h"
#include "route_test_env.h"

namespace {

// Sets both the host-order value and the text, since the selection reads one and reports the
// other.
IfAddrEntry V4(const char* pszName, const char* pszIp) {
    IfAddrEntry stEntry;
    stEntry.sName = pszName;
    stEntry.iFamily = AF_INET;
    stEntry.ulIp = Ip(pszIp);
    stEntry.sAddr = pszIp;
    return stEntry;
}

// Only the text is set for IPv6.
IfAddrEntry V6(const char* pszName, const char* pszIp) {
    IfAddrEntry stEntry;
    stEntry.sName = pszName;
    stEntry.iFamily = AF_INET6;
    stEntry.sAddr = pszIp;
    return stEntry;
}

// An entry without any address, as a link-layer entry would be.
IfAddrEntry Packet(const char* pszName) {
    IfAddrEntry stEntry;
    stEntry.sName = pszName;
    stEntry.iFamily = AF_PACKET;
    return stEntry;
}

TEST(SelectLocalIpAndMac, ChoiceRules) {
    const std::map<std::string, uint8_t> mapMacByIp = {
        {"172.17.0.2", 0x11}, {"8.8.8.8", 0x22}, {"10.1.1.1", 0x33}, {"203.0.113.5", 0x44}};
    const MacByIpFn fnMac = [&](uint32_t ulIp, uint8_t* pucMac) {
        memset(pucMac, 0, MAC_LEN);
        for (const auto& stItem : mapMacByIp) {
            if (Ip(stItem.first.c_str()) == ulIp)
                pucMac[5] = stItem.second;
        }
        return ulIp == Ip("127.0.0.1") ? AG_RT_INTERNAL_ERR : AG_RT_OK;
    };
    struct Case {
        const char* pszName;
        std::vector<IfAddrEntry> vecEntries;
        const char* pszIp;
        uint8_t ucMac;
        uint32_t ulRet;
    } astCases[] = {
        // clang-format off
        {"private address", {V4("lo", "127.0.0.1"), V4("eth0", "172.17.0.2")},
         "172.17.0.2", 0x11, AG_RT_OK},
        {"an earlier private address beats eth1", {V4("eth0", "172.17.0.2"), V4("eth1", "8.8.8.8")},
         "172.17.0.2", 0x11, AG_RT_OK},
        {"eth1 even when public", {V4("eth1", "8.8.8.8"), V4("eth0", "172.17.0.2")},
         "8.8.8.8", 0x22, AG_RT_OK},
        {"eth1 without MAC", {V4("eth1", "9.9.9.9"), V4("eth2", "10.1.1.1")},
         "10.1.1.1", 0x33, AG_RT_OK},
        {"private without MAC, then the last address", {V4("eth0", "10.9.9.9"), V4("eth3", "203.0.113.5")},
         "203.0.113.5", 0x44, AG_RT_OK},
        {"loopback only", {V4("lo", "127.0.0.1"), V6("lo", "::1")},
         "127.0.0.1", 0, AG_RT_INTERNAL_ERR},
        {"no IPv4 at all", {Packet("eth0"), V6("eth0", "fe80::1")},
         "127.0.0.1", 0, AG_RT_INTERNAL_ERR},
        // clang-format on
    };
    for (const Case& stCase : astCases) {
        // 16 bytes hold the longest dotted IPv4 address plus its terminator.
        char szIp[16] = "";
        uint8_t aucMac[MAC_LEN] = {};
        EXPECT_EQ(stCase.ulRet,
                  SelectLocalIpAndMac(stCase.vecEntries, fnMac, szIp, sizeof(szIp), aucMac))
            << stCase.pszName;
        EXPECT_STREQ(stCase.pszIp, szIp) << stCase.pszName;
        EXPECT_EQ(stCase.ucMac, aucMac[5]) << stCase.pszName;
    }
}

TEST(BuildNetInterfaceList, FrontNamesFirstNoLoopbackAtMostTen) {
    std::vector<IfAddrEntry> vecEntries = {V4("lo", "127.0.0.1"), V6("lo", "::1"), Packet("ens3"),
                                           V4("docker0", "127.0.0.1")};
    for (int i = 1; i <= 10; ++i) {
        std::string sIp = "10.0.0." + std::to_string(i);
        vecEntries.push_back(V4(("ens" + std::to_string(i)).c_str(), sIp.c_str()));
    }
    vecEntries.push_back(V4("eth0", "10.0.1.1"));
    vecEntries.push_back(V6("bond1", "fd00::1"));
    vecEntries.push_back(V6("ens11", "fd00:1111:2222:3333:4444:5555:6666:7777"));  // too long
    NetInterfaceList stList = BuildNetInterfaceList(
        vecEntries, [](const std::string& sName) { return "mac-of-" + sName; });

    ASSERT_EQ(10, stList.usNetInterfaceNum);
    EXPECT_STREQ("fd00::1", stList.astNetInterface[0].szIp);
    EXPECT_STREQ("mac-of-bond1", stList.astNetInterface[0].szMac);
    EXPECT_STREQ("10.0.1.1", stList.astNetInterface[1].szIp);
    EXPECT_STREQ("10.0.0.1", stList.astNetInterface[2].szIp);
    EXPECT_STREQ("10.0.0.8", stList.astNetInterface[9].szIp);  // 9 and 10 pushed out
}

TEST(BuildNetInterfaceList, FillsTheRegistrationRequest) {
    NetInterfaceList stList = BuildNetInterfaceList(
        {V4("eth0", "10.0.1.1")}, [](const std::string&) { return "aa:bb:cc:dd:ee:ff"; });
    tGetOrigCnfReq stReq;
    memset(&stReq, 0, sizeof(stReq));
    FillNetInterfaces(stList, stReq);
    ASSERT_EQ(1, uint16_t{stReq.usNetInterfaceNum});
    // The request fields carry a length rather than a terminator, so the string is built from
    // ucIpLen and ucMacLen bytes.
    EXPECT_EQ("10.0.1.1",
              std::string(stReq.astNetInterface[0].acIp, stReq.astNetInterface[0].ucIpLen));
    EXPECT_EQ("aa:bb:cc:dd:ee:ff",
              std::string(stReq.astNetInterface[0].acMac, stReq.astNetInterface[0].ucMacLen));
}

TEST(HostInterfaces, LoopbackIsListedAndHasNoMac) {
    std::vector<IfAddrEntry> vecEntries = ListIfAddrs();
    EXPECT_TRUE(std::any_of(vecEntries.begin(), vecEntries.end(), [](const IfAddrEntry& st) {
        return st.sName == "lo" && st.iFamily == AF_INET && st.sAddr == "127.0.0.1";
    }));

    uint8_t aucMac[MAC_LEN];
    // Filling with 0xFF shows the call writes zeros rather than leaving the buffer untouched.
    memset(aucMac, 0xFF, sizeof(aucMac));
    EXPECT_EQ(0, GetMacByEthName("lo", aucMac));
    EXPECT_EQ(std::vector<uint8_t>(MAC_LEN, 0), std::vector<uint8_t>(aucMac, aucMac + MAC_LEN));

    memset(aucMac, 0xFF, sizeof(aucMac));
    EXPECT_EQ(AG_RT_OK, GetMacByIP(Ip("127.0.0.1"), aucMac));
    EXPECT_EQ(std::vector<uint8_t>(MAC_LEN, 0), std::vector<uint8_t>(aucMac, aucMac + MAC_LEN));

    // An unknown interface name also returns 0.
    EXPECT_EQ(0, GetMacByEthName("no-such-interface-with-a-long-name", aucMac));

    // The reported list never carries the loopback interface.
    CNetInterfaceCache stCache;
    const NetInterfaceList& stList = stCache.Get(1000);
    for (int i = 0; i < stList.usNetInterfaceNum; ++i) {
        EXPECT_STRNE("127.0.0.1", stList.astNetInterface[i].szIp);
        EXPECT_STRNE("::1", stList.astNetInterface[i].szIp);
    }

    char szIp[16] = "";
    GetLocalIpAndMac(szIp, sizeof(szIp), aucMac);
    // Ip returns 0 for text it cannot parse, so this checks that a parseable nonzero address was
    // written.
    EXPECT_NE(0u, Ip(szIp));
}

}  // namespace
