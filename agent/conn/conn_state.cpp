/*
 * Keeps the conversations' shared state in file-scope globals, reached only through these
 * accessors.
 */
#include "conn_state.h"

namespace {

tConnAddrPort g_stVoluntaryClose = {};
bool g_bVoluntaryClose = false;
tDirectDiscard g_stDirectDiscard = {};
tRemoteCnf g_stRemoteCnf = {};

}  // namespace

void SetVoluntaryCloseAddr(uint32_t ulIp, uint16_t usPort) {
    g_stVoluntaryClose = tConnAddrPort{ulIp, usPort};
    g_bVoluntaryClose = true;
}

// One-shot: only an exact address and port match returns true and clears the mark; a second
// SetVoluntaryCloseAddr overwrites the first.
bool TakeVoluntaryClose(uint32_t ulIp, uint16_t usPort) {
    if (!g_bVoluntaryClose || g_stVoluntaryClose.ulIp != ulIp ||
        g_stVoluntaryClose.usPort != usPort)
        return false;
    g_bVoluntaryClose = false;
    return true;
}

tDirectDiscard& DirectDiscard() {
    return g_stDirectDiscard;
}

tRemoteCnf& RemoteCnf() {
    return g_stRemoteCnf;
}
