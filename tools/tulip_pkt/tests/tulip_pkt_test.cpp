// Runs the built tulip-pkt: a literal packet prints its fields under their
// names, decode then encode gives back the same bytes, and bad input ends
// with one error line and status 1.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "util/oi_symmetry.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_head.h"
#include "util/tulip_records.h"
#include "sa_test/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Json = nlohmann::ordered_json;

// Parses hexadecimal text with any spacing. Every non-hex character is skipped and the digits are
// taken in pairs, so "08 0000005b" gives five bytes; a lone last digit is dropped.
Bytes Hex(const std::string& s) {
    Bytes v;
    std::string sDigits;
    for (char c : s)
        if (isxdigit(static_cast<unsigned char>(c)))
            sDigits += c;
    for (size_t i = 0; i + 1 < sDigits.size(); i += 2)
        v.push_back(static_cast<uint8_t>(std::stoul(sDigits.substr(i, 2), nullptr, 16)));
    return v;
}

// One run of the tool: its exit status, its standard output as bytes, and its standard error as
// text.
struct tRun {
    int iStatus;
    Bytes vecOut;
    std::string sErr;
};

class TulipPktTest : public ::testing::Test {
protected:
    // Stops the test early if the temporary directory has no path.
    void SetUp() override { ASSERT_FALSE(m_sDir.empty()); }

    std::string Path(const char* pszName) const { return m_sDir + "/" + pszName; }

    static void WriteFile(const std::string& sPath, const Bytes& v) {
        std::ofstream f(sPath, std::ios::binary);
        f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
    }
    static Bytes ReadFile(const std::string& sPath) {
        std::ifstream f(sPath, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    // Runs the tool on input bytes given as a file argument.
    tRun Run(const std::string& sArgs, const Bytes& vecIn) const {
        // Every run reuses the files in, out and err inside the temporary directory, so each run
        // overwrites the previous run's files.
        WriteFile(Path("in"), vecIn);
        // The command goes through the shell, with both output streams sent to files so they can
        // be checked separately.
        const std::string sCmd = std::string(TULIP_PKT_PATH) + " " + sArgs + " " + Path("in") +
                                 " >" + Path("out") + " 2>" + Path("err");
        const int iRaw = std::system(sCmd.c_str());
        const Bytes vecErr = ReadFile(Path("err"));
        // A run that did not exit normally, for example one killed by a signal, reports status -1,
        // so it can never pass as 0 or 1.
        return {WIFEXITED(iRaw) ? WEXITSTATUS(iRaw) : -1, ReadFile(Path("out")),
                std::string(vecErr.begin(), vecErr.end())};
    }

    Json DecodeOk(const Bytes& vecWire, const std::string& sArgs = "") const {
        const tRun r = Run("decode " + sArgs, vecWire);
        EXPECT_EQ(r.iStatus, 0) << r.sErr;
        EXPECT_EQ(r.sErr, "");
        // The parser does not throw: output that is not JSON gives a discarded value, which then
        // fails the caller's comparisons.
        return Json::parse(r.vecOut.begin(), r.vecOut.end(), nullptr, false);
    }
    Bytes EncodeOk(const Json& j, const std::string& sArgs = "") const {
        // The JSON is written compact as the tool's input file.
        const std::string s = j.dump();
        const tRun r = Run("encode " + sArgs, Bytes(s.begin(), s.end()));
        EXPECT_EQ(r.iStatus, 0) << r.sErr;
        EXPECT_EQ(r.sErr, "");
        return r.vecOut;
    }
    // A failure: status 1, nothing on standard output, one line naming the
    // code and its text.
    void ExpectFailure(const std::string& sArgs, const Bytes& vecIn,
                       const std::string& sCode) const {
        const tRun r = Run(sArgs, vecIn);
        EXPECT_EQ(r.iStatus, 1);
        EXPECT_TRUE(r.vecOut.empty());
        // rfind at position 0 checks for a prefix: the line must start with the tool's name
        // followed by the code.
        EXPECT_EQ(r.sErr.rfind("tulip-pkt: " + sCode, 0), 0u) << r.sErr;
        // Exactly one newline, so the error is a single line.
        EXPECT_EQ(std::count(r.sErr.begin(), r.sErr.end(), '\n'), 1) << r.sErr;
    }

    // m_stDir is declared before m_sDir, so it is constructed first and m_sDir can take its path.
    satest::TempDir m_stDir{"tulip_pkt_test"};
    const std::string m_sDir = m_stDir.Path();
};

// Request 202 carrying tGetLBStatusReq with value 7: 74 + 16 + 1 bytes.
const Bytes LB_STATUS_PKT = Hex(
    "08 0000005b 00000000"                   // STX, ulLength 91, ulVer
    "000000ca 00000064 000003e8 07 0002 01"  // ulCmd 202, agent 100, plugin 1000, zone, AGENT, req
    "7f000001 00000000 0000 5f5e1000 00000009 00000003"  // ip, reserved, time, seq, session
    "00 00 00 0000000000000500"             // reserved, ucEncrypt, reserved, function id 5
    "0102030405060708090a0b0c0d0e0f10"      // acEcho
    "0001 00000004 00000007 ffff ffffffff"  // the record
    "09");

// The expected object has each head field under its name, acEcho as hexadecimal text and the
// record under its field names; encoding that JSON must then give back the literal packet.
TEST_F(TulipPktTest, DecodePrintsEveryHeadFieldAndTheRecordByName) {
    const Json j = DecodeOk(LB_STATUS_PKT);
    const Json jExpected = Json::parse(R"({
        "head": {"ulLength": 91, "ulVer": 0, "ulCmd": 202, "ulAgentId": 100, "ulPluginId": 1000,
                 "ucManaZoneId": 7, "usSysID": 2, "ucReq": 1, "ulAgentIp": 2130706433,
                 "ulReserved0": 0, "usReserved1": 0, "ulSendTime": 1600000000, "ulSeq": 9,
                 "ulSessId": 3, "ucReserved2": 0, "ucEncrypt": 0, "ucReserved3": 0,
                 "ullExtend": 1280, "acEcho": "0102030405060708090a0b0c0d0e0f10"},
        "body": {"ulValue": 7}})");
    EXPECT_EQ(j, jExpected) << j.dump(1);
    EXPECT_EQ(EncodeOk(j), LB_STATUS_PKT);
}

// The same wire layout built apart from the tool: head, optional common
// response head, the record's encoding, ETX.
template <class T>
Bytes BuildPkt(uint32_t ulCmd, uint8_t ucReq, const T* pstRec, uint32_t ulRet = 0) {
    // The head is value-initialised, so every field not set below is zero.
    tTulipHead stHead{};
    stHead.ucStx = TULIP_STX;
    stHead.stTulipHead_V0.ulCmd = ulCmd;
    stHead.stTulipHead_V0.ulAgentId = 77;
    stHead.stTulipHead_V0.ucReq = ucReq;
    // Nonzero ullExtend and acEcho bytes make the round trip cover these fields too.
    stHead.stTulipHead_V0.ullExtend = 0x1100;
    stHead.stTulipHead_V0.acEcho[3] = 0x99;
    // The body buffer has the largest packet size; iLen goes in as its capacity and comes back as
    // the encoded length.
    Bytes vecBody(MAX_PKG_LEN);
    int iLen = 0;
    // With no record, or with a failed response, iLen stays 0, so no body bytes follow the heads.
    if (pstRec != nullptr && ulRet == 0) {
        iLen = static_cast<int>(vecBody.size());
        EXPECT_EQ(TulipEncode(pstRec, vecBody.data(), &iLen), TULIP_CODEC_OK);
    }
    const size_t nRsp = ucReq == PROTO_RSP ? sizeof(tTulipCommRspHead) : 0;
    // ulLength is computed here, separately from the tool: the head, the response head, the body
    // and the ETX, which comes to 111 bytes for the failed response below.
    stHead.ulLength = static_cast<uint32_t>(sizeof(stHead) + nRsp + iLen + 1);
    TulipHeadSwap(&stHead);
    Bytes v(reinterpret_cast<uint8_t*>(&stHead),
            reinterpret_cast<uint8_t*>(&stHead) + sizeof(stHead));
    if (nRsp != 0) {
        tTulipCommRspHead stRsp{};
        stRsp.ulRet = ulRet;
        // A failed response carries an error text; a successful one carries an empty string.
        strcpy(stRsp.szErrMsg, ulRet != 0 ? "unvalid pkg" : "");
        TulipCommRspHeadSwap(&stRsp);
        v.insert(v.end(), reinterpret_cast<uint8_t*>(&stRsp),
                 reinterpret_cast<uint8_t*>(&stRsp) + sizeof(stRsp));
    }
    v.insert(v.end(), vecBody.begin(), vecBody.begin() + iLen);
    v.push_back(TULIP_ETX);
    return v;
}

TEST_F(TulipPktTest, DecodeThenEncodeGivesTheSameBytes) {
    tDPRpUserDataReq stData{};
    stData.ulAgentId = 5;  // differs from the head's: printed as sent
    stData.ulPluginId = 1001;
    stData.stData.usContentLen = 300;
    for (int i = 0; i < 300; ++i) stData.stData.acContent[i] = static_cast<char>(i);
    tGetOrigCnfRsp stOrig{};
    stOrig.stOrigCnf.ucConnIpCnt = 2;
    stOrig.stOrigCnf.aulConnIp[1] = 0x7F000001;
    tHeartBeatReq stHb{};
    stHb.ucOSInfoLen = 5;
    memcpy(stHb.sOSInfo, "Linux", 5);
    stHb.ucPlugInCnt = 2;
    stHb.astPlugIn[1].ulPluginId = 1002;
    stHb.ucMacLen = 6;
    tTaskRsp stTask{0x1122334455667788ull, 2, 0};
    const Bytes vecRaw = Hex("0000004d 01020304 00000007");  // a proxy body

    // Command 1002 as a request is decoded to a raw body, as checked below. The packet is built
    // with an empty body, and the raw bytes are then inserted before the ETX.
    Bytes vecProxy = BuildPkt<tTaskRsp>(1002, PROTO_REQ, nullptr);
    vecProxy.insert(vecProxy.end() - 1, vecRaw.begin(), vecRaw.end());
    // Byte 4 is the lowest byte of the big-endian ulLength that follows the STX; adding the 12
    // inserted bytes there updates it with no carry, because this packet is short.
    vecProxy[4] += vecRaw.size();
    // The cases are a user-data request, a response with a nested record, a heartbeat with counted
    // entries, a task response, a failed response and the raw proxy body.
    const Bytes apkts[] = {
        BuildPkt(CMD_DP_DPT_USER_DATA, PROTO_REQ, &stData),
        BuildPkt(CMD_ACNF_GET_ORIG_CONF, PROTO_RSP, &stOrig),
        BuildPkt(801, PROTO_REQ, &stHb),
        BuildPkt(101, PROTO_RSP, &stTask),
        BuildPkt<tTaskRsp>(101, PROTO_RSP, nullptr, 15008),  // failed: 111 bytes, no body
        vecProxy,
    };
    for (const Bytes& vecPkt : apkts) {
        const Json j = DecodeOk(vecPkt);
        // Each packet must come back byte for byte from its own decoded JSON.
        EXPECT_EQ(EncodeOk(j), vecPkt) << j.dump();
    }
    // The body's agent id is printed as sent, even though the head holds 77.
    EXPECT_EQ(DecodeOk(apkts[0])["body"]["ulAgentId"], 5);
    // The failed response's JSON has no body key.
    EXPECT_EQ(DecodeOk(apkts[4]).contains("body"), false);
    // The raw body is printed as a single lower-case hexadecimal string.
    EXPECT_EQ(DecodeOk(vecProxy)["body"], "0000004d0102030400000007");
}

TEST_F(TulipPktTest, OldPluginPacketRoundTrip) {
    // An old plugin head followed by four content bytes, which the head's ulContentLen of 4 must
    // match.
    const Bytes vecOld =
        Hex("000003e9 00000005 0005 0000 00000004 0010 0003 00000001 00000002 00000003 deadbeef");
    const Json j = DecodeOk(vecOld, "--old");
    EXPECT_EQ(j["head"]["ulPluginId"], 1001);
    EXPECT_EQ(j["head"]["usType"], 5);
    EXPECT_EQ(j["head"]["ulContentLen"], 4);
    EXPECT_EQ(j["head"]["usFuncId"], 3);
    EXPECT_EQ(j["content"], "deadbeef");
    EXPECT_EQ(EncodeOk(j, "--old"), vecOld);
    // Dropping the last byte makes the size disagree with ulContentLen.
    ExpectFailure("decode --old", Bytes(vecOld.begin(), vecOld.end() - 1), "15008 unvalid pkg");
}

// The same 16 bytes as aucKey below, written as the --key argument.
constexpr const char* KEY = "000102030405060708090a0b0c0d0e0f";

TEST_F(TulipPktTest, EncryptedBodyWithTheSessionKey) {
    // Encrypt the record of the literal packet in place of its clear body.
    const uint8_t aucKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // The literal packet's 16-byte body, from the end of the 74-byte head up to the ETX.
    const Bytes vecPlain(LB_STATUS_PKT.begin() + 74, LB_STATUS_PKT.end() - 1);
    // 64 bytes of room for the cipher; iLen comes back as its real length.
    Bytes vecCipher(64);
    int iLen = static_cast<int>(vecCipher.size());
    ASSERT_TRUE(oi_symmetry_encrypt2(vecPlain.data(), static_cast<int>(vecPlain.size()), aucKey,
                                     vecCipher.data(), &iLen));
    vecCipher.resize(iLen);
    Bytes vecPkt(LB_STATUS_PKT.begin(), LB_STATUS_PKT.begin() + 74);
    vecPkt.insert(vecPkt.end(), vecCipher.begin(), vecCipher.end());
    vecPkt.push_back(TULIP_ETX);
    // Only the lowest ulLength byte needs setting, because the packet stays under 256 bytes.
    vecPkt[4] = static_cast<uint8_t>(vecPkt.size());
    vecPkt[48] = 1;  // ucEncrypt

    const Json j = DecodeOk(vecPkt, std::string("--key ") + KEY);
    EXPECT_EQ(j["body"]["ulValue"], 7);
    EXPECT_EQ(j["head"]["ucEncrypt"], 1);
    // Pad and salt are random: the same length and head, the same content.
    const Bytes vecAgain = EncodeOk(j, std::string("--key ") + KEY);
    // Only the length and the clear head are compared, and the new packet must then decode to the
    // same JSON.
    ASSERT_EQ(vecAgain.size(), vecPkt.size());
    EXPECT_EQ(Bytes(vecAgain.begin(), vecAgain.begin() + 74),
              Bytes(vecPkt.begin(), vecPkt.begin() + 74));
    EXPECT_EQ(DecodeOk(vecAgain, std::string("--key ") + KEY), j);

    // With no key, an encrypted body is refused with the internal code; a wrong key fails
    // decryption; and encoding with ucEncrypt 1 but no key is refused too.
    ExpectFailure("decode", vecPkt, "15005 internal err");
    ExpectFailure("decode --key 0f0e0d0c0b0a09080706050403020100", vecPkt, "15031 decrypt err");
    const std::string s = j.dump();
    ExpectFailure("encode", Bytes(s.begin(), s.end()), "15005 internal err");
}

TEST_F(TulipPktTest, CorruptPacketsFailWithTheirCode) {
    Bytes vecEtx = LB_STATUS_PKT;
    // The last byte is replaced by 0x03, which must be refused as a bad ETX.
    vecEtx.back() = 0x03;
    ExpectFailure("decode", vecEtx, "15008 unvalid pkg");
    Bytes vecLen = LB_STATUS_PKT;
    vecLen[4] += 1;  // ulLength one larger than the bytes received
    ExpectFailure("decode", vecLen, "15008 unvalid pkg");
    Bytes vecWidth = LB_STATUS_PKT;
    vecWidth[74 + 5] = 2;  // the uint32 field now claims 2 bytes
    // The detail names the command and the codec result.
    ExpectFailure("decode", vecWidth, "15008 unvalid pkg: unpack fail, ulCmd[202], iRet[-101]");
    Bytes vecCmd = LB_STATUS_PKT;
    vecCmd[11] = 0x27;  // command 9999: no record known
    vecCmd[12] = 0x0f;
    ExpectFailure("decode", vecCmd, "15008 unvalid pkg: unexpect req cmd: 9999");
    // 40 bytes is shorter than the head, and an empty input fails as well.
    ExpectFailure("decode", Bytes(LB_STATUS_PKT.begin(), LB_STATUS_PKT.begin() + 40), "15008");
    ExpectFailure("decode", Bytes(), "15008");
}

TEST_F(TulipPktTest, BadJsonFailsWithThePackCode) {
    // Each JSON text is passed to encode and must fail with the given prefix.
    auto Encode = [&](const std::string& s, const std::string& sCode) {
        ExpectFailure("encode", Bytes(s.begin(), s.end()), sCode);
    };
    // Truncated JSON does not parse.
    Encode("{\"head\": ", "15009 pack err");
    Encode(R"({"head": {"ulCmd": 202, "ucReq": 1, "ulNope": 1}, "body": {"ulValue": 7}})",
           "15009 pack err: unknown field head.ulNope");
    // A negative value for an unsigned record field.
    Encode(R"({"head": {"ulCmd": 202, "ucReq": 1}, "body": {"ulValue": -7}})", "15009");
    // 256 does not fit the one-byte ucEncrypt.
    Encode(R"({"head": {"ulCmd": 202, "ucReq": 1, "ucEncrypt": 256}, "body": {"ulValue": 7}})",
           "15009");
    // No record exists for command 9999 as a request.
    Encode(R"({"head": {"ulCmd": 9999, "ucReq": 1}, "body": {}})", "15009 pack err: unexpect cmd");
    // The encoder's own refusal of a length above its maximum.
    Encode(R"({"head": {"ulCmd": 401, "ucReq": 1}, "body": {"ucMacLen": 7, "ulIp": 1}})",
           "15009 pack err: pdusec_pack cmd err, ulCmd[401], iRet[-1000]");
    // A given ucMacLen of 6 must match the two bytes of acMac.
    Encode(R"({"head": {"ulCmd": 401, "ucReq": 1}, "body": {"ucMacLen": 6, "acMac": "0011"}})",
           "15009 pack err: ucMacLen 6 does not match");
    // Seven bytes of acMac with no length given fail with the field's name in the error.
    Encode(R"({"head": {"ulCmd": 401, "ucReq": 1}, "body": {"acMac": "00112233445566"}})",
           "15009 pack err: acMac");
}

}  // namespace
