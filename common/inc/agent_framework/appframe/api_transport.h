// The one way the agent's bytes leave: requests of the request API, answers
// and messages to local clients, forwarded packages and synchronous sends
// all go through these calls. By default they are the socket framework's,
// with buffered sends deferred to the end of the loop turn, so the packages
// one turn produces for a connection leave with one write (a package that
// does not fit the connection's send buffer closes it: see
// SrvFrameworkSendDeferred). Tests put their own in front of a socket pair.
#pragma once

#include "socket_framework/srv_framework.h"

namespace SEC {

// A part of a package that is still clear and is to be encrypted with
// pfnSeal and pucKey before any of its bytes leave (iLen 0: none).
struct tApiSeal {
    int iOff = 0;
    int iLen = 0;
    SrvFwSealFunc pfnSeal = nullptr;
    const unsigned char* pucKey = nullptr;
};

struct tApiTransport {
    int (*pfnGetTcpClientContext)(int iAddrName, tSocketContext** ppstCtx, char** ppUserInfo);
    int (*pfnSend)(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf, int iLen);
    int (*pfnSendUdp)(int iAddrName, const struct sockaddr_in* pstPeer, const char* pBuf, int iLen);
    int (*pfnGetContext)(int iFd, tSocketContext** ppstCtx, char** ppUserInfo);
    int (*pfnSyncSend)(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf, int iLen,
                       int iTimeoutSecs);
    // pfnSend of a package with a part still clear. The framework's seals it
    // in the send buffer when the turn's bytes leave, paired with another
    // (SrvFrameworkSendDeferredSealed). A transport without one gets a call
    // that seals the part in pBuf at once and hands the package to its pfnSend.
    int (*pfnSendSealed)(tSocketContext* pstCtx, char* pUserInfo, char* pBuf, int iLen,
                         const tApiSeal& stSeal);
};

// Null restores the socket framework; so does a null entry, for that call,
// except pfnSendSealed (see there).
void SetApiTransport(const tApiTransport* pstTransport);
const tApiTransport& GetApiTransport();

}  // namespace SEC
