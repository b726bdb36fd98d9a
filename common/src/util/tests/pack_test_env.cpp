/*
 * Test fixture for the packing tests: it installs a fake agent state, plugin table, session key
 * and fixed random source into CNetMgr before each test and removes them after. FillHead and
 * WireHead describe the same head twice, once in host form and once as the expected wire bytes, so
 * literal tests can compare a packed head byte for byte. Pack wraps CNetMgr::PackTulipProtocol and
 * turns its output into a byte vector.
 */
#include "pack_test_env.h"

#include <cstring>

namespace pack_test {

const uint8_t TEST_KEY[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

namespace {
void FixedFill(void*, uint8_t* puc, size_t n) {
    for (size_t i = 0; i < n; ++i) puc[i] = static_cast<uint8_t>(0xA5 + 0x3B * i);
}
}  // namespace
const tOiRandSource FIXED_RAND = {FixedFill, nullptr};

void FillHead(tTulipHead* pstHead, uint32_t ulCmd, uint8_t ucReq, uint8_t ucEncrypt) {
    // Zeroing first leaves every field not set below at 0 (ulLength, ulVer); WireHead expects
    // those zero bytes.
    memset(pstHead, 0, sizeof(*pstHead));
    pstHead->ucStx = TULIP_STX;
    tTulipHead_V0& v0 = pstHead->stTulipHead_V0;
    v0.ulCmd = ulCmd;
    // Each value here is mirrored literally in WireHead, so changing one means changing the other.
    v0.ulAgentId = 0x11223344;
    v0.ulPluginId = 1000;
    v0.ucManaZoneId = 0x07;
    v0.usSysID = 2;
    v0.ucReq = ucReq;
    v0.ulAgentIp = 0x0A000001;
    v0.ulReserved0 = 0xA1A2A3A4;
    v0.usReserved1 = 0xB1B2;
    v0.ulSendTime = 0x65432100;
    v0.ulSeq = 0x102;
    v0.ulSessId = 0xBEEF;
    v0.ucEncrypt = ucEncrypt;
    v0.ullExtend = 0x5A00;  // function-id byte 0x5A
    for (int i = 0; i < 16; ++i) v0.acEcho[i] = static_cast<uint8_t>(i + 1);
}

Bytes WireHead(uint32_t ulCmd, uint8_t ucReq, uint8_t ucEncrypt, uint32_t ulLength) {
    // Byte i of v in big-endian order: i = 0 is the top byte, so 0x00000123 gives 00 00 01 23.
    auto b = [](uint32_t v, int i) { return static_cast<uint8_t>(v >> (24 - 8 * i)); };
    Bytes v = {0x08,           b(ulLength, 0), b(ulLength, 1), b(ulLength, 2),
               b(ulLength, 3), 0x00,           0x00,           0x00,
               0x00,                                                         // ulVer
               b(ulCmd, 0),    b(ulCmd, 1),    b(ulCmd, 2),    b(ulCmd, 3),  // 9
               0x11,           0x22,           0x33,           0x44,         // 13 ulAgentId
               0x00,           0x00,           0x03,           0xE8,         // 17 ulPluginId
               0x07,                                                         // 21 ucManaZoneId
               0x00,           0x02,                                         // 22 usSysID
               ucReq,                                                        // 24
               0x0A,           0x00,           0x00,           0x01,         // 25 ulAgentIp
               0xA1,           0xA2,           0xA3,           0xA4,         // 29 ulReserved0
               0xB1,           0xB2,                                         // 33 usReserved1
               0x65,           0x43,           0x21,           0x00,         // 35 ulSendTime
               0x00,           0x00,           0x01,           0x02,         // 39 ulSeq
               0x00,           0x00,           0xBE,           0xEF,         // 43 ulSessId
               0x00,           ucEncrypt,      0x00,                         // 47..49
               0x00,           0x00,           0x00,           0x00,
               0x00,           0x00,           0x5A,           0x00};       // 50 ullExtend
    // The 58 field bytes plus these 16 echo bytes make 74, the offset at which HostPkg places the
    // record.
    for (int i = 0; i < 16; ++i) v.push_back(static_cast<uint8_t>(i + 1));  // 58 acEcho
    return v;
}

void PackTest::SetUp() {
    // Cleared first so that Logged only sees lines from the current test.
    CapturedLog().clear();
    memcpy(m_stKey.aucSKey, TEST_KEY, 16);
    m_stKey.bSKeyOk = true;
    // CNetMgr keeps pointers into this fixture's members; TearDown must reset them before the
    // fixture is destroyed.
    CNetMgr::SetEnv(&m_stEnv);
    CNetMgr::SetPlugInTable(&m_stPlugIns);
    CNetMgr::SetSessionKeyState(&m_stKey);
    CNetMgr::SetRandSource(&FIXED_RAND);
}

void PackTest::TearDown() {
    CNetMgr::SetEnv(nullptr);
    CNetMgr::SetPlugInTable(nullptr);
    CNetMgr::SetSessionKeyState(nullptr);
    CNetMgr::SetRandSource(nullptr);
}

bool PackTest::Logged(const std::string& sText) {
    for (const std::string& s : CapturedLog())
        if (s.find(sText) != std::string::npos)
            return true;
    return false;
}

Bytes PackTest::Pack(const tTulipHead* pstPkg, uint32_t* pulRet) {
    uint8_t* puc = nullptr;
    uint32_t ulLen = 0;
    // puc and ulLen are only read when the return code is 0.
    const uint32_t ulRet = CNetMgr::PackTulipProtocol(pstPkg, &puc, &ulLen);
    if (pulRet != nullptr)
        *pulRet = ulRet;
    // On failure an empty vector is returned, and the code is available only through pulRet.
    return ulRet == 0 ? Bytes(puc, puc + ulLen) : Bytes();
}

}  // namespace pack_test
