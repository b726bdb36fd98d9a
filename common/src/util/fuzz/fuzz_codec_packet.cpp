// libFuzzer target: a whole V5 packet as it arrives from a peer. The head
// checks run on the raw bytes; a packet they accept has its body decoded with
// the record of its command and direction, as unpacking does.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_log_sink.h"
#include "util/tulip_cmd_table.h"
#include "util/tulip_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t nSize) {
    if (nSize > MAX_PKG_LEN)
        return 0;
    std::unique_ptr<uint8_t[]> pPkg(new uint8_t[nSize]);
    if (nSize > 0)
        memcpy(pPkg.get(), pucData, nSize);
    const auto ulSize = static_cast<uint32_t>(nSize);
    uint32_t ulLen;
    TulipV5PkgLen(pPkg.get(), ulSize, &ulLen);
    uint64_t ullLen;
    TulipOldPlugPkgLen(pPkg.get(), ulSize, &ullLen);
    IsValidOldTulipPkg(pPkg.get(), ulSize);
    IsValidTulipRequestPkg(pPkg.get(), ulSize);
    const bool bRsp = IsValidTulipResponsePkg(pPkg.get(), ulSize);
    if (!IsValidTulipPkg(pPkg.get(), ulSize))
        return 0;

    tTulipHead stHead;
    memcpy(&stHead, pPkg.get(), sizeof(stHead));
    TulipHeadSwap(&stHead);
    const tTulipCmdRecord* pstRow =
        TulipFindCmdRecord(stHead.stTulipHead_V0.ulCmd, stHead.stTulipHead_V0.ucReq);
    if (pstRow == nullptr || pstRow->pstDesc == nullptr)
        return 0;
    uint32_t ulBody = sizeof(tTulipHead);
    if (stHead.stTulipHead_V0.ucReq == PROTO_RSP) {
        if (!bRsp)
            return 0;
        ulBody += sizeof(tTulipCommRspHead);
    }
    std::unique_ptr<uint8_t[]> pRec(new uint8_t[pstRow->pstDesc->ulSize]());
    int iLen = static_cast<int>(ulSize - ulBody - 1);
    TulipDecode(*pstRow->pstDesc, pPkg.get() + ulBody, &iLen, pRec.get());
    return 0;
}
