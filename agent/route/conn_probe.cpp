/*
 * Tests whether a TCP connection to an address opens within about half a second, then closes the
 * socket without sending anything. It is the route's default probe.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "agent_framework/appframe/agent_log.h"
#include "conn_route.h"

bool CheckAgentConnect(const ConnAddr& stAddr) {
    int iSock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iSock < 0) {
        AGENT_LOG(DBG, "Could not create socket. Error");
        return false;
    }
    // On Linux the send timeout also bounds a blocking connect.
    struct timeval stTimeout = {0, 500 * 1000};
    setsockopt(iSock, SOL_SOCKET, SO_SNDTIMEO, &stTimeout, sizeof(stTimeout));
    struct sockaddr_in stPeer = {};
    stPeer.sin_family = AF_INET;
    // ConnAddr holds IP and port in host order, so both are converted to network order here.
    stPeer.sin_addr.s_addr = htonl(stAddr.ulIp);
    stPeer.sin_port = htons(stAddr.usPort);
    bool bOk = connect(iSock, reinterpret_cast<struct sockaddr*>(&stPeer), sizeof(stPeer)) == 0;
    // The socket is closed whether connect succeeded or not.
    close(iSock);
    return bOk;
}
