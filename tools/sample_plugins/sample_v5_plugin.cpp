// sample-v5-plugin: a plugin speaking the V5 protocol to the agent's socket
// "zuzazevu/brisca-agent-v5.unix". It sends its heartbeat (305, its pid and
// clock) every -b seconds, user data (301) at -r packages a second of -z
// bytes, and prints every packet it receives: the heartbeat answers (the
// agent's pid and clock), the server's result of each data package, and the
// server messages (1001) the agent forwards. Packets are in clear.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "sample_io.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_head.h"
#include "util/tulip_records.h"

namespace {

constexpr uint32_t kCmdUserData = 301;
constexpr uint32_t kCmdHb = 305;
constexpr uint16_t kSysIdPlugin = 1;

uint8_t s_aucOut[MAX_PKG_LEN];
uint8_t s_aucIn[MAX_PKG_LEN];
tDPRpUserDataReq s_stData;

// Head, encoded record, end byte; false when the record does not encode.
bool SendPkt(int iFd, uint32_t ulPluginId, uint32_t ulCmd, uint32_t ulSeq,
             const tTulipRecordDesc& stDesc, const void* pRec) {
    tTulipHead stHead = {};
    stHead.ucStx = TULIP_STX;
    stHead.stTulipHead_V0.ulCmd = ulCmd;
    stHead.stTulipHead_V0.ulPluginId = ulPluginId;
    stHead.stTulipHead_V0.usSysID = kSysIdPlugin;
    stHead.stTulipHead_V0.ucReq = PROTO_REQ;
    stHead.stTulipHead_V0.ulSendTime = static_cast<uint32_t>(time(nullptr));
    stHead.stTulipHead_V0.ulSeq = ulSeq;
    stHead.stTulipHead_V0.ulSessId = ulSeq;
    int iLen = static_cast<int>(sizeof(s_aucOut) - sizeof(tTulipHead) - 1);
    if (TulipEncode(stDesc, pRec, s_aucOut + sizeof(tTulipHead), &iLen) != TULIP_CODEC_OK)
        return false;
    stHead.ulLength = static_cast<uint32_t>(sizeof(tTulipHead) + iLen + 1);
    const uint32_t ulLen = stHead.ulLength;
    TulipHeadSwap(&stHead);
    memcpy(s_aucOut, &stHead, sizeof(stHead));
    s_aucOut[ulLen - 1] = TULIP_ETX;
    return WriteAll(iFd, s_aucOut, ulLen);
}

bool SendHb(int iFd, const tSampleOpts& stOpts) {
    const uint32_t ulPluginId = stOpts.ulPluginId;
    static uint32_t s_ulSeq = 0;
    const tPlugInHbReq stHb = {static_cast<uint32_t>(getpid()),
                               static_cast<uint32_t>(time(nullptr))};
    return SendPkt(iFd, ulPluginId, kCmdHb, ++s_ulSeq, TulipDescOf<tPlugInHbReq>::stDesc, &stHb);
}

bool SendData(int iFd, const tSampleOpts& stOpts, uint32_t ulSeq) {
    memset(&s_stData, 0, sizeof(s_stData));
    s_stData.ulPluginId = stOpts.ulPluginId;
    s_stData.ulFuncId = stOpts.ulFuncId;
    s_stData.ulProtoVer = 1;
    s_stData.stData.ulDataSeq = ulSeq;
    s_stData.stData.usContentLen = static_cast<uint16_t>(stOpts.ulSize);
    FillContent(ulSeq, reinterpret_cast<uint8_t*>(s_stData.stData.acContent), stOpts.ulSize);
    return SendPkt(iFd, stOpts.ulPluginId, kCmdUserData, ulSeq,
                   TulipDescOf<tDPRpUserDataReq>::stDesc, &s_stData);
}

// One packet from the agent, printed. False when the link is gone or broken.
bool ReadOne(int iFd, const tSampleOpts& stOpts, tSampleCounts* pstCounts) {
    if (!ReadAll(iFd, s_aucIn, sizeof(tTulipHead), 2000))
        return false;
    const uint32_t ulLen = GetBe32(s_aucIn + 1);
    if (s_aucIn[0] != TULIP_STX || ulLen <= sizeof(tTulipHead) || ulLen > MAX_PKG_LEN ||
        !ReadAll(iFd, s_aucIn + sizeof(tTulipHead), ulLen - sizeof(tTulipHead), 2000))
        return false;
    tTulipHead stHead;
    memcpy(&stHead, s_aucIn, sizeof(stHead));
    TulipHeadSwap(&stHead);
    const tTulipHead_V0& v0 = stHead.stTulipHead_V0;
    if (v0.ucReq == PROTO_REQ) {
        printf("recv cmd=%u plugin=%u body_len=%u\n", v0.ulCmd, v0.ulPluginId,
               ulLen - static_cast<uint32_t>(sizeof(tTulipHead)) - 1);
        return true;
    }
    if (ulLen < TULIP_MIN_RSP_LEN)
        return false;
    const uint32_t ulRet = GetBe32(s_aucIn + sizeof(tTulipHead));
    const uint8_t* pucBody = s_aucIn + sizeof(tTulipHead) + sizeof(tTulipCommRspHead);
    const int iBodyLen = static_cast<int>(ulLen - TULIP_MIN_RSP_LEN);
    const tTulipCmdRecord* pstRow = TulipFindCmdRecord(v0.ulCmd, PROTO_RSP);
    std::vector<uint8_t> vRec(pstRow != nullptr && pstRow->pstDesc ? pstRow->pstDesc->ulSize : 0);
    int iLen = iBodyLen;
    const bool bRec = ulRet == 0 && !vRec.empty() &&
                      TulipDecode(*pstRow->pstDesc, pucBody, &iLen, vRec.data()) == TULIP_CODEC_OK;
    if (v0.ulCmd == kCmdHb) {
        const auto* pst = reinterpret_cast<const tPlugInHbRsp*>(vRec.data());
        printf("hb-rsp ret=%u agent_pid=%u agent_time=%u\n", ulRet, bRec ? pst->ulValue : 0,
               bRec ? pst->ulTime : 0);
    } else {
        ++pstCounts->ulAnswered;
        NoteAnswer(pstCounts, v0.ulSeq);
        if (!stOpts.bQuiet)
            printf("data-rsp seq=%u ret=%u value=%u\n", v0.ulSeq, ulRet,
                   bRec ? reinterpret_cast<const tDPRpRsp*>(vRec.data())->ulValue : 0);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    return RunSample(argc, argv, "brisca-agent-v5.unix", {SendHb, SendData, ReadOne});
}
