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

struct tApiTransport {
    int (*pfnGetTcpClientContext)(int iAddrName, tSocketContext** ppstCtx, char** ppUserInfo);
    int (*pfnSend)(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf, int iLen);
    int (*pfnSendUdp)(int iAddrName, const struct sockaddr_in* pstPeer, const char* pBuf, int iLen);
    int (*pfnGetContext)(int iFd, tSocketContext** ppstCtx, char** ppUserInfo);
    int (*pfnSyncSend)(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf, int iLen,
                       int iTimeoutSecs);
};

// Null restores the socket framework; so does a null entry, for that call.
void SetApiTransport(const tApiTransport* pstTransport);
const tApiTransport& GetApiTransport();

}  // namespace SEC
