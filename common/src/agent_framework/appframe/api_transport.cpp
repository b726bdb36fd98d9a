#include "api_transport.h"

namespace SEC {
namespace {

const tApiTransport g_stFrameworkTransport = {
    SrvFrameworkGetTcpClientContextbyName,
    SrvFrameworkSend,
    SrvFrameworkSendUdp,
};

const tApiTransport* g_pstTransport = &g_stFrameworkTransport;

}  // namespace

void SetApiTransport(const tApiTransport* pstTransport) {
    g_pstTransport = pstTransport ? pstTransport : &g_stFrameworkTransport;
}

const tApiTransport& GetApiTransport() {
    return *g_pstTransport;
}

}  // namespace SEC
