/* Accepting, framing, sending and closing. */
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "srvfw_internal.h"

#define SYNC_SEND_POLL_MS 20

/* One read takes at most SRVFW_READ_MAX bytes (plus what a package begun
 * earlier already holds), so a burst the kernel queued does not make the
 * whole receive buffer resident. A read that filled its room is followed by
 * another in the same turn, up to SRVFW_READS_PER_TURN, after its packages
 * were delivered: the burst's packages then leave in one send per connection
 * at the end of the turn, and no wait is spent to learn that more is there.
 * The bound keeps one busy connection from holding the loop. */
#define SRVFW_READS_PER_TURN 4

static size_t SrvFwReadRoom(const tSocketContext* pstCtx) {
    int iRoom = g_stSrvFw.iRecvBufSize - pstCtx->iRecvLen;

    return (size_t)(iRoom > SRVFW_READ_MAX ? SRVFW_READ_MAX : iRoom);
}

static int WouldBlock(int iErr) {
    return iErr == EAGAIN || iErr == EWOULDBLOCK || iErr == EINTR;
}

/* A callback that failed may have closed the context itself. Always -1. */
static int CloseAfterCallback(tSocketContext* pstCtx, int iFd, const char* pszErr) {
    if (SrvFwStillOpen(pstCtx, iFd)) {
        SrvFwClose(pstCtx, pszErr);
    }
    return -1;
}

/* ---- accept ---- */

static void AcceptOne(const tSocketContext* pstLsn, int iFd, const struct sockaddr_in* pstPeer) {
    tSocketContext* pstCtx = &g_stSrvFw.astSocketContext[iFd];

    if (SrvFwSetNonBlock(iFd) != 0) {
        SRVFW_LOG("Set nonblock err: (%s)!", strerror(errno));
    }
    SrvFwFillContext(pstCtx, iFd, CTX_STAT_ACCEPTED, pstLsn->iAddrName, pstLsn->iPkgHeadLen);
    if (pstPeer->sin_family == AF_INET) {
        pstCtx->stClientAddr = *pstPeer;
    }
    /* Counted before anything can close it, so the close that follows a
     * failure below balances the count. */
    g_stSrvFw.iAcceptedNum++;
    if (iFd > g_stChkAlive.iMaxAcceptFd) {
        g_stChkAlive.iMaxAcceptFd = iFd;
    }
    if (MfpAddFd(g_stSrvFw.pstMfpMng, iFd, SRVFW_EV_IDLE) != 0) {
        SRVFW_LOG("MfpAddFd failed!");
        SrvFwClose(pstCtx, "MfpAddFd failed!");
        return;
    }
    if (g_stSrvFw.aFuncCB.pfnHandleAccept(pstCtx, SrvFwUserInfo(iFd), pstCtx->iAddrName) < 0) {
        CloseAfterCallback(pstCtx, iFd, "HandleAccept failed!");
    }
}

void SrvFwAccept(tSocketContext* pstLsn) {
    struct sockaddr_in stPeer;
    socklen_t iLen = sizeof(stPeer);
    int iFd;

    if (pstLsn->iStat != CTX_STAT_LISTEN) {
        SRVFW_LOG("socket stat error!");
        return;
    }
    memset(&stPeer, 0, sizeof(stPeer));
    iFd = accept(pstLsn->iSocket, (struct sockaddr*)&stPeer, &iLen);
    if (iFd < 0) {
        if (!WouldBlock(errno)) {
            SRVFW_LOG("Something wrong in accept (%s). Check it!", strerror(errno));
        }
        return;
    }
    /* Over the limit the peer is refused without any callback. */
    if (g_stSrvFw.iAcceptedNum >= g_stSrvFw.MaxAcceptSocketNum ||
        iFd >= g_stSrvFw.iTotalSocketNum) {
        close(iFd);
        return;
    }
    AcceptOne(pstLsn, iFd, &stPeer);
}

/* ---- reading a stream ---- */

/* Delivers every whole package in the receive buffer, in order, each at its
 * own offset, then moves the incomplete rest to the front once: compacting
 * after every package would move the buffer once per package. 0, or -1 when
 * the context was closed (by a framing error or by a callback). */
static int CutPackages(tSocketContext* pstCtx, int iFd) {
    const tSrvFwCallbacks* pstCb = &g_stSrvFw.aFuncCB;
    char* pUserInfo = SrvFwUserInfo(iFd);
    char* pBuf = pstCtx->pRecvBuf;
    int iOff = 0;

    while (iOff < pstCtx->iRecvLen) {
        int iAvail = pstCtx->iRecvLen - iOff;
        int iPkgLen;

        if (pstCtx->iPkgLen == 0) {
            if (iAvail < pstCtx->iPkgHeadLen) {
                break;
            }
            if (pstCb->pfnHandlePkgHead(pstCtx, pUserInfo, pstCtx->iAddrName, pBuf + iOff, iAvail,
                                        &pstCtx->iPkgLen) < 0) {
                return CloseAfterCallback(pstCtx, iFd, "HandlePkgHead error");
            }
            if (!SrvFwStillOpen(pstCtx, iFd)) {
                return -1;
            }
            /* A zero length would deliver nothing and never advance. */
            if (pstCtx->iPkgLen < pstCtx->iPkgHeadLen || pstCtx->iPkgLen < 1) {
                SrvFwClose(pstCtx, "iPkgLen < iPkgHeadLen");
                return -1;
            }
        }
        if (pstCtx->iPkgLen > g_stSrvFw.iRecvBufSize) {
            SrvFwClose(pstCtx, "Package overflow");
            return -1;
        }
        if (iAvail < pstCtx->iPkgLen) {
            break;
        }
        iPkgLen = pstCtx->iPkgLen;
        if (pstCb->pfnHandlePkg(pstCtx, pUserInfo, pstCtx->iAddrName, pBuf + iOff, iPkgLen) < 0) {
            return CloseAfterCallback(pstCtx, iFd, "HandlePkg failed!");
        }
        if (!SrvFwStillOpen(pstCtx, iFd)) {
            return -1;
        }
        pstCtx->iPkgLen = 0;
        iOff += iPkgLen;
    }
    if (iOff > 0) {
        memmove(pBuf, pBuf + iOff, (size_t)(pstCtx->iRecvLen - iOff));
        pstCtx->iRecvLen -= iOff;
    }
    return 0;
}

void SrvFwReadStream(tSocketContext* pstCtx) {
    int iFd = pstCtx->iSocket;
    ssize_t lRecv;

    if (!SrvFwIsStream(pstCtx)) {
        SRVFW_LOG("socket stat error!");
        return;
    }
    /* Waiting for a pair would spin the loop on a readable descriptor. */
    if (SrvFwGetBuf(pstCtx) != 0) {
        SRVFW_LOG("Error, get one send buffer fail.");
        SrvFwClose(pstCtx, "get one send buffer fail");
        return;
    }
    for (int iRead = 0; iRead < SRVFW_READS_PER_TURN; iRead++) {
        const size_t uRoom = SrvFwReadRoom(pstCtx);

        lRecv = recv(iFd, pstCtx->pRecvBuf + pstCtx->iRecvLen, uRoom, 0);
        if (lRecv < 0) {
            if (WouldBlock(errno)) {
                break;
            }
            SrvFwClose(pstCtx, "ProcessTCPRead recv() failed");
            return;
        }
        if (lRecv == 0) {
            SrvFwClose(pstCtx, g_stSrvFw.iLogLevel > 3
                                   ? "read 0 bytes from socket, may be the link is down"
                                   : NULL);
            return;
        }
        pstCtx->iRecvLen += (int)lRecv;
        if (CutPackages(pstCtx, iFd) != 0) {
            return; /* closed */
        }
        if ((size_t)lRecv < uRoom) {
            break; /* drained */
        }
    }
    SrvFwReleaseBufIfIdle(pstCtx);
}

void SrvFwReadUdp(tSocketContext* pstCtx) {
    socklen_t iLen = sizeof(pstCtx->stClientAddr);
    ssize_t lRecv;

    if (pstCtx->iStat != CTX_STAT_UDP) {
        SRVFW_LOG("socket stat error!");
        return;
    }
    lRecv = recvfrom(pstCtx->iSocket, pstCtx->pRecvBuf, (size_t)g_stSrvFw.iRecvBufSize, 0,
                     (struct sockaddr*)&pstCtx->stClientAddr, &iLen);
    if (lRecv < 0) {
        SRVFW_LOG("recvfrom() failed (%s)!", strerror(errno));
        return;
    }
    if (g_stSrvFw.aFuncCB.pfnHandleUdpPkg(pstCtx, SrvFwUserInfo(pstCtx->iSocket), pstCtx->iAddrName,
                                          pstCtx->pRecvBuf, (int)lRecv) < 0) {
        SRVFW_LOG("HandleUdpPkg failed!");
    }
}

/* ---- sending ---- */

int SrvFwCheckSendable(const tSocketContext* pstCtx) {
    if (pstCtx == NULL) {
        SRVFW_LOG("BUG: Parameter error!");
        return -1;
    }
    if (!SrvFwIsStream(pstCtx)) {
        SRVFW_LOG("Error stat (socket %d, Stat %d)!", pstCtx->iSocket, pstCtx->iStat);
        return -1;
    }
    return 0;
}

int SrvFwBeginBufferedSend(tSocketContext* pstCtx, const char* pBuf, int iLen) {
    if (SrvFwCheckSendable(pstCtx) != 0) {
        return -1;
    }
    if (pBuf == NULL || iLen < 1 || iLen > g_stSrvFw.iSendBufSize) {
        SRVFW_LOG("Parameter error!");
        return -1;
    }
    if (SrvFwGetBuf(pstCtx) != 0) {
        return -1;
    }
    pstCtx->tLastActive = SrvFwNow();
    return 0;
}

int SrvFwWatchWrite(tSocketContext* pstCtx, int bOn) {
    if (pstCtx->bWantWrite == bOn) {
        return 0;
    }
    if (MfpModFd(g_stSrvFw.pstMfpMng, pstCtx->iSocket, bOn ? SRVFW_EV_PENDING : SRVFW_EV_IDLE) !=
        0) {
        if (bOn) {
            SrvFwClose(pstCtx, "MfpModFd failed");
            return -3;
        }
        return 0; /* a spurious write event costs one empty flush */
    }
    pstCtx->bWantWrite = bOn;
    return 0;
}

static ssize_t StreamSend(int iFd, const char* pBuf, int iLen) {
    g_stSrvFw.ulStreamSends++;
    /* MSG_NOSIGNAL: in the foreground SIGPIPE is not ignored. */
    return send(iFd, pBuf, (size_t)iLen, MSG_NOSIGNAL);
}

/* Queue bytes the socket did not take and watch for writability. */
static int QueueRest(tSocketContext* pstCtx, const char* pBuf, int iLen) {
    memcpy(pstCtx->pSendBuf + pstCtx->iSendLen, pBuf, (size_t)iLen);
    pstCtx->iSendLen += iLen;
    SrvFwNoteSendHigh(pstCtx);
    return SrvFwWatchWrite(pstCtx, 1);
}

int SrvFrameworkSend(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf, int iLen) {
    ssize_t lSent;

    if (SrvFwBeginBufferedSend(pstCtx, pBuf, iLen) != 0) {
        return -1;
    }
    if (pstCtx->iSendLen > 0) {
        if (pstCtx->iSendLen + iLen > g_stSrvFw.iSendBufSize) {
            return -2;
        }
        memcpy(pstCtx->pSendBuf + pstCtx->iSendLen, pBuf, (size_t)iLen);
        pstCtx->iSendLen += iLen;
        SrvFwNoteSendHigh(pstCtx);
        return 0;
    }
    lSent = StreamSend(pstCtx->iSocket, pBuf, iLen);
    if (lSent == iLen) {
        SrvFwReleaseBufIfIdle(pstCtx);
        return 0;
    }
    if (lSent > 0) {
        return QueueRest(pstCtx, pBuf + lSent, iLen - (int)lSent);
    }
    if (lSent < 0 && WouldBlock(errno)) {
        return QueueRest(pstCtx, pBuf, iLen);
    }
    SrvFwClose(pstCtx, "send failed!");
    return -1;
}

int SrvFwFlush(tSocketContext* pstCtx) {
    ssize_t lSent;

    if (!SrvFwIsStream(pstCtx)) {
        SRVFW_LOG("Error stat (socket %d, Stat %d)!", pstCtx->iSocket, pstCtx->iStat);
        return -1;
    }
    pstCtx->tLastActive = SrvFwNow();
    if (pstCtx->iSendLen > 0) {
        SrvFwSealPending(); /* no clear part may leave */
        lSent = StreamSend(pstCtx->iSocket, pstCtx->pSendBuf, pstCtx->iSendLen);
        if (lSent < 0 && !WouldBlock(errno)) {
            SrvFwClose(pstCtx, "send failed!");
            return -1;
        }
        if (lSent < pstCtx->iSendLen) {
            lSent = lSent < 0 ? 0 : lSent;
            memmove(pstCtx->pSendBuf, pstCtx->pSendBuf + lSent, (size_t)(pstCtx->iSendLen - lSent));
            pstCtx->iSendLen -= (int)lSent;
            return SrvFwWatchWrite(pstCtx, 1);
        }
        pstCtx->iSendLen = 0;
    }
    SrvFwWatchWrite(pstCtx, 0);
    SrvFwReleaseBufIfIdle(pstCtx);
    return 0;
}

/* One step of a synchronous send: 1 go on, 0 all sent, < 0 a result code.
 * poll, not select: a descriptor may lie above FD_SETSIZE. */
static int SyncSendStep(tSocketContext* pstCtx, const char* pBuf, int iLen, int* piSent) {
    struct pollfd stPfd = {pstCtx->iSocket, POLLOUT, 0};
    int iRet = poll(&stPfd, 1, SYNC_SEND_POLL_MS);
    ssize_t lSent;

    if (iRet < 0) {
        if (errno == EINTR)
            return 1;
        SRVFW_LOG("SrvFrameworkSyncSend select err. err_msg: %s", strerror(errno));
        return SRVFW_SYNC_POLL_ERR;
    }
    if (iRet == 0) {
        return 1;
    }
    if (!(stPfd.revents & (POLLOUT | POLLERR | POLLHUP))) {
        SRVFW_LOG("SrvFrameworkSyncSend select abnormal");
        return SRVFW_SYNC_POLL_ABNORMAL;
    }
    if (pstCtx->iSendLen > 0) {
        iRet = SrvFwFlush(pstCtx);
        if (iRet != 0) {
            SRVFW_LOG("SrvFrameworkSyncSend SendPkg err: %d", iRet);
            return SRVFW_SYNC_FLUSH_ERR;
        }
        return 1;
    }
    lSent = StreamSend(pstCtx->iSocket, pBuf + *piSent, iLen - *piSent);
    if (lSent < 0) {
        if (WouldBlock(errno))
            return 1;
        SrvFwClose(pstCtx, "SrvFrameworkSyncSend send err");
        return SRVFW_SYNC_SEND_ERR;
    }
    *piSent += (int)lSent;
    if (*piSent > iLen)
        return SRVFW_SYNC_OVERRUN;
    return *piSent == iLen ? 0 : 1;
}

/* A package cut part-way cannot stay on the stream: the peer would read the
 * next package as its rest. So a failure after the first byte of pBuf left
 * closes the connection; a failure before it leaves the stream whole. */
int SrvFrameworkSyncSend(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf, int iLen,
                         int iTimeoutSecs) {
    long lDeadline = SrvFwMonoSecs() + iTimeoutSecs;
    int iFd = pstCtx != NULL ? pstCtx->iSocket : -1;
    int iSent = 0;
    int iRet = SRVFW_SYNC_TIMEOUT;

    if (SrvFwCheckSendable(pstCtx) != 0) {
        return -1;
    }
    if (pBuf == NULL || iLen < 1) {
        SRVFW_LOG("Parameter error!");
        return -1;
    }
    pstCtx->tLastActive = SrvFwNow();
    while (SrvFwMonoSecs() < lDeadline) {
        iRet = SyncSendStep(pstCtx, pBuf, iLen, &iSent);
        if (iRet <= 0) {
            break;
        }
        iRet = SRVFW_SYNC_TIMEOUT;
    }
    if (iRet != 0 && iSent > 0 && SrvFwStillOpen(pstCtx, iFd)) {
        SRVFW_LOG("SrvFrameworkSyncSend cut a package: %d of %d bytes sent, ret %d", iSent, iLen,
                  iRet);
        SrvFwClose(pstCtx, "SrvFrameworkSyncSend package cut");
    }
    return iRet;
}

int SrvFrameworkSendUdp(int iAddrName, const struct sockaddr_in* pstPeer, const char* pBuf,
                        int iLen) {
    tSocketContext* pstCtx;
    int iFd = -1;
    ssize_t lSent;

    if (pBuf == NULL || pstPeer == NULL || iLen < 1 || iLen > g_stSrvFw.iSendBufSize) {
        SRVFW_LOG("Parameter error!");
        return -1;
    }
    for (int i = 0; i < g_stSrvFw.iUdpNum && iFd < 0; i++) {
        if (g_stSrvFw.astUdp[i].iAddrName == iAddrName) {
            iFd = g_stSrvFw.aiUdpSocket[i];
        }
    }
    if (iFd < 0 || iFd >= g_stSrvFw.iTotalSocketNum || g_stSrvFw.astSocketContext == NULL) {
        SRVFW_LOG("Can't find UDP name %d!", iAddrName);
        return -1;
    }
    pstCtx = &g_stSrvFw.astSocketContext[iFd];
    if (pstCtx->iStat != CTX_STAT_UDP) {
        SRVFW_LOG("Error stat! UDP name %d, socket %d.", iAddrName, iFd);
        return -1;
    }
    if (pstCtx->iSocket != iFd) {
        SRVFW_LOG("Socket mismatch!");
        return -1;
    }
    lSent = sendto(iFd, pBuf, (size_t)iLen, MSG_NOSIGNAL, (const struct sockaddr*)pstPeer,
                   sizeof(*pstPeer));
    if (lSent != iLen) {
        SRVFW_LOG("sendto(%d bytes) failed (%s)!", iLen, strerror(errno));
        return -1;
    }
    return 0;
}

/* ---- closing ---- */

int SrvFwClose(tSocketContext* pstCtx, const char* pszErr) {
    int iFd;
    int iStat;
    int iName;

    if (pstCtx == NULL) {
        SRVFW_LOG("BUG: Parameter error!");
        return -1;
    }
    if (pstCtx->iStat == CTX_STAT_FREE) {
        return 0;
    }
    iFd = pstCtx->iSocket;
    iStat = pstCtx->iStat;
    iName = pstCtx->iAddrName;
    if (iStat != CTX_STAT_ACCEPTED && iStat != CTX_STAT_CONNECTING && iStat != CTX_STAT_CONNECTED) {
        SRVFW_LOG("maybe error: not tcp accept! sErr:%s", pszErr ? pszErr : "");
    }
    /* Packages deferred in this turn and not tried yet get the one try they
     * would have had if sent at once (a flush that failed has unlisted its
     * descriptor, so it is not tried twice). */
    if (SrvFwIsStream(pstCtx) && pstCtx->iSendLen > 0 && g_stSrvFw.abDeferred != NULL &&
        g_stSrvFw.abDeferred[iFd]) {
        SrvFwSealPending(); /* no clear part may leave */
        (void)StreamSend(iFd, pstCtx->pSendBuf, pstCtx->iSendLen);
    }
    g_stSrvFw.aFuncCB.pfnHandleCloseConn(pstCtx, SrvFwUserInfo(iFd), iName, pszErr);
    /* The bookkeeping below was done by the nested call already. */
    if (!SrvFwStillOpen(pstCtx, iFd)) {
        SRVFW_LOG("nested CloseConnection() call occurs, context:%p", (void*)pstCtx);
        return 0;
    }
    if (iStat == CTX_STAT_CONNECTING || iStat == CTX_STAT_CONNECTED) {
        if (iName >= 0 && iName < SRVFW_MAX_TCP_CLIENT &&
            g_stSrvFw.stCltDefine.iSocket[iName] == iFd) {
            g_stSrvFw.stCltDefine.iSocket[iName] = -1;
        } else {
            SRVFW_DEBUG("context stat is %d, but cannot find its define.", iStat);
        }
    } else if (iStat == CTX_STAT_ACCEPTED) {
        g_stSrvFw.iAcceptedNum--;
    }
    pstCtx->iStat = CTX_STAT_FREE;
    if (MfpDelFd(g_stSrvFw.pstMfpMng, iFd) != 0) {
        SRVFW_LOG("MfpDelFd failed! sErr:%s", pszErr ? pszErr : "");
    }
    if (close(iFd) != 0) {
        SRVFW_LOG("close socket error (%s)! sErr:%s", strerror(errno), pszErr ? pszErr : "");
    }
    if (pszErr != NULL) {
        SRVFW_LOG("close socket[%d]. sErr:%s", iFd, pszErr);
    }
    pstCtx->iSocket = -1;
    pstCtx->iRecvLen = pstCtx->iSendLen = pstCtx->iPkgLen = 0;
    SrvFwReleaseBuf(pstCtx);
    return 0;
}

/* ---- idle accepted connections ---- */

void SrvFwCheckAlive(void) {
    tChkAlive* pstChk = &g_stChkAlive;
    time_t tNow = SrvFwNow();

    if (!pstChk->bEnable || g_stSrvFw.iAcceptedNum <= 0 ||
        tNow - pstChk->tLastScan < pstChk->iScanInternel) {
        return;
    }
    pstChk->tLastScan = tNow;
    for (int i = 0; i < pstChk->iScanSpeed; i++) {
        tSocketContext* pstCtx;

        if (pstChk->iScanPos > pstChk->iMaxAcceptFd ||
            pstChk->iScanPos >= g_stSrvFw.iTotalSocketNum) {
            pstChk->iScanPos = 0;
        }
        pstCtx = &g_stSrvFw.astSocketContext[pstChk->iScanPos++];
        if (pstCtx->iStat == CTX_STAT_ACCEPTED &&
            tNow - pstCtx->tLastActive > pstChk->iMaxAliveSecs) {
            SrvFwClose(pstCtx, "close by check alive");
        }
    }
}
