// The calls the request API sends through. By default they are the socket
// framework's; tests put their own in front of a socket pair.
#pragma once

#include "srv_framework.h"

namespace SEC {

struct tApiTransport {
    int (*pfnGetTcpClientContext)(int iAddrName, tSocketContext** ppstCtx, char** ppUserInfo);
    int (*pfnSend)(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf, int iLen);
    int (*pfnSendUdp)(int iAddrName, const struct sockaddr_in* pstPeer, const char* pBuf, int iLen);
};

// Null restores the socket framework.
void SetApiTransport(const tApiTransport* pstTransport);
const tApiTransport& GetApiTransport();

}  // namespace SEC
