// sample-old-plugin: a plugin speaking the old protocol (32-byte big-endian
// head, content behind it) to the agent's socket "zuzazevu/brisca-agent.unix".
// It sends its heartbeat (type 1: its pid and clock) every -b seconds and
// user data (type 5) at -r packages a second, answers each trigger of the
// agent's scheduler (type 4) with one data package of the triggered
// function, and prints every message it receives.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "sample_io.h"

namespace {

constexpr size_t kHeadLen = 32;
constexpr uint16_t kTypeHb = 1;
constexpr uint16_t kTypeTrigger = 4;
constexpr uint16_t kTypeUserData = 5;
constexpr uint16_t kTypeProxy = 11;

uint8_t s_aucOut[kHeadLen + 10240];
uint8_t s_aucIn[kHeadLen + 16384];

bool SendMsg(int iFd, uint32_t ulPluginId, uint16_t usType, uint16_t usFuncId, uint32_t ulSeq,
             const uint8_t* pucContent, uint32_t ulLen) {
    memset(s_aucOut, 0, kHeadLen);
    PutBe32(s_aucOut + 0, ulPluginId);
    PutBe32(s_aucOut + 4, ulSeq);  // session id
    PutBe16(s_aucOut + 8, usType);
    PutBe32(s_aucOut + 12, ulLen);
    PutBe16(s_aucOut + 16, 1);  // protocol version of the data
    PutBe16(s_aucOut + 18, usFuncId);
    if (ulLen > 0)
        memcpy(s_aucOut + kHeadLen, pucContent, ulLen);
    return WriteAll(iFd, s_aucOut, kHeadLen + ulLen);
}

bool SendHb(int iFd, uint32_t ulPluginId) {
    uint8_t auc[8];
    PutBe32(auc, static_cast<uint32_t>(getpid()));
    PutBe32(auc + 4, static_cast<uint32_t>(time(nullptr)));
    return SendMsg(iFd, ulPluginId, kTypeHb, 0, 0, auc, sizeof(auc));
}

bool SendData(int iFd, const tSampleOpts& stOpts, uint16_t usFuncId, uint32_t ulSeq) {
    static uint8_t s_aucContent[10240];
    FillContent(ulSeq, s_aucContent, stOpts.ulSize);
    return SendMsg(iFd, stOpts.ulPluginId, kTypeUserData, usFuncId, ulSeq, s_aucContent,
                   stOpts.ulSize);
}

bool ReadOne(int iFd, const tSampleOpts& stOpts, uint32_t* pulSent) {
    if (!ReadAll(iFd, s_aucIn, kHeadLen, 2000))
        return false;
    const uint16_t usType = GetBe16(s_aucIn + 8);
    const uint16_t usResult = GetBe16(s_aucIn + 10);
    const uint32_t ulLen = GetBe32(s_aucIn + 12);
    const uint16_t usFuncId = GetBe16(s_aucIn + 18);
    if (ulLen > sizeof(s_aucIn) - kHeadLen || !ReadAll(iFd, s_aucIn + kHeadLen, ulLen, 2000))
        return false;
    const uint8_t* pucContent = s_aucIn + kHeadLen;
    switch (usType) {
        case kTypeHb:
            printf("hb-rsp ret=%u agent_pid=%u agent_time=%u\n", usResult,
                   ulLen >= 8 ? GetBe32(pucContent) : 0, ulLen >= 8 ? GetBe32(pucContent + 4) : 0);
            return true;
        case kTypeTrigger:
            printf("trigger func=%u\n", usFuncId);
            return SendData(iFd, stOpts, usFuncId, ++*pulSent);
        case kTypeProxy:
            printf("recv proxy func=%u len=%u\n", usFuncId, ulLen);
            return true;
        default:
            printf("recv type=%u result=%u len=%u\n", usType, usResult, ulLen);
            return true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    tSampleOpts stOpts;
    if (!ParseSampleOpts(argc, argv, "brisca-agent.unix", &stOpts))
        return 2;
    Spin(stOpts.ulSpinMs);
    const int iFd = ConnectAgent(stOpts.sSocket);
    if (iFd < 0) {
        fprintf(stderr, "cannot connect to %s\n", stOpts.sSocket.c_str());
        return 1;
    }
    printf("plugin %u pid %u connected to %s\n", stOpts.ulPluginId, getpid(),
           stOpts.sSocket.c_str());
    uint64_t ullNextHb = NowMs();
    const uint64_t ullGapMs = stOpts.dRate > 0 ? static_cast<uint64_t>(1000 / stOpts.dRate) : 0;
    uint64_t ullNextData = NowMs();
    uint32_t ulSent = 0;
    for (;;) {
        const uint64_t ullNow = NowMs();
        if (ullNow >= ullNextHb) {
            if (!SendHb(iFd, stOpts.ulPluginId))
                break;
            ullNextHb = ullNow + uint64_t{stOpts.ulHbSecs} * 1000;
        }
        const bool bMore = ullGapMs != 0 && (stOpts.ulCount == 0 || ulSent < stOpts.ulCount);
        if (bMore && ullNow >= ullNextData) {
            if (!SendData(iFd, stOpts, static_cast<uint16_t>(stOpts.ulFuncId), ++ulSent))
                break;
            ullNextData += ullGapMs;
        }
        const uint64_t ullWake = bMore && ullNextData < ullNextHb ? ullNextData : ullNextHb;
        const int iWait = ullWake > NowMs() ? static_cast<int>(ullWake - NowMs()) : 0;
        const int iReady = WaitReadable(iFd, iWait);
        if (iReady < 0 || (iReady > 0 && !ReadOne(iFd, stOpts, &ulSent)))
            break;
    }
    printf("agent closed. sent=%u\n", ulSent);
    close(iFd);
    return 0;
}
