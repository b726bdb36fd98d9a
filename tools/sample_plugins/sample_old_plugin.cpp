// sample-old-plugin: a plugin speaking the old protocol (32-byte big-endian
// head, content behind it) to the agent's socket "zuzazevu/brisca-agent.unix".
// It sends its heartbeat (type 1: its pid and clock) every -b seconds and
// user data (type 5) at -r packages a second, answers each trigger of the
// agent's scheduler (type 4) with one data package of the triggered
// function, and prints every message it receives. A type-4 message with
// content (a task handing the plugin a request or a policy file) is read in
// pieces and printed as its length and MD5 digest.
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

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

bool SendHb(int iFd, const tSampleOpts& stOpts) {
    uint8_t auc[8];
    PutBe32(auc, static_cast<uint32_t>(getpid()));
    PutBe32(auc + 4, static_cast<uint32_t>(time(nullptr)));
    return SendMsg(iFd, stOpts.ulPluginId, kTypeHb, 0, 0, auc, sizeof(auc));
}

bool SendFuncData(int iFd, const tSampleOpts& stOpts, uint16_t usFuncId, uint32_t ulSeq) {
    static uint8_t s_aucContent[10240];
    FillContent(ulSeq, s_aucContent, stOpts.ulSize);
    return SendMsg(iFd, stOpts.ulPluginId, kTypeUserData, usFuncId, ulSeq, s_aucContent,
                   stOpts.ulSize);
}

bool SendData(int iFd, const tSampleOpts& stOpts, uint32_t ulSeq) {
    return SendFuncData(iFd, stOpts, static_cast<uint16_t>(stOpts.ulFuncId), ulSeq);
}

struct tMdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Reads ulLen bytes of content through the input buffer, so a file of any
// size passes, and prints "task func=F len=N md5=M".
bool ReadTaskContent(int iFd, uint16_t usFuncId, uint32_t ulLen) {
    std::unique_ptr<EVP_MD_CTX, tMdCtxFree> pCtx(EVP_MD_CTX_new());
    if (!pCtx || EVP_DigestInit_ex(pCtx.get(), EVP_md5(), nullptr) != 1)
        return false;
    for (uint32_t ulLeft = ulLen; ulLeft > 0;) {
        const uint32_t ulPiece = ulLeft < sizeof(s_aucIn) ? ulLeft : sizeof(s_aucIn);
        if (!ReadAll(iFd, s_aucIn, ulPiece, 2000) ||
            EVP_DigestUpdate(pCtx.get(), s_aucIn, ulPiece) != 1)
            return false;
        ulLeft -= ulPiece;
    }
    unsigned char aucMd5[EVP_MAX_MD_SIZE];
    unsigned int uiMd5Len = 0;
    if (EVP_DigestFinal_ex(pCtx.get(), aucMd5, &uiMd5Len) != 1)
        return false;
    char szHex[2 * EVP_MAX_MD_SIZE + 1] = {};
    for (unsigned int i = 0; i < uiMd5Len; ++i) snprintf(szHex + 2 * i, 3, "%02x", aucMd5[i]);
    printf("task func=%u len=%u md5=%s\n", usFuncId, ulLen, szHex);
    return true;
}

bool ReadOne(int iFd, const tSampleOpts& stOpts, tSampleCounts* pstCounts) {
    if (!ReadAll(iFd, s_aucIn, kHeadLen, 2000))
        return false;
    const uint16_t usType = GetBe16(s_aucIn + 8);
    const uint16_t usResult = GetBe16(s_aucIn + 10);
    const uint32_t ulLen = GetBe32(s_aucIn + 12);
    const uint16_t usFuncId = GetBe16(s_aucIn + 18);
    if (usType == kTypeTrigger && ulLen > 0)
        return ReadTaskContent(iFd, usFuncId, ulLen);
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
            return SendFuncData(iFd, stOpts, usFuncId, ++pstCounts->ulSent);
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
    return RunSample(argc, argv, "brisca-agent.unix", {SendHb, SendData, ReadOne});
}
