#include "sa_test/sock_peer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace satest {

namespace {

sockaddr_in Loopback(uint16_t usPort) {
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(usPort);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return stAddr;
}

}  // namespace

int UnixConnect(const std::string& sPath) {
    sockaddr_un stAddr{};
    int iFd = socket(AF_UNIX, SOCK_STREAM, 0);

    stAddr.sun_family = AF_UNIX;
    // snprintf truncates a path longer than sun_path instead of writing past it.
    snprintf(stAddr.sun_path, sizeof(stAddr.sun_path), "%s", sPath.c_str());
    if (connect(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        close(iFd);
        return -1;
    }
    return iFd;
}

int TcpConnect(uint16_t usPort) {
    sockaddr_in stAddr = Loopback(usPort);
    int iFd = socket(AF_INET, SOCK_STREAM, 0);

    if (connect(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        close(iFd);
        return -1;
    }
    return iFd;
}

int TcpListen(uint16_t* pusPort) {
    sockaddr_in stAddr = Loopback(0);
    socklen_t iLen = sizeof(stAddr);
    int iFd = socket(AF_INET, SOCK_STREAM, 0);

    if (bind(iFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0 ||
        listen(iFd, 16) != 0 ||
        getsockname(iFd, reinterpret_cast<sockaddr*>(&stAddr), &iLen) != 0) {
        close(iFd);
        return -1;
    }
    *pusPort = ntohs(stAddr.sin_port);
    return iFd;
}

uint16_t FreeLoopbackPort() {
    uint16_t usPort = 0;
    int iFd = TcpListen(&usPort);
    close(iFd);
    return usPort;
}

bool WriteAll(int iFd, const std::string& sData) {
    size_t ulDone = 0;
    while (ulDone < sData.size()) {
        ssize_t lRet = write(iFd, sData.data() + ulDone, sData.size() - ulDone);
        // Zero or an error ends the write; bytes already sent stay sent, so the peer may hold a
        // partial message.
        if (lRet <= 0)
            return false;
        ulDone += static_cast<size_t>(lRet);
    }
    return true;
}

bool PeerClosed(int iFd) {
    char acBuf[4096];
    // Reads and discards up to 4096 pending bytes, so a call consumes what the peer sent.
    ssize_t lRet = recv(iFd, acBuf, sizeof(acBuf), MSG_DONTWAIT);
    // EAGAIN means open with nothing to read; zero is an orderly close; any other error counts as
    // closed.
    return lRet == 0 || (lRet < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace satest
