/*
 * Holds the table of lookup and send functions the API layer calls, by default the socket
 * framework's own, and lets SetApiTransport replace it as a whole. A replacement may leave entries
 * null; each null entry is filled from the framework table. The sealed send is the exception: the
 * framework's sealed send goes only with the framework's send, so a replacement without its own
 * sealed send gets SealNowAndSend, which seals the region in place at once and hands the buffer to
 * the table's plain send. GetApiTransport returns the live table.
 */
#include "agent_framework/appframe/api_transport.h"

namespace SEC {
namespace {

int FrameworkSendSealed(tSocketContext* pstCtx, char* pUserInfo, char* pBuf, int iLen,
                        const tApiSeal& stSeal) {
    return SrvFrameworkSendDeferredSealed(pstCtx, pUserInfo, pBuf, iLen, stSeal.iOff, stSeal.iLen,
                                          stSeal.pfnSeal, stSeal.pucKey);
}

int SealNowAndSend(tSocketContext* pstCtx, char* pUserInfo, char* pBuf, int iLen,
                   const tApiSeal& stSeal);

const tApiTransport g_stFrameworkTransport = {
    SrvFrameworkGetTcpClientContextbyName,
    SrvFrameworkSendDeferred,
    SrvFrameworkSendUdp,
    SrvFrameworkGetContext,
    SrvFrameworkSyncSend,
    FrameworkSendSealed,
};

tApiTransport g_stTransport = g_stFrameworkTransport;

int SealNowAndSend(tSocketContext* pstCtx, char* pUserInfo, char* pBuf, int iLen,
                   const tApiSeal& stSeal) {
    // Rejects a missing buffer, sealer or key and any region not wholly inside the buffer: with a
    // buffer of 100 bytes and a 16-byte seal, iOff may run from 0 to 84.
    if (pBuf == nullptr || stSeal.pfnSeal == nullptr || stSeal.pucKey == nullptr ||
        stSeal.iOff < 0 || stSeal.iLen < 1 || stSeal.iOff > iLen - stSeal.iLen)
        return -1;
    stSeal.pfnSeal(pBuf + stSeal.iOff, stSeal.iLen, stSeal.pucKey, nullptr, 0, nullptr);
    return g_stTransport.pfnSend(pstCtx, pUserInfo, pBuf, iLen);
}

template <class F>
void Fill(F& pfn, F pfnDefault) {
    if (pfn == nullptr)
        pfn = pfnDefault;
}

}  // namespace

void SetApiTransport(const tApiTransport* pstTransport) {
    const tApiTransport& stDef = g_stFrameworkTransport;
    g_stTransport = pstTransport != nullptr ? *pstTransport : stDef;
    Fill(g_stTransport.pfnGetTcpClientContext, stDef.pfnGetTcpClientContext);
    Fill(g_stTransport.pfnSend, stDef.pfnSend);
    Fill(g_stTransport.pfnSendUdp, stDef.pfnSendUdp);
    Fill(g_stTransport.pfnGetContext, stDef.pfnGetContext);
    Fill(g_stTransport.pfnSyncSend, stDef.pfnSyncSend);
    // The framework's sealed send only goes with the framework's send.
    Fill(g_stTransport.pfnSendSealed,
         pstTransport != nullptr ? SealNowAndSend : stDef.pfnSendSealed);
}

const tApiTransport& GetApiTransport() {
    return g_stTransport;
}

}  // namespace SEC
