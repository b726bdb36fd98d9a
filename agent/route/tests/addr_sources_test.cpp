// Address lists, address files, the status history, the private ranges and
// request_conn_set.cnf.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "agent/route/addr_file.h"
#include "agent/route/addr_list.h"
#include "agent/route/addr_status.h"
#include "agent/route/conn_list_file.h"
#include "agent/route/ip_range.h"
#include "agent/route/route_records.h"
#include "sa_test/file_size_limit.h"
#include "route_test_env.h"

namespace {

// Add refuses a zero address, a zero port and an exact duplicate; the same address on another port
// counts as new. The loop fills the list to MAX_ADDR_LIST_CNT with consecutive addresses, after
// which Add refuses.
TEST(AddrList, RefusesInvalidDuplicateAndOverflowingAddresses) {
    CAddrList stList;
    EXPECT_FALSE(stList.Add(0, 9988));
    EXPECT_FALSE(stList.Add(Ip("127.0.0.1"), 0));
    EXPECT_TRUE(stList.Add(Ip("127.0.0.1"), 9988));
    EXPECT_FALSE(stList.Add(Ip("127.0.0.1"), 9988));
    EXPECT_TRUE(stList.Add(Ip("127.0.0.1"), 9989));
    for (uint32_t i = 0; stList.Count() < MAX_ADDR_LIST_CNT; ++i) {
        ASSERT_TRUE(stList.Add(Ip("127.1.0.0") + i, 9988));
    }
    EXPECT_FALSE(stList.Add(Ip("127.2.0.1"), 9988));
    EXPECT_EQ(static_cast<size_t>(MAX_ADDR_LIST_CNT), stList.Count());
}

// A fixed linear congruential seed makes the shuffle repeatable. The test checks three things: the
// order changed, the set of entries did not, and the cursor went back to -1.
TEST(AddrList, ShuffleKeepsTheEntriesAndRewindsTheCursor) {
    CAddrList stList;
    for (uint32_t i = 1; i <= 50; ++i) stList.Add(Ip("127.0.0.0") + i, 9988);
    const std::vector<ConnAddr> vecBefore = stList.Addrs();
    stList.iCurIdx = 7;
    uint32_t ulSeed = 1;
    stList.Shuffle([&] { return ulSeed = ulSeed * 1103515245u + 12345u; });
    EXPECT_EQ(-1, stList.iCurIdx);
    EXPECT_NE(vecBefore, stList.Addrs());
    EXPECT_EQ(std::set<ConnAddr>(vecBefore.begin(), vecBefore.end()),
              std::set<ConnAddr>(stList.Addrs().begin(), stList.Addrs().end()));
}

TEST(AddrFile, ReadsDottedAddressesAndIgnoresTheRest) {
    CTempWorkDir stDir;
    stDir.Write("conn_set.cnf",
                "  127.0.0.9  \n"
                "garbage\n"
                "0.0.0.0\n"
                "255.255.255.255\n"
                "127.0.0.10\r\n"
                "127.0.0.9\n"
                "127.0.0.300\n" +
                    std::string(1500, ' ') +
                    "127.0.0.11\n"
                    "\t127.0.0.12");
    CAddrList stList;
    EXPECT_EQ(4, GetConfIp(stDir.Path("conn_set.cnf").c_str(), stList));
    const std::vector<ConnAddr> vecExpected = {
        {Ip("127.0.0.9"), 9988}, {Ip("127.0.0.10"), 9988}, {Ip("127.0.0.12"), 9988}};
    EXPECT_EQ(vecExpected, stList.Addrs());
}

// Writes 600 distinct addresses; reading stops at 512. A missing file returns 0 and leaves the
// list empty.
TEST(AddrFile, StopsAfter512AddressesAndTreatsAMissingFileAsEmpty) {
    CTempWorkDir stDir;
    std::string sText;
    for (int i = 0; i < 600; ++i) {
        sText += "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "\n";
    }
    stDir.Write("priority_conn_set.cnf", sText);
    CAddrList stList;
    EXPECT_EQ(512, GetConfIp(stDir.Path("priority_conn_set.cnf").c_str(), stList));
    EXPECT_EQ(512u, stList.Count());

    CAddrList stEmpty;
    EXPECT_EQ(0, GetConfIp(stDir.Path("missing.cnf").c_str(), stEmpty));
    EXPECT_TRUE(stEmpty.Empty());
}

// A connect failure keeps the address out up to age 300 inclusive and lets it back at 301. A
// swap-key failure also keeps it out, while a swap-key success does not.
TEST(AddrStatus, SkipsFailuresForThreeHundredSecondsButNotSuccesses) {
    const ConnAddr stA{Ip("127.0.0.1"), 9988};
    struct Case {
        ConnAddrStatus enStatus;
        uint32_t ulAge;
        bool bUsable;
    } astCases[] = {
        {StatusFailConnect, 0, false},   {StatusFailConnect, 299, false},
        {StatusFailConnect, 300, false}, {StatusFailConnect, 301, true},
        {StatusSuccessSwapKey, 0, true}, {StatusFailSwapKey, 10, false},
    };
    for (const Case& stCase : astCases) {
        CAddrStatusMap stMap;
        stMap.Set(stA, stCase.enStatus, 1000);
        EXPECT_EQ(stCase.bUsable, stMap.IsUsable(stA, 1000 + stCase.ulAge))
            << ConnAddrStatusName(stCase.enStatus) << " age " << stCase.ulAge;
    }
    CAddrStatusMap stMap;
    // An address with no history is usable.
    EXPECT_TRUE(stMap.IsUsable(stA, 5));
    // A clock that stepped back does not keep the address out for the step.
    stMap.Set(stA, StatusFailConnect, 100000);
    EXPECT_TRUE(stMap.IsUsable(stA, 50));
}

// The history holds MAX_ADDR_STATUS_CNT entries. Updating a known address keeps the count, but one
// new address beyond the limit clears the whole map.
TEST(AddrStatus, The5001stAddressEmptiesTheHistory) {
    CAddrStatusMap stMap;
    for (uint32_t i = 0; i < MAX_ADDR_STATUS_CNT; ++i) {
        stMap.Set(ConnAddr{Ip("127.1.0.0") + i, 9988}, StatusFailConnect, 1);
    }
    EXPECT_EQ(5000u, stMap.Count());
    stMap.Set(ConnAddr{Ip("127.1.0.0"), 9988}, StatusSuccessSwapKey, 2);  // already known
    EXPECT_EQ(5000u, stMap.Count());
    stMap.Set(ConnAddr{Ip("127.3.0.0"), 9988}, StatusFailConnect, 3);
    EXPECT_EQ(0u, stMap.Count());
}

TEST(IpRange, PrivateRanges) {
    struct Case {
        const char* pszIp;
        bool bInner;
    } astCases[] = {
        {"100.127.255.255", true}, {"100.128.0.0", false}, {"100.63.255.255", false},
        {"12.0.0.1", false},       {"0.0.0.0", true},      {"10.1.2.3", true},
        {"172.31.255.255", true},  {"172.32.0.0", false},  {"192.168.7.7", true},
        {"29.0.0.1", true},        {"27.0.0.1", false},    {"127.0.0.1", false},
    };
    for (const Case& stCase : astCases) {
        EXPECT_EQ(stCase.bInner, IsInnerIp(Ip(stCase.pszIp))) << stCase.pszIp;
    }
}

TEST(IpRange, SegmentTexts) {
    IpSegment stSeg;
    ASSERT_TRUE(ParseIpSegment("100.64.0.0/10", stSeg));
    EXPECT_EQ(Ip("100.64.0.0"), stSeg.ulNet);
    EXPECT_EQ(0xFFC00000u, stSeg.ulMask);
    // Each bad text hits a different refusal: an octet above 255, prefix 32, three octets, a
    // non-number, and trailing text.
    for (const char* pszBad : {"256.0.0.0/8", "10.0.0.0/32", "10.0.0/8", "ten/8", "10.0.0.0/8x"}) {
        EXPECT_FALSE(ParseIpSegment(pszBad, stSeg)) << pszBad;
    }
}

// Shared sample with a non-zero extra field on the master and a filled final set slot outside the
// set count.
ConnListRsp SampleConnList() {
    ConnListRsp stRsp;
    stRsp.stMaster = {Ip("127.0.20.1"), 7001, 0xA1B2C3D4};
    stRsp.ucBakConnCnt = 2;
    stRsp.astBakConn[0] = {Ip("127.0.20.2"), 7002, 0};
    stRsp.astBakConn[1] = {Ip("127.0.20.3"), 7003, 0};
    stRsp.ucSetConnCnt = 1;
    stRsp.astSetConn[0] = {Ip("127.0.20.4"), 7004, 5};
    stRsp.astSetConn[511] = {Ip("127.0.20.5"), 7005, 6};  // the last slot is kept too
    return stRsp;
}

// Checks a few positions of the encoding. Each address entry takes 10 bytes, a count byte follows
// the master and the 8-entry backup array, and the last slot starts 10 bytes before the end. The
// saved file must be exactly CONN_LIST_FILE_SIZE bytes, and it must re-encode to the same bytes
// after loading.
TEST(ConnListFile, IsThe5212ByteLittleEndianRecord) {
    uint8_t aucBuf[CONN_LIST_FILE_SIZE];
    EncodeConnList(SampleConnList(), aucBuf);
    const uint8_t aucMaster[10] = {0x01, 0x14, 0x00, 0x7F, 0x59, 0x1B, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(0, memcmp(aucMaster, aucBuf, sizeof(aucMaster)));
    EXPECT_EQ(2, aucBuf[10]);                           // backup count
    EXPECT_EQ(0x02, aucBuf[11]);                        // first backup, lowest address byte
    EXPECT_EQ(1, aucBuf[10 + 1 + 8 * 10]);              // set count
    EXPECT_EQ(0x04, aucBuf[10 + 1 + 80 + 1]);           // first set entry
    EXPECT_EQ(0x05, aucBuf[CONN_LIST_FILE_SIZE - 10]);  // slot 511

    CTempWorkDir stDir;
    const std::string sPath = stDir.Path("request_conn_set.cnf");
    ASSERT_EQ(0, SaveConnListFile(sPath.c_str(), SampleConnList()));
    struct stat stStat;
    ASSERT_EQ(0, stat(sPath.c_str(), &stStat));
    EXPECT_EQ(CONN_LIST_FILE_SIZE, stStat.st_size);
    ConnListRsp stBack;
    ASSERT_TRUE(LoadConnListFile(sPath.c_str(), stBack));
    uint8_t aucBack[CONN_LIST_FILE_SIZE];
    EncodeConnList(stBack, aucBack);
    EXPECT_EQ(0, memcmp(aucBuf, aucBack, sizeof(aucBuf)));
}

// FileSizeLimit makes the write of the changed record fail. The save must return -1, the earlier
// file must still load with port 7001, and no .tmp file may remain.
TEST(ConnListFile, AWriteCutByAFileSizeLimitLeavesTheOldFile) {
    CTempWorkDir stDir;
    const std::string strPath = stDir.Path("request_conn_set.cnf");
    ASSERT_EQ(0, SaveConnListFile(strPath.c_str(), SampleConnList()));
    ConnListRsp stNew = SampleConnList();
    stNew.stMaster.usPort = 7999;
    {
        satest::FileSizeLimit stLimit(850);
        ASSERT_TRUE(stLimit.Active());
        EXPECT_EQ(-1, SaveConnListFile(strPath.c_str(), stNew));
    }
    ConnListRsp stBack;
    ASSERT_TRUE(LoadConnListFile(strPath.c_str(), stBack));
    EXPECT_EQ(7001, stBack.stMaster.usPort);
    EXPECT_NE(0, access((strPath + ".tmp").c_str(), F_OK));
}

// Files one byte short, one byte long and empty are all refused and deleted. The final load shows
// that a missing file is refused as well.
TEST(ConnListFile, AFileOfAnotherSizeIsRemoved) {
    CTempWorkDir stDir;
    const std::string sPath = stDir.Path("request_conn_set.cnf");
    for (size_t ulSize : {size_t{5211}, size_t{5213}, size_t{0}}) {
        stDir.Write("request_conn_set.cnf", std::string(ulSize, '\x01'));
        ConnListRsp stRsp;
        EXPECT_FALSE(LoadConnListFile(sPath.c_str(), stRsp)) << ulSize;
        EXPECT_NE(0, access(sPath.c_str(), F_OK)) << ulSize;
    }
    ConnListRsp stRsp;
    EXPECT_FALSE(LoadConnListFile(sPath.c_str(), stRsp));
}

// Counts larger than the arrays are kept in the result while copying stops at capacity; the eighth
// backup entry still arrives.
TEST(RouteRecords, CountsFromTheWireNeverReachPastTheArrays) {
    tRMAgentGetConnRsp stWire;
    memset(&stWire, 0, sizeof(stWire));
    stWire.stMaster = {Ip("127.0.20.1"), 7001, 0};
    stWire.ucBakConnCnt = 200;
    for (uint32_t i = 0; i < 8; ++i) stWire.astBakConn[i] = {Ip("127.0.21.1") + i, 7002, 0};
    stWire.ucSetConnCnt = 255;
    ConnListRsp stRsp = ToConnListRsp(stWire);
    EXPECT_EQ(200, stRsp.ucBakConnCnt);  // as received: the route clamps and says so
    EXPECT_EQ(Ip("127.0.21.8"), stRsp.astBakConn[7].ulIp);
    EXPECT_EQ(255, stRsp.ucSetConnCnt);

    stOrigCnf stOrig;
    memset(&stOrig, 0, sizeof(stOrig));
    stOrig.usConnPort = 7100;
    stOrig.ucConnIpCnt = 255;
    OrigConnIps stIps = ToOrigConnIps(stOrig);
    EXPECT_EQ(255u, stIps.ulConnIpCnt);
    EXPECT_EQ(7100, stIps.usConnPort);
}

TEST(RouteRecords, ConnIpListSettingText) {
    OrigConnIps stIps = ParseConnIpList(" 127.0.30.1,127.0.30.2;bogus 0.0.0.0\t127.0.30.3 ", 7100);
    ASSERT_EQ(3u, stIps.ulConnIpCnt);
    EXPECT_EQ(Ip("127.0.30.1"), stIps.aulConnIp[0]);
    EXPECT_EQ(Ip("127.0.30.3"), stIps.aulConnIp[2]);
    EXPECT_EQ(7100, stIps.usConnPort);

    std::string sMany;
    for (int i = 1; i <= 40; ++i) sMany += "127.0.31." + std::to_string(i) + ",";
    EXPECT_EQ(32u, ParseConnIpList(sMany.c_str(), 7100).ulConnIpCnt);
    EXPECT_EQ(0u, ParseConnIpList(nullptr, 7100).ulConnIpCnt);
}

}  // namespace
