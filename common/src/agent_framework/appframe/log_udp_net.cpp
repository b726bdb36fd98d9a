/*
 * Wraps one IPv4 UDP socket: Create binds it, SendTo and RecvFrom move single datagrams,
 * GetLocalPort reads back the bound port, and Close releases it. A negative m_iSocket marks the
 * closed state, which every I/O call checks first and refuses with -1. Failures leave a readable
 * reason in m_sErrMsg rather than returning errno, so callers read it right after a failed call.
 */
#include "agent_framework/appframe/log_udp_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace SEC {
namespace LOG {

// Resetting the descriptor to -1 makes a second Close, or the one Create makes first, a no-op.
void CNet::Close() {
    if (m_iSocket >= 0) {
        close(m_iSocket);
        m_iSocket = -1;
    }
}

bool CUdpNet::Create(const std::string& sLocalIp, uint16_t usLocalPort) {
    // An earlier socket is closed first, so Create can be called again to rebind.
    Close();
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(usLocalPort);
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    // An empty address keeps INADDR_ANY; anything else must parse as dotted IPv4, and this check
    // runs before socket() so a bad address opens no descriptor.
    if (!sLocalIp.empty() && inet_pton(AF_INET, sLocalIp.c_str(), &stAddr.sin_addr) != 1) {
        m_sErrMsg = "invalid param";
        return false;
    }
    m_iSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_iSocket < 0) {
        m_sErrMsg = "create socket error";
        return false;
    }
    // A port of 0 lets the kernel choose one, which GetLocalPort can then report.
    if (bind(m_iSocket, (struct sockaddr*)&stAddr, sizeof(stAddr)) != 0) {
        m_sErrMsg = std::string("bind error: ") + strerror(errno);
        Close();
        return false;
    }
    return true;
}

int CUdpNet::SendTo(const uint8_t* pBuff, int iLen, const std::string& sIp, uint16_t usPort) {
    if (pBuff == nullptr || iLen <= 0) {
        m_sErrMsg = "assert \"pBuff != __null && iLen > 0\" failed";
        return -1;
    }
    if (m_iSocket < 0) {
        m_sErrMsg = "invalid socket";
        return -1;
    }
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(usPort);
    if (inet_pton(AF_INET, sIp.c_str(), &stAddr.sin_addr) != 1) {
        m_sErrMsg = "invalid param";
        return -1;
    }
    ssize_t iSent =
        sendto(m_iSocket, pBuff, (size_t)iLen, 0, (struct sockaddr*)&stAddr, sizeof(stAddr));
    if (iSent < 0) {
        m_sErrMsg = std::string("sendto error:") + strerror(errno);
        return -1;
    }
    return (int)iSent;
}

int CUdpNet::RecvFrom(uint8_t* pBuff, int iLen, int iTimeoutMs) {
    if (pBuff == nullptr) {
        m_sErrMsg = "assert \"pBuff != __null\" failed";
        return -1;
    }
    if (m_iSocket < 0) {
        m_sErrMsg = "invalid socket";
        return -1;
    }
    struct pollfd stPfd = {m_iSocket, POLLIN, 0};
    int iReady;
    do {
        // An interrupted wait restarts with the full timeout, and a negative timeout waits without
        // limit.
        iReady = poll(&stPfd, 1, iTimeoutMs);
    } while (iReady < 0 && errno == EINTR);
    if (iReady < 0) {
        m_sErrMsg = std::string("select error:") + strerror(errno);
        return -1;
    }
    // A timeout returns 0 rather than -1, with m_sErrMsg set to say so.
    if (iReady == 0) {
        m_sErrMsg = "timeout";
        return 0;
    }
    ssize_t iGot = recvfrom(m_iSocket, pBuff, (size_t)iLen, 0, nullptr, nullptr);
    if (iGot < 0) {
        m_sErrMsg = std::string("recvfrom error:") + strerror(errno);
        return -1;
    }
    return (int)iGot;
}

// Returns 0 when the socket is closed or getsockname fails, otherwise the bound port in host
// order.
uint16_t CUdpNet::GetLocalPort() const {
    struct sockaddr_in stAddr = {};
    socklen_t uiLen = sizeof(stAddr);
    if (m_iSocket < 0 || getsockname(m_iSocket, (struct sockaddr*)&stAddr, &uiLen) != 0)
        return 0;
    return ntohs(stAddr.sin_port);
}

}  // namespace LOG
}  // namespace SEC
