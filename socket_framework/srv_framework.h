/* The socket framework: one single-threaded event loop that owns every socket
 * of the process. The application hands it, once, its socket definitions and
 * a table of callbacks; the framework opens the sockets, accepts, reconnects
 * lost outgoing connections, cuts each stream into packages with the head
 * callback, buffers output that cannot be written at once and calls the loop
 * callback on every iteration.
 *
 * All memory is reserved at start: one context per possible descriptor, one
 * user-data block and a fixed pool of buffer pairs (send half first). The pool
 * is reserved, not touched, so idle resident memory stays small. */
#ifndef SRV_FRAMEWORK_H
#define SRV_FRAMEWORK_H

#include <netinet/in.h>
#include <stdint.h>
#include <time.h>

#include "mfp.h"
#include "srvfw_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Outgoing connections are kept by their iAddrName, which must lie in [0, 500). */
#define SRVFW_MAX_TCP_CLIENT 500

typedef struct tagSocketDefine {
    char szAddr[64]; /* dotted IPv4 address, or the UNIX socket path */
    uint16_t usPort; /* IP sockets */
    int32_t iAddrName;
    int32_t iPkgHeadLen; /* streams: bytes needed before the head callback is asked */
    int32_t bUnixSocket; /* non-zero: szAddr is a UNIX path */
} tSocketDefine;

enum {
    CTX_STAT_FREE = 0,
    CTX_STAT_ACCEPTED = 1,
    CTX_STAT_LISTEN = 2,
    CTX_STAT_CONNECTING = 3,
    CTX_STAT_CONNECTED = 4,
    CTX_STAT_UDP = 6,
    CTX_STAT_USER_FD = 7
};

/* Callback of a descriptor the application watches itself (stat 7). */
typedef int (*SrvFwUserFdFunc)(int iFd, int iEvents, void* pUserData);

/* One per descriptor, indexed by the descriptor number. */
typedef struct tagSocketContext {
    int iSocket; /* -1 after close */
    struct sockaddr_in stClientAddr;
    uint32_t ulSerial;  /* this connection's serial, unique while the process lives */
    time_t tCreateTime; /* monotonic seconds of the loop clock */
    time_t tLastActive;
    int iStat;
    int iRecvLen;
    int iSendLen; /* pending output */
    int iPkgLen;  /* package being assembled; 0 = not yet known */
    char* pRecvBuf;
    char* pSendBuf;
    int iBufIndex;  /* buffer pair in use, -1 = none */
    int bWantWrite; /* write events are watched: output waits for the socket */
    int iAddrName;
    int iPkgHeadLen;
    void* pUserData;             /* stat 7 only */
    SrvFwUserFdFunc pfnUserFunc; /* stat 7 only */
} tSocketContext;

/* The callback table, in the framework's order. userInfo is the descriptor's
 * iUserInfoLen bytes of user data. A package lives in the receive buffer and
 * is valid only during the callback. */
typedef struct tagSrvFwCallbacks {
    /* Store the package length in *piPkgLen; < 0 closes. Sees >= iPkgHeadLen bytes. */
    int (*pfnHandlePkgHead)(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pBuf,
                            int iBytesRecved, int* piPkgLen);
    /* Exactly one whole package; < 0 closes. */
    int (*pfnHandlePkg)(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                        int iPkgLen);
    int (*pfnHandleAccept)(tSocketContext* pstCtx, char* pUserInfo, int iAddrName); /* < 0 closes */
    int (*pfnHandleConnect)(tSocketContext* pstCtx, char* pUserInfo,
                            int iAddrName); /* < 0 closes */
    int (*pfnHandleConnectError)(int iAddrName);
    int (*pfnHandleLoop)(void);
    int (*pfnHandleUdpPkg)(tSocketContext* pstCtx, char* pUserInfo, int iAddrName, char* pPkg,
                           int iLen); /* < 0 is logged */
    /* pszErr may be null. */
    int (*pfnHandleCloseConn)(tSocketContext* pstCtx, char* pUserInfo, int iAddrName,
                              const char* pszErr);
} tSrvFwCallbacks;

/* Tunables, set before SrvFrameworkInit (which applies their lower bounds).
 * Sizes are per buffer pair; extra pairs are added to one per datagram socket
 * and one per outgoing connection. */
void SrvFrameworkSetBufSize(int iSendBufSize, int iRecvBufSize, int iExtraBufNum);
void SrvFrameworkSetExtraFdNum(int iExtraFdNum);
void SrvFrameworkSetWaitTime(int iWaitMs);
/* Asks that the next wait for events end within iMs milliseconds (0 or more)
 * even without events, so that a duty due sooner than the usual wait runs on
 * time. One-shot: the shortest request since the last wait counts, and the
 * wait after it is the usual one again. */
void SrvFrameworkWakeWithin(int iMs);

/* The serial of the connection open on iFd; 0 when none is. A service that
 * answers later keeps it with the descriptor number and checks it before it
 * sends: the number may by then belong to another connection. */
uint32_t SrvFrameworkConnSerial(int iFd);

/* 0 or -1. userInfoBuf may be null (the framework allocates the user data). */
int SrvFrameworkInit(char* pUserInfoBuf, int iUserInfoBufLen, int iUserInfoLen, LogFile* pstLog,
                     int iLogLevel, int iListenNum, const tSocketDefine* astListen,
                     int iMaxAcceptSocketNum, int iUdpNum, const tSocketDefine* astUdp, int iCltNum,
                     const tSocketDefine* astClt, const tSrvFwCallbacks* pstFuncs);

/* Opens everything and loops for ever; returns -1 only when it cannot start. */
int SrvFrameworkLoop(void);

/* SrvFrameworkLoop is SrvFrameworkStart followed by SrvFrameworkLoopOnce for
 * ever. Tests and benchmarks drive the loop with these two and release
 * everything with SrvFrameworkFini; the daemon never calls Fini. */
int SrvFrameworkStart(void);
void SrvFrameworkLoopOnce(void);
void SrvFrameworkFini(void);

/* 0 sent or queued; -1 error; -2 send buffer full (nothing queued);
 * -3 multiplexer failure (connection closed). */
int SrvFrameworkSend(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf, int iLen);
/* Appends the package to the connection's send buffer; the loop writes each
 * such buffer with one send when its turn ends, before it waits again, so
 * the packages a turn produces leave together. Order on the connection is
 * kept with SrvFrameworkSend and SrvFrameworkSyncSend. A turn that queues
 * more than the send buffer holds writes what is queued at once to make room.
 * The buffer is the bound for a peer that does not read: a package that still
 * does not fit whole closes the connection (close callback, reason "send
 * buffer full") instead of being cut or skipped.
 * 0 queued; -1 not sendable or bad arguments (nothing queued); -2 buffer
 * full (connection closed). */
int SrvFrameworkSendDeferred(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf, int iLen);
/* Encrypts, in place, a part of a package that SrvFrameworkSendDeferredSealed
 * queued, or two such parts at once (pB null and iB 0 when there is one).
 * Each part comes with the key given when it was queued. */
#define SRVFW_SEAL_KEY_LEN 16
typedef void (*SrvFwSealFunc)(char* pA, int iA, const unsigned char* pucKeyA, char* pB, int iB,
                              const unsigned char* pucKeyB);
/* SrvFrameworkSendDeferred of a package whose iSealLen bytes at iSealOff are
 * still clear: the framework encrypts them with pfnSeal and pucKey (copied)
 * in the send buffer just before the buffer's first byte is written, paired
 * with another such part of the same turn where there is one. No byte of the
 * buffer leaves before that. Results as SrvFrameworkSendDeferred; -1 also for
 * a part outside the package or a null pfnSeal or pucKey. */
int SrvFrameworkSendDeferredSealed(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf,
                                   int iLen, int iSealOff, int iSealLen, SrvFwSealFunc pfnSeal,
                                   const unsigned char* pucKey);
/* Writes every buffer SrvFrameworkSendDeferred filled. SrvFrameworkLoopOnce
 * calls it after the turn's events and before its wait; an application that
 * is about to exit calls it so that its last packages leave. */
void SrvFrameworkFlushDeferred(void);
/* send() calls on stream sockets since start, for tests and benchmarks. */
unsigned long SrvFrameworkStreamSendCalls(void);
/* Results of SrvFrameworkSyncSend besides 0 (everything has left) and -1
 * (not sendable, or bad arguments). */
enum {
    SRVFW_SYNC_TIMEOUT = -3,          /* iTimeoutSecs passed before everything left */
    SRVFW_SYNC_POLL_ERR = -2092,      /* poll failed */
    SRVFW_SYNC_POLL_ABNORMAL = -2102, /* poll woke without a writable or error event */
    SRVFW_SYNC_FLUSH_ERR = -2111,     /* the bytes already queued could not be sent; closed */
    SRVFW_SYNC_OVERRUN = -2126,       /* send reported more bytes than were given */
    SRVFW_SYNC_SEND_ERR = -2136,      /* send failed; the connection is closed */
};
/* Blocks up to iTimeoutSecs until everything pending and pBuf have left:
 * 0, -1 or SRVFW_SYNC_*. pBuf goes whole or not at all: any failure after
 * part of it has left closes the connection (close callback, reason
 * "SrvFrameworkSyncSend package cut"). */
int SrvFrameworkSyncSend(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf, int iLen,
                         int iTimeoutSecs);
int SrvFrameworkSendUdp(int iAddrName, const struct sockaddr_in* pstPeer, const char* pBuf,
                        int iLen);

int SrvFrameworkGetContext(int iFd, tSocketContext** ppstCtx, char** ppUserInfo);
int SrvFrameworkGetTcpClientContextbyName(int iAddrName, tSocketContext** ppstCtx,
                                          char** ppUserInfo);
int SrvFrameworkCloseTcpConnection(tSocketContext* pstCtx);

/* Used at the next (re)connect of that outgoing connection. */
int SrvFrameworkSetTcpCltAddr(int iAddrName, const char* pszIp, uint16_t usPort);
/* Re-create a UNIX stream listener in place; accepted connections stay open. */
int ReCreateUnixSocketSvr(int iAddrName);

int SrvFrameworkSetTcpSrvSideChkAlive(int bEnable, int iMaxAliveSecs, int iScanInternel,
                                      int iScanSpeed);

/* Watch a descriptor of the application's own; the callback gets MFP_EV_* flags. */
int SrvFrameworkMfpAddFd(int iFd, int iEvents, SrvFwUserFdFunc pfnFunc, void* pUserData);
int SrvFrameworkMfpDeleteFd(int iFd);

#ifdef __cplusplus
}
#endif

#endif
