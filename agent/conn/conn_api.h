// CConnApi: the agent's one request API towards the connection server. It
// builds every request packet (head, record, encryption flag), compresses the
// payload of data packages, applies the optional per-second limit for them,
// refuses to send while the server is marked down (and closes the link so it
// is made again), and parses every response from the server.
//
// Costs: a send is one record copy into the shared request buffer, at most
// one LZ4 block of at most 10240 bytes into a static scratch, the encoding and
// the cipher; nothing is allocated. Single-threaded.
#pragma once

#include <cstdint>

#include "agent_framework/appframe/request_api.h"
#include "util/net_mgr.h"

struct tDPRpData;
struct tTulipHead;

// The fixed one-second window of the data package limit. The window starts
// at the first check after the previous one expired.
class CSendLimiter {
public:
    // True when one more package may go out now (ullNowUs: wall clock, µs).
    bool Check(uint64_t ullNowUs, uint32_t ulLimit);
    void CountSent() { ++m_iSendCnt; }
    void Reset(uint64_t ullNowUs) {
        m_iSendCnt = 0;
        m_ullLastTime = ullNowUs;
    }
    uint32_t SendCnt() const { return m_iSendCnt; }

private:
    uint32_t m_iSendCnt = 0;
    uint64_t m_ullLastTime = 0;
};

class CConnApi : public SEC::CApi, public SEC::CApiSinglon<CConnApi> {
public:
    CConnApi();

    bool CommonSendReq(SEC::ApiContext* pCtx, uint32_t ulPluginId, uint32_t ulCmd,
                       uint32_t ulSessId, const void* pBody, uint32_t ulLen = 0,
                       uint8_t ucFuncId = 0, uint32_t* pulOutLen = nullptr, uint16_t usNum = 0,
                       uint16_t usSysId = 0);
    bool DirectSendReq(uint32_t ulPluginId, uint32_t ulCmd, uint32_t ulSessId, const void* pBody,
                       uint32_t ulLen = 0, uint8_t ucFuncId = 0, uint32_t* pulOutLen = nullptr,
                       uint16_t usNum = 0, uint16_t usSysId = 0);
    bool ConnSendReq(SEC::ApiContext* pCtx, uint32_t ulPluginId, uint32_t ulCmd, uint32_t ulSessId,
                     const void* pBody, bool bDirectSend, uint32_t ulLen, uint8_t ucFuncId,
                     uint32_t* pulOutLen, uint16_t usNum, uint16_t usSysId);

    // The answer to the context's request: *piResult its ulRet, *ppRsp the
    // response packet in host form (record at offset 110), valid while the
    // current event is handled. False when the parsed response is not the
    // answer to this request.
    bool QueryCommonResult(const SEC::ApiContext* pCtx, int* piResult, int iCmd, char** ppRsp);

    bool OnParsePkg(const char* pPkg, int iPkgLen) override;
    void OnResetApi() override;

    // Compresses the content of a data block in place when that pays off;
    // otherwise leaves it as it is. Public for the tests and the benchmark.
    void DoCompress(tDPRpData* pstData);

    int32_t m_iRspRet = 0;
    char* m_pRspPkg = nullptr;

private:
    bool CheckSendLimit();
    bool PutBody(tTulipHead* pstHead, uint32_t ulCmd, const void* pBody, uint32_t ulLen);
    int SendPacked(SEC::ApiContext* pCtx, bool bDirectSend, uint8_t* pucPkg, uint32_t ulLen,
                   const CNetMgr::tPackSeal& stSeal, bool* pbSync);

    CSendLimiter m_stLimiter;
};

// The process-wide request sequence counter (next value to use).
uint32_t ConnReqSeq();

// Compression statistics since the last "Package compressed reach" line.
struct tCompressStat {
    uint32_t ulCnt;
    uint32_t ulOrigBytes;
    uint32_t ulCompBytes;
};
const tCompressStat& ConnCompressStat();
