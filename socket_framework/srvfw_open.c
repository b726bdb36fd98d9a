/* Opening listeners and datagram sockets, outgoing connections and their
 * reconnection, and re-creating a UNIX listener in place. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "srvfw_internal.h"

#define LISTEN_BACKLOG 1024
/* A connect still pending after this many whole seconds is abandoned; the
 * next attempt starts once as long has passed since the last one. */
#define CONNECT_LIMIT_SECS 2

/* Tries ioctl FIONBIO first; only if that fails does it read the flags with fcntl and add
   O_NONBLOCK, so the other flags are kept. Returns 0, or -1 when both ways fail. */
int SrvFwSetNonBlock(int iFd) {
    int iOn = 1;
    int iFlags;

    if (ioctl(iFd, FIONBIO, &iOn) == 0) {
        return 0;
    }
    iFlags = fcntl(iFd, F_GETFL, 0);
    if (iFlags < 0 || fcntl(iFd, F_SETFL, iFlags | O_NONBLOCK) < 0) {
        return -1;
    }
    return 0;
}

/* A failure here is only logged and the caller goes on to bind anyway. */
static void SetReuseAddr(int iFd) {
    int iOn = 1;

    if (setsockopt(iFd, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn)) != 0) {
        SRVFW_LOG("setsockopt failed SO_REUSEADDR (%s)!", strerror(errno));
    }
}

/* A non-blocking socket, or -1. */
static int NewSocket(int iDomain, int iType) {
    /* A socket that cannot be made non-blocking is closed here, so callers only ever hold a usable
       descriptor or -1. */
    int iFd = socket(iDomain, iType, 0);

    if (iFd < 0) {
        return -1;
    }
    if (SrvFwSetNonBlock(iFd) != 0) {
        close(iFd);
        return -1;
    }
    return iFd;
}

/* TCP listener (bListen) or UDP socket. -1 bad address or socket, -2 bind,
 * -3 listen. */
static int CreateIpServerSocket(const tSocketDefine* pstDef, int iType, int bListen) {
    struct sockaddr_in stAddr;
    int iFd;

    /* Zeroing first leaves sin_zero clear. */
    memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(pstDef->usPort);
    /* inet_pton returns 1 only for a valid address, and no socket exists yet, so nothing needs
       closing. */
    if (inet_pton(AF_INET, pstDef->szAddr, &stAddr.sin_addr) != 1) {
        SRVFW_LOG("FATAL: Invalid IP %s!", pstDef->szAddr);
        return -1;
    }
    iFd = NewSocket(AF_INET, iType);
    if (iFd < 0) {
        return -1;
    }
    SetReuseAddr(iFd);
    if (bind(iFd, (struct sockaddr*)&stAddr, sizeof(stAddr)) != 0) {
        SRVFW_LOG("bind %s:%d failed (%s)!", pstDef->szAddr, pstDef->usPort, strerror(errno));
        close(iFd);
        return -2;
    }
    /* OpenServerFd passes true only for SOCK_STREAM, so a UDP socket stops after bind. */
    if (bListen && listen(iFd, LISTEN_BACKLOG) != 0) {
        SRVFW_LOG("listen failed (%s)!", strerror(errno));
        close(iFd);
        return -3;
    }
    return iFd;
}

/* UNIX stream listener or datagram socket. The file gets mode 0777 at bind
 * time: a later chmod through the path would follow whatever link had been
 * put there in between. -1 bad path or socket, -2 bind, -3 listen. */
static int CreateUnixServerSocket(const char* pszPath, int iType) {
    struct sockaddr_un stAddr;
    size_t ulLen;
    mode_t tOldMask;
    int iFd;
    int iRet;

    if (pszPath == NULL) {
        SRVFW_LOG("sUnixSocket null\n");
        return -1;
    }
    /* A path left over from an earlier bind would make this bind fail, so it is removed first; a
       missing file is not an error. */
    unlink(pszPath);
    iFd = NewSocket(AF_UNIX, iType);
    if (iFd < 0) {
        SRVFW_LOG("Error opening socket - %s\n", strerror(errno));
        return -1;
    }
    SetReuseAddr(iFd);
    ulLen = strlen(pszPath);
    if (ulLen >= sizeof(stAddr.sun_path) + 1) {
        SRVFW_LOG("sUnixSocket len exceed!");
        close(iFd);
        return -1;
    }
    memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sun_family = AF_UNIX;
    memcpy(stAddr.sun_path, pszPath, ulLen); /* 108 characters fill it without a NUL */
    /* The mask is restored straight after bind and before iRet is checked, so a failed bind also
       leaves the process umask as it was. */
    tOldMask = umask(0);
    iRet = bind(iFd, (struct sockaddr*)&stAddr, sizeof(stAddr));
    umask(tOldMask);
    if (iRet != 0) {
        SRVFW_LOG("bind %s failed (%s)!", pszPath, strerror(errno));
        close(iFd);
        return -2;
    }
    if (iType == SOCK_STREAM && listen(iFd, LISTEN_BACKLOG) != 0) {
        SRVFW_LOG("listen failed (%s)!", strerror(errno));
        close(iFd);
        return -3;
    }
    return iFd;
}

/* Contexts live in an array indexed by descriptor. */
static int FdInRange(int iFd) {
    /* Only the upper bound is tested: every caller has already rejected negative descriptors. */
    if (iFd >= g_stSrvFw.iTotalSocketNum) {
        SRVFW_LOG("Socket %d is invalid!", iFd);
        return 0;
    }
    return 1;
}

/* Descriptor numbers come back as soon as they are closed; the serial tells
 * the connections that held one number apart (0 is never given). */
static uint32_t NextConnSerial(void) {
    /* After the largest value the increment wraps to 0, which is skipped: 0xFFFFFFFF is followed
       by 1. */
    static uint32_t s_ulSerial = 0;

    if (++s_ulSerial == 0) {
        s_ulSerial = 1;
    }
    return s_ulSerial;
}

void SrvFwFillContext(tSocketContext* pstCtx, int iFd, int iStat, int iAddrName, int iPkgHeadLen) {
    /* The release has to come before the memset, which would wipe whatever the context records
       about a held buffer. */
    SrvFwReleaseBuf(pstCtx); /* a closed context has none; never lose one */
    memset(pstCtx, 0, sizeof(*pstCtx));
    pstCtx->iSocket = iFd;
    /* Every fill draws a new serial, so a descriptor slot that is reused carries a different
       serial each time. */
    pstCtx->ulSerial = NextConnSerial();
    pstCtx->iStat = iStat;
    pstCtx->iBufIndex = -1;
    /* SrvFwCheckAlive measures idle time from tLastActive, so a new accepted connection starts
       with a full allowance. */
    pstCtx->tCreateTime = pstCtx->tLastActive = SrvFwNow();
    pstCtx->iAddrName = iAddrName;
    pstCtx->iPkgHeadLen = iPkgHeadLen;
}

/* The context is filled before registration, so the listener slot is marked LISTEN even if
   MfpAddFd fails. */
static int WatchListener(int iFd, const tSocketDefine* pstDef) {
    tSocketContext* pstCtx = &g_stSrvFw.astSocketContext[iFd];

    SrvFwFillContext(pstCtx, iFd, CTX_STAT_LISTEN, pstDef->iAddrName, pstDef->iPkgHeadLen);
    if (MfpAddFd(g_stSrvFw.pstMfpMng, iFd, SRVFW_EV_IDLE) != 0) {
        SRVFW_LOG("FATAL: MfpAddFd failed!");
        return -1;
    }
    return 0;
}

/* Opens the socket of a listener (SOCK_STREAM) or datagram definition into
 * *piFd, which stays -1 for an IP definition without a port (not opened).
 * 0, or -1 on failure. */
static int OpenServerFd(const tSocketDefine* pstDef, int iType, int* piFd) {
    int iFd;

    *piFd = -1;
    /* For a UNIX definition szAddr is the path and usPort is not looked at. */
    if (pstDef->bUnixSocket) {
        iFd = CreateUnixServerSocket(pstDef->szAddr, iType);
    } else {
        /* A port of 0 marks an IP definition as unused: the call succeeds with *piFd still -1, and
           callers skip it instead of failing. */
        if (pstDef->usPort == 0) {
            return 0;
        }
        iFd = CreateIpServerSocket(pstDef, iType, iType == SOCK_STREAM);
        if (iFd < 0) {
            SRVFW_LOG("%s failed!",
                      iType == SOCK_STREAM ? "CreateTCPListenSocket" : "CreateUDPSocket");
        }
    }
    if (iFd < 0) {
        return -1;
    }
    /* A descriptor at or above iTotalSocketNum has no context slot, so it is closed and counted as
       a failure. */
    if (!FdInRange(iFd)) {
        close(iFd);
        return -1;
    }
    *piFd = iFd;
    return 0;
}

static int OpenListener(const tSocketDefine* pstDef) {
    int iFd;

    if (OpenServerFd(pstDef, SOCK_STREAM, &iFd) != 0) {
        return -1;
    }
    /* Here -1 means the definition was skipped, which counts as success. */
    return iFd < 0 ? 0 : WatchListener(iFd, pstDef);
}

static int OpenUdp(int i) {
    const tSocketDefine* pstDef = &g_stSrvFw.astUdp[i];
    tSocketContext* pstCtx;
    int iFd;

    if (OpenServerFd(pstDef, SOCK_DGRAM, &iFd) != 0) {
        return -1;
    }
    if (iFd < 0) {
        return 0;
    }
    pstCtx = &g_stSrvFw.astSocketContext[iFd];
    SrvFwFillContext(pstCtx, iFd, CTX_STAT_UDP, pstDef->iAddrName, pstDef->iPkgHeadLen);
    /* Recording the descriptor at index i lets SrvFrameworkSendUdp map an address name to its
       socket through astUdp[i]. */
    g_stSrvFw.aiUdpSocket[i] = iFd;
    /* A UDP context gets its buffer once at open; SrvFwReadUdp reads straight into pRecvBuf
       without asking for one. */
    if (SrvFwGetBuf(pstCtx) != 0) {
        SRVFW_LOG("FATAL: Get one send buffer item failed!");
        return -1;
    }
    if (MfpAddFd(g_stSrvFw.pstMfpMng, iFd, SRVFW_EV_IDLE) != 0) {
        SRVFW_LOG("FATAL: MfpAddFd failed!");
        return -1;
    }
    return 0;
}

/* All listeners are opened before any UDP socket, and the first failure stops the whole call;
   sockets opened before it stay open. */
int SrvFwOpenServerSockets(void) {
    for (int i = 0; i < g_stSrvFw.iListenNum; i++) {
        if (OpenListener(&g_stSrvFw.astListen[i]) != 0) {
            return -1;
        }
    }
    for (int i = 0; i < g_stSrvFw.iUdpNum; i++) {
        if (OpenUdp(i) != 0) {
            return -1;
        }
    }
    return 0;
}

/* ---- outgoing connections ---- */

static int CltStartable(const tSocketDefine* pstDef) {
    /* A UNIX definition is always startable; an IP one needs a nonzero port and an address string
       longer than six characters. */
    return pstDef->bUnixSocket || (pstDef->usPort != 0 && strlen(pstDef->szAddr) > 6);
}

/* Starts the non-blocking connect; the descriptor, or -1. */
static int StartConnect(const tSocketDefine* pstDef, struct sockaddr_in* pstPeer) {
    /* The socket exists before the IP address is parsed, so an invalid address must close it
       below. */
    int iFd = NewSocket(pstDef->bUnixSocket ? AF_UNIX : AF_INET, SOCK_STREAM);
    int iRet;

    /* pstPeer is zeroed even for a UNIX connection, so the stClientAddr copied from it holds no
       peer. */
    memset(pstPeer, 0, sizeof(*pstPeer));
    if (iFd < 0) {
        return -1;
    }
    if (pstDef->bUnixSocket) {
        struct sockaddr_un stAddr;

        memset(&stAddr, 0, sizeof(stAddr));
        stAddr.sun_family = AF_UNIX;
        snprintf(stAddr.sun_path, sizeof(stAddr.sun_path), "%s", pstDef->szAddr);
        iRet = connect(iFd, (struct sockaddr*)&stAddr,
                       (socklen_t)(strlen(stAddr.sun_path) + sizeof(stAddr.sun_family)));
    } else {
        pstPeer->sin_family = AF_INET;
        pstPeer->sin_port = htons(pstDef->usPort);
        if (inet_pton(AF_INET, pstDef->szAddr, &pstPeer->sin_addr) != 1) {
            SRVFW_LOG("ip [%s] is invalid.", pstDef->szAddr);
            close(iFd);
            return -1;
        }
        iRet = connect(iFd, (struct sockaddr*)pstPeer, sizeof(*pstPeer));
    }
    /* A non-blocking connect normally fails with EINPROGRESS, which counts as started; errno is
       read only when connect did not return 0. */
    if (iRet != 0 && errno != EINPROGRESS) {
        SRVFW_LOG("%s: connect error, errno=%d", pstDef->szAddr, errno);
        close(iFd);
        return -1;
    }
    return iFd;
}

/* The time of the attempt is recorded before anything can fail, so a
 * connection that fails at once is retried at the same pace as one that
 * times out. */
static int ConnectToOneSvr(int iName) {
    tCltDefine* pstClt = &g_stSrvFw.stCltDefine;
    const tSocketDefine* pstDef = &pstClt->stCltDefArr[iName];
    struct sockaddr_in stPeer;
    tSocketContext* pstCtx;
    int iFd;

    pstClt->lLastConnect[iName] = SrvFwMonoSecs();
    iFd = StartConnect(pstDef, &stPeer);
    if (iFd < 0) {
        SRVFW_LOG("CreateTCPClientSocket failed!");
        /* The connect-error callback is called only for IP definitions. */
        if (!pstDef->bUnixSocket) {
            g_stSrvFw.aFuncCB.pfnHandleConnectError(iName);
        }
        return -1;
    }
    if (!FdInRange(iFd)) {
        close(iFd);
        return -1;
    }
    pstCtx = &g_stSrvFw.astSocketContext[iFd];
    SrvFwFillContext(pstCtx, iFd, CTX_STAT_CONNECTING, pstDef->iAddrName, pstDef->iPkgHeadLen);
    pstCtx->stClientAddr = stPeer;
    /* The name is bound to the descriptor before the steps that can fail, so SrvFwClose, seeing a
       CONNECTING context whose descriptor matches, resets iSocket[iName] to -1. */
    pstClt->iSocket[iName] = iFd;
    /* The descriptor is watched with the connecting event set until SrvFwConnectCheck switches it
       to idle. */
    if (SrvFwGetBuf(pstCtx) != 0 || MfpAddFd(g_stSrvFw.pstMfpMng, iFd, SRVFW_EV_CONNECTING) != 0) {
        SrvFwClose(pstCtx, NULL);
        return -1;
    }
    return 0;
}

/* The open context of an outgoing connection, or null. */
static tSocketContext* CltContext(int iName) {
    int iFd = g_stSrvFw.stCltDefine.iSocket[iName];
    tSocketContext* pstCtx;

    /* Any value up to 0, including the -1 set by SrvFwClose, means no connection. */
    if (iFd <= 0 || iFd >= g_stSrvFw.iTotalSocketNum) {
        return NULL;
    }
    pstCtx = &g_stSrvFw.astSocketContext[iFd];
    /* A closed context has iSocket -1 and a reused slot may carry another name, so the slot counts
       as this client's only while both still match. */
    if (pstCtx->iSocket != iFd || pstCtx->iAddrName != iName) {
        return NULL;
    }
    return pstCtx;
}

/* Calls pfnEach for every defined, startable client name in ascending order. */
static void ForEachClient(void (*pfnEach)(int iName)) {
    tCltDefine* pstClt = &g_stSrvFw.stCltDefine;
    int iSeen = 0;

    /* iSeen ends the scan once iNum defined entries were met: with entries 0 and 3 defined and
       iNum 2, it stops after 3. Defined entries that are not startable still count. */
    for (int i = 0; i < SRVFW_MAX_TCP_CLIENT && iSeen < pstClt->iNum; i++) {
        if (!pstClt->abDefined[i]) {
            continue;
        }
        iSeen++;
        if (CltStartable(&pstClt->stCltDefArr[i])) {
            pfnEach(i);
        }
    }
}

static void StartOneClient(int iName) {
    if (ConnectToOneSvr(iName) != 0) {
        SRVFW_LOG("CreateClientSock failed!");
    }
}

void SrvFwStartClients(void) {
    ForEachClient(StartOneClient);
}

/* Both intervals run on the monotonic clock: a wall clock stepped back would
 * hold the retry, and a connect in progress, for as long as the step. */
static void CheckOneClient(int iName) {
    long lSince = SrvFwMonoSecs() - g_stSrvFw.stCltDefine.lLastConnect[iName];
    tSocketContext* pstCtx = CltContext(iName);

    if (pstCtx == NULL) {
        /* With no context a new attempt waits until more than CONNECT_LIMIT_SECS whole seconds
           have passed: after an attempt at second 100, the first retry is at 103. */
        if (lSince > CONNECT_LIMIT_SECS && ConnectToOneSvr(iName) != 0) {
            SRVFW_LOG("reconnect to tcp server fail.");
        }
        return;
    }
    /* A connect still pending past the limit is closed; on the next call CltContext finds nothing
       and lSince already exceeds the limit, so it reconnects at once. */
    if (pstCtx->iStat != CTX_STAT_CONNECTED && lSince > CONNECT_LIMIT_SECS) {
        SrvFwClose(pstCtx, NULL);
    }
}

void SrvFwCheckTCPConnect(void) {
    ForEachClient(CheckOneClient);
}

void SrvFwConnectCheck(tSocketContext* pstCtx) {
    int iName = pstCtx->iAddrName;
    int iFd = pstCtx->iSocket;
    int iErr = 0;
    socklen_t iLen = sizeof(iErr);

    /* The client table must still point at this descriptor; otherwise the event belongs to a
       context this name no longer owns, and it is closed. */
    if (iName < 0 || iName >= SRVFW_MAX_TCP_CLIENT || g_stSrvFw.stCltDefine.iSocket[iName] != iFd) {
        SRVFW_LOG("context and add define is not fix.name=%d, socket = %d", iName, iFd);
        SrvFwClose(pstCtx, "context and add define is not fix");
        return;
    }
    /* SO_ERROR holds the outcome of the non-blocking connect. */
    if (getsockopt(iFd, SOL_SOCKET, SO_ERROR, &iErr, &iLen) != 0) {
        SRVFW_LOG("getsockopt failed (errno %d)! ", errno);
        SrvFwClose(pstCtx, "getsockopt failed");
        return;
    }
    /* A failed connect is closed without a message; CheckOneClient retries it later. */
    if (iErr != 0) {
        SrvFwClose(pstCtx, NULL);
        return;
    }
    pstCtx->iStat = CTX_STAT_CONNECTED;
    /* The connected phase starts with empty buffers, no package in progress, and fresh times. */
    pstCtx->iRecvLen = pstCtx->iSendLen = pstCtx->iPkgLen = 0;
    pstCtx->tCreateTime = pstCtx->tLastActive = SrvFwNow();
    /* A failed switch to idle is only logged; the connection stays open. */
    if (MfpModFd(g_stSrvFw.pstMfpMng, iFd, SRVFW_EV_IDLE) != 0) {
        SRVFW_LOG("MfpModFd failed!");
    }
    /* The callback may close the context itself, so the close here only happens while it is still
       open. */
    if (g_stSrvFw.aFuncCB.pfnHandleConnect(pstCtx, SrvFwUserInfo(iFd), iName) < 0 &&
        SrvFwStillOpen(pstCtx, iFd)) {
        SrvFwClose(pstCtx, "HandleConnect failed!");
    }
}

int SrvFrameworkSetTcpCltAddr(int iAddrName, const char* pszIp, uint16_t usPort) {
    tSocketDefine* pstDef;

    if (iAddrName < 0 || iAddrName >= SRVFW_MAX_TCP_CLIENT || pszIp == NULL ||
        !g_stSrvFw.stCltDefine.abDefined[iAddrName]) {
        return -1;
    }
    pstDef = &g_stSrvFw.stCltDefine.stCltDefArr[iAddrName];
    if (strlen(pszIp) >= sizeof(pstDef->szAddr)) {
        return -1; /* a cut address would name another host */
    }
    snprintf(pstDef->szAddr, sizeof(pstDef->szAddr), "%s", pszIp);
    /* The new address is used by the next ConnectToOneSvr for this name; an open connection is
       left as it is. */
    pstDef->usPort = usPort;
    return 0;
}

/* ---- re-creating a UNIX listener ---- */

static int FindListenerFd(int iAddrName) {
    /* Requiring iSocket == i keeps a freed slot that still holds an old name and LISTEN state from
       matching. */
    for (int i = 0; i < g_stSrvFw.iTotalSocketNum; i++) {
        const tSocketContext* pstCtx = &g_stSrvFw.astSocketContext[i];

        if (pstCtx->iStat == CTX_STAT_LISTEN && pstCtx->iAddrName == iAddrName &&
            pstCtx->iSocket == i) {
            return i;
        }
    }
    return -1;
}

/* Only UNIX definitions are searched, so an IP listener cannot be re-created through this path. */
static const tSocketDefine* FindUnixListenDef(int iAddrName) {
    for (int i = 0; i < g_stSrvFw.iListenNum; i++) {
        if (g_stSrvFw.astListen[i].bUnixSocket && g_stSrvFw.astListen[i].iAddrName == iAddrName) {
            return &g_stSrvFw.astListen[i];
        }
    }
    return NULL;
}

int ReCreateUnixSocketSvr(int iAddrName) {
    const tSocketDefine* pstDef = FindUnixListenDef(iAddrName);
    int iFd;

    if (pstDef == NULL || g_stSrvFw.astSocketContext == NULL) {
        return -1;
    }
    iFd = FindListenerFd(iAddrName);
    if (iFd < 0 || iFd >= g_stSrvFw.iTotalSocketNum || g_stSrvFw.pstMfpMng == NULL) {
        SRVFW_LOG("iFd[%d] < 0 or iFd >= iTotalSocketNum[%d] or pstConfig->pstMfpMng == NULL", iFd,
                  g_stSrvFw.iTotalSocketNum);
        return -1;
    }
    /* The descriptor is removed from the Mfp set before close, while its number still refers to
       this socket. No close callback runs, and no counter changes. */
    if (MfpDelFd(g_stSrvFw.pstMfpMng, iFd) != 0) {
        SRVFW_LOG("call MfpDelFd failed! iSocket[%d]", iFd);
    }
    g_stSrvFw.astSocketContext[iFd].iStat = CTX_STAT_FREE;
    g_stSrvFw.astSocketContext[iFd].iSocket = -1;
    SRVFW_LOG("close fd: %d: %d:%s", iFd, iAddrName, pstDef->szAddr);
    close(iFd);

    /* CreateUnixServerSocket unlinks the path before binding, so the new listener takes over the
       same path; its descriptor number may differ from the old one. */
    iFd = CreateUnixServerSocket(pstDef->szAddr, SOCK_STREAM);
    if (iFd < 0 || !FdInRange(iFd)) {
        SRVFW_LOG("FATAL: Create socket failed: %s", pstDef->szAddr);
        if (iFd >= 0)
            close(iFd);
        return -1;
    }
    /* WatchListener fills the slot of the new descriptor and registers it again. */
    return WatchListener(iFd, pstDef);
}
