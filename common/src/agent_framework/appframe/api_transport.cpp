#include "agent_framework/appframe/api_transport.h"

namespace SEC {
namespace {

const tApiTransport g_stFrameworkTransport = {
    SrvFrameworkGetTcpClientContextbyName,
    SrvFrameworkSendDeferred,
    SrvFrameworkSendUdp,
    SrvFrameworkGetContext,
    SrvFrameworkSyncSend,
};

tApiTransport g_stTransport = g_stFrameworkTransport;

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
}

const tApiTransport& GetApiTransport() {
    return g_stTransport;
}

}  // namespace SEC
