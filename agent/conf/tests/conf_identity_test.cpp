/*
 * Tests how the configuration manager derives a machine identity and reads the DMI fields. The
 * identity comes from a 64-hex-digit container id in a cgroup file, or a container name when
 * inside a container, and is turned into a visual id. The DMI fields come from product files, with
 * a custom uuid path and a system-id fallback, are cached for an hour and are cut to fit a request
 * record. The fixture points every identity path into the temporary directory and installs a
 * container hook driven by g_bInContainer.
 */
#include <cstring>
#include <string>

#include "agent/agent_clock.h"
#include "conf_test_util.h"
#include "base/result_codes.h"

namespace {

// kDockerMd5 is the visual id the manager must report for kDockerId.
const char kDockerId[] = "3f4e5d6c7b8a99887766554433221100ffeeddccbbaa00112233445566778899";
const char kDockerMd5[] = "aee573c91b867a311e1abbbc152720f4";

// Result of the container hook; SetUp clears it, so each test starts outside a container.
bool g_bInContainer = false;
bool InContainer() {
    return g_bInContainer;
}

class IdentityTest : public ConfTest {
protected:
    void SetUp() override {
        ConfTest::SetUp();
        g_bInContainer = false;
        m_stPaths.sCgroupFile = m_stDir.File("cgroup");
        m_stPaths.sCustomIdFile = m_stDir.File("custom_id_file.cnf");
        m_stPaths.sProductNameFile = m_stDir.File("product_name");
        m_stPaths.sProductUuidFile = m_stDir.File("product_uuid");
        m_stPaths.sProductSerialFile = m_stDir.File("product_serial");
        m_stPaths.sSystemIdFile = m_stDir.File("system-id");
        m_stConf.SetIdentityPaths(m_stPaths);
        tConfHooks stHooks;
        stHooks.pfnIsInContainer = InContainer;
        m_stConf.SetHooks(stHooks);
    }
    tIdentityPaths m_stPaths;
};

// The devices line has only 54 digits and is passed over. The memory line gives kDockerId, and the
// later all-'e' id is not taken, so the first full-length id wins.
TEST_F(IdentityTest, DockerIdFromTheCgroupFileGivesItsMd5) {
    satest::WriteAll(m_stDir.File("cgroup"),
                     "12:cpuset:/\n"
                     "11:devices:/docker/0123456789abcdef0123456789abcdef0123456789abcdef012345\n"
                     "10:memory:/docker/" +
                         std::string(kDockerId) +
                         "\n"
                         "9:cpu:/docker/" +
                         std::string(64, 'e') + "\n");
    EXPECT_EQ(m_stConf.GetVisualId(), 0u);
    EXPECT_STREQ(m_stConf.m_stMachineId.szIdText, kDockerId);
    EXPECT_EQ(m_stConf.m_stMachineId.ulIdTextLen, 64u);
    EXPECT_STREQ(m_stConf.m_stMachineId.szVisualId, kDockerMd5);
    EXPECT_TRUE(m_stLog.Has("Get docker id: " + std::string(kDockerId) + "\n"));
    EXPECT_TRUE(m_stLog.Has("Get visual id md5: " + std::string(kDockerMd5) + "\n"));
}

// A 70-digit run with upper-case letters is accepted and cut to its first 64 digits.
TEST_F(IdentityTest, DockerIdIsTheFirst64DigitsOfALongerRunAnyCase) {
    const std::string sRun = "ABCDEF" + std::string(kDockerId);  // 70 digits
    satest::WriteAll(m_stDir.File("cgroup"), "1:name=x:/" + sRun + "/tail\n");
    EXPECT_EQ(m_stConf.GetDockerId(), 0u);
    EXPECT_EQ(std::string(m_stConf.m_stMachineId.szIdText), sRun.substr(0, 64));
}

// Without a cgroup file both lookups return the file-open code and the visual id stays empty. A
// 63-digit run is too short and gives the not-exists code. In test mode GetVisualId succeeds with
// a fixed 32-digit text.
TEST_F(IdentityTest, NoIdentityGivesTheLookupsCode) {
    EXPECT_EQ(m_stConf.GetDockerId(), AG_RT_FILE_OPEN_ERR);
    EXPECT_TRUE(m_stLog.Has("open cgroup file fail: " + m_stDir.File("cgroup")));
    EXPECT_EQ(m_stConf.GetVisualId(), AG_RT_FILE_OPEN_ERR);
    EXPECT_TRUE(m_stLog.Has("this isn't a virtual machine\n"));
    EXPECT_TRUE(m_stLog.Has("this machine isn't a visual machine\n"));
    EXPECT_STREQ(m_stConf.m_stMachineId.szVisualId, "");

    satest::WriteAll(m_stDir.File("cgroup"), "0::/\n" + std::string(63, 'a') + "\n");
    EXPECT_EQ(m_stConf.GetVisualId(), AG_RT_VISUAL_ID_NOT_EXISTS);

    m_stConf.SetTestMode(true);
    EXPECT_EQ(m_stConf.GetVisualId(), 0u);
    EXPECT_STREQ(m_stConf.m_stMachineId.szVisualId, "01234567890123456789012345678901");
}

// Outside a container the lxc lines are ignored. With the hook true, the first lxc line supplies
// the name with its CR stripped, and its length 9 is logged.
TEST_F(IdentityTest, ContainerNameIsLookedForOnlyInsideAContainer) {
    satest::WriteAll(m_stDir.File("cgroup"),
                     "\n"
                     "13:cpu,cpuacct:/tulip\n"
                     "12:blkio:/\n"
                     "11:memory,hugetlb:/lxc/web01\r\n"
                     "10:pids:/lxc/other\n");
    EXPECT_EQ(m_stConf.GetVisualId(), AG_RT_VISUAL_ID_NOT_EXISTS);
    g_bInContainer = true;
    EXPECT_EQ(m_stConf.GetVisualId(), 0u);
    EXPECT_STREQ(m_stConf.m_stMachineId.szIdText, "lxc/web01");
    EXPECT_TRUE(m_stLog.Has("Get Lxc container Name: 9 lxc/web01\n"));
    EXPECT_STREQ(m_stConf.m_stMachineId.szVisualId, "61859bb2071cac8eb5083acc90f9b264");
    // Every call starts from a cleared identity.
    satest::WriteAll(m_stDir.File("cgroup"), "3:memory:/tulip\n");
    EXPECT_EQ(m_stConf.GetVisualId(), AG_RT_VISUAL_ID_NOT_EXISTS);
    EXPECT_EQ(m_stConf.m_stMachineId.ulIdTextLen, 0u);
    EXPECT_STREQ(m_stConf.m_stMachineId.szVisualId, "");
}

// The DMI fields of a request record, as the protocol library declares them.
struct tFakeRecord {
    uint8_t ucProductUuidLen;
    char acProductUuid[128];
    uint8_t ucProductSnLen;
    char acProductSn[128];
    uint8_t ucProductNameLen;
    char acProductName[128];
};

// Each length byte counts the characters in its 128-byte array; no terminator is relied on, so
// strings are built from the length.
std::string Field(const char* pc, uint8_t ucLen) {
    return std::string(pc, ucLen);
}

// The product name is trimmed of blanks, tab and CR. The custom file's uuid_file key redirects the
// uuid read, whose leading blank line is skipped, and unknown_key is ignored. A blank-only serial
// counts as empty, so the serial comes from system-id.
TEST_F(IdentityTest, DmiInfoWithCustomFileAndSystemIdFallback) {
    g_ulSysTime = 1700000000;
    satest::WriteAll(m_stDir.File("product_name"), "  Server X9 \t\r\n");
    satest::WriteAll(m_stDir.File("other_uuid"), "\n4C4C4544-0042-3510-8044-B4C04F564433\n");
    satest::WriteAll(m_stDir.File("product_serial"), " \n");
    satest::WriteAll(m_stDir.File("system-id"), "SN-77\n");
    satest::WriteAll(m_stDir.File("custom_id_file.cnf"),
                     "\n  uuid_file \t " + m_stDir.File("other_uuid") + "  \nunknown_key x\n");
    tFakeRecord stRec = {};
    m_stConf.GetDmiInfo(stRec);
    EXPECT_EQ(Field(stRec.acProductName, stRec.ucProductNameLen), "Server X9");
    EXPECT_EQ(Field(stRec.acProductUuid, stRec.ucProductUuidLen),
              "4C4C4544-0042-3510-8044-B4C04F564433");
    EXPECT_EQ(Field(stRec.acProductSn, stRec.ucProductSnLen), "SN-77");
    EXPECT_TRUE(m_stLog.Has("uuid file is setup to " + m_stDir.File("other_uuid") + "\n"));
    EXPECT_TRUE(
        m_stLog.Has("fail to read data from product_serial, and try to get from system-id, "
                    "get productSn=SN-77"));
    EXPECT_TRUE(
        m_stLog.Has("get dmi info, uuid:4C4C4544-0042-3510-8044-B4C04F564433, "
                    "product sn:SN-77, product name:Server X9\n"));
}

// A call 3599 seconds later still reports the cached "first", while at exactly 3600 the file is
// read again. The missing uuid file is logged with errno 2 and leaves its length zero.
TEST_F(IdentityTest, DmiFilesAreReadAtMostHourlyButEveryRecordIsFilled) {
    g_ulSysTime = 1700000000;
    satest::WriteAll(m_stDir.File("product_name"), "first\n");
    tFakeRecord stRec = {};
    m_stConf.GetDmiInfo(stRec);
    satest::WriteAll(m_stDir.File("product_name"), "second\n");
    g_ulSysTime += 3599;
    tFakeRecord stLater = {};
    m_stConf.GetDmiInfo(stLater);
    EXPECT_EQ(Field(stLater.acProductName, stLater.ucProductNameLen), "first");
    g_ulSysTime += 1;
    m_stConf.GetDmiInfo(stLater);
    EXPECT_EQ(Field(stLater.acProductName, stLater.ucProductNameLen), "second");
    EXPECT_TRUE(m_stLog.Has("fail to open file " + m_stDir.File("product_uuid") + ", errno:2"));
    EXPECT_EQ(stLater.ucProductUuidLen, 0u);
}

// 300 characters are cut to 127 in both the record and the stored name, leaving room for a
// terminator. A file over 64 KiB is refused by ReadFileContent, so the uuid stays empty.
TEST_F(IdentityTest, OverLongDmiValuesAreCutTo127) {
    g_ulSysTime = 1700000000;
    satest::WriteAll(m_stDir.File("product_name"), std::string(300, 'n'));
    satest::WriteAll(m_stDir.File("product_uuid"), std::string(200 * 1024, 'u'));  // over 64 KiB
    tFakeRecord stRec = {};
    m_stConf.GetDmiInfo(stRec);
    EXPECT_EQ(stRec.ucProductNameLen, 127u);
    EXPECT_EQ(strlen(m_stConf.m_stMachineId.stDmi.szProductName), 127u);
    EXPECT_EQ(stRec.ucProductUuidLen, 0u);
    std::string sOut;
    EXPECT_FALSE(m_stConf.ReadFileContent(m_stDir.File("product_uuid").c_str(), sOut));
}

}  // namespace
