/* State shared by the framework's source files. One global record: the
 * framework runs on one thread and there is one framework per process. */
#ifndef SRVFW_INTERNAL_H
#define SRVFW_INTERNAL_H

#include "srv_framework.h"

#define SRVFW_LOG(FMT, ...)                                                             \
    SrvFwLogMsg(g_stSrvFw.pstLog, "%s:%d(%s): " FMT, __FILE_NAME__, __LINE__, __func__, \
                ##__VA_ARGS__)

/* Debug lines only above framework log level 3. */
#define SRVFW_DEBUG(FMT, ...)                        \
    do {                                             \
        if (g_stSrvFw.iLogLevel > 3)                 \
            SRVFW_LOG("DEBUG: " FMT, ##__VA_ARGS__); \
    } while (0)

/* Read, error: listeners, accepted and connected sockets. */
#define SRVFW_EV_IDLE (MFP_EV_READ | MFP_EV_ERROR)
/* Write, error: an outgoing connection in progress. */
#define SRVFW_EV_CONNECTING (MFP_EV_WRITE | MFP_EV_ERROR)
/* Read, write, error: output is pending. */
#define SRVFW_EV_PENDING (MFP_EV_READ | MFP_EV_WRITE | MFP_EV_ERROR)

/* Outgoing connections, indexed by iAddrName. */
typedef struct tagCltDefine {
    int iNum;
    tSocketDefine stCltDefArr[SRVFW_MAX_TCP_CLIENT];
    unsigned char abDefined[SRVFW_MAX_TCP_CLIENT];
    int iSocket[SRVFW_MAX_TCP_CLIENT];       /* 0 or -1: none */
    long lLastConnect[SRVFW_MAX_TCP_CLIENT]; /* CLOCK_MONOTONIC seconds of the last attempt */
} tCltDefine;

typedef struct tagSrvFwConfig {
    LogFile* pstLog; /* null: messages go to standard output */
    int iLogLevel;
    int iWaitMs;
    int iReqTimeout;
    int iUserInfoLen;
    char* pUserInfo;
    int bOwnUserInfo;
    int iListenNum;
    tSocketDefine* astListen;
    int iUdpNum;
    tSocketDefine* astUdp;
    int* aiUdpSocket;
    tCltDefine stCltDefine;
    MfpMng* pstMfpMng;
    int MaxAcceptSocketNum;
    int iAcceptedNum;
    int iTotalSocketNum;
    tSocketContext* astSocketContext;
    tSrvFwCallbacks aFuncCB;
    char* pTatalBuf; /* all buffer pairs, reserved with mmap and never cleared */
    size_t ulTatalBufBytes;
    int iSendBufSize;
    int iRecvBufSize;
    int iBufNum;
    int* aiFreeBuf; /* stack of free pair indices */
    int iFreeTop;
    unsigned long ulLoopCount;
    int* aiDeferredFd;         /* descriptors with deferred output this turn */
    unsigned char* abDeferred; /* per descriptor: listed in aiDeferredFd */
    int iDeferredNum;
    unsigned long ulStreamSends; /* send() calls on streams */
    int* aiSendHigh;             /* per buffer pair: send bytes written since its last trim */
    long lLastTrim;              /* loop-clock second of the last trim pass */
} tSrvFwConfig;

/* Bytes of one read; of a send buffer kept resident after a burst. */
#define SRVFW_READ_MAX (64 * 1024)
#define SRVFW_SEND_KEEP (64 * 1024)

/* Idle-connection closing for accepted connections; kept apart from the
 * record that initialisation clears. */
typedef struct tagChkAlive {
    int bEnable;
    int iMaxAliveSecs;
    int iScanInternel;
    int iScanSpeed;
    int iScanPos;
    time_t tLastScan;
    int iMaxAcceptFd;
} tChkAlive;

extern tSrvFwConfig g_stSrvFw;
extern tChkAlive g_stChkAlive;

static inline char* SrvFwUserInfo(int iFd) {
    return g_stSrvFw.pUserInfo + (size_t)iFd * (size_t)g_stSrvFw.iUserInfoLen;
}

static inline int SrvFwIsStream(const tSocketContext* pstCtx) {
    return pstCtx->iStat == CTX_STAT_ACCEPTED || pstCtx->iStat == CTX_STAT_CONNECTED;
}

/* Still the context of iFd, and still open (a callback may have closed it). */
static inline int SrvFwStillOpen(const tSocketContext* pstCtx, int iFd) {
    return pstCtx->iSocket == iFd && pstCtx->iStat != CTX_STAT_FREE;
}

/* srvfw_core.c: clocks, both monotonic seconds. SrvFwNow is the loop
 * clock's snapshot, for the context times and the idle check; SrvFwMonoSecs
 * reads the system's clock now, for the framework's own pacing and for waits
 * inside one call (the synchronous send), which no test clock may stall. */
time_t SrvFwNow(void);
long SrvFwMonoSecs(void);

/* srvfw_core.c: buffer pairs. */
int SrvFwGetBuf(tSocketContext* pstCtx);
void SrvFwReleaseBuf(tSocketContext* pstCtx);
/* An accepted connection gives its pair back once nothing is received or pending. */
void SrvFwReleaseBufIfIdle(tSocketContext* pstCtx);
/* The send buffer's high-water mark, for SrvFwTrimBuffers. */
static inline void SrvFwNoteSendHigh(const tSocketContext* pstCtx) {
    int* piHigh = &g_stSrvFw.aiSendHigh[pstCtx->iBufIndex];

    if (pstCtx->iSendLen > *piHigh)
        *piHigh = pstCtx->iSendLen;
}
/* Once a second: send buffers that held more than SRVFW_SEND_KEEP bytes and
 * hold less now give the pages beyond back to the kernel. */
void SrvFwTrimBuffers(void);

/* srvfw_open.c: opening sockets and outgoing connections. */
int SrvFwSetNonBlock(int iFd);
/* A fresh context: times now, lengths 0, no buffer pair. */
void SrvFwFillContext(tSocketContext* pstCtx, int iFd, int iStat, int iAddrName, int iPkgHeadLen);
int SrvFwOpenServerSockets(void);
void SrvFwStartClients(void);
void SrvFwCheckTCPConnect(void);
void SrvFwConnectCheck(tSocketContext* pstCtx);

/* srvfw_io.c: accepting, reading, sending, closing. */
void SrvFwAccept(tSocketContext* pstLsn);
void SrvFwReadStream(tSocketContext* pstCtx);
void SrvFwReadUdp(tSocketContext* pstCtx);
int SrvFwCheckSendable(const tSocketContext* pstCtx);
/* The checks of a buffered send: a stream context, a package of 1 to the
 * send buffer's size, the buffers taken; marks the connection active. 0, or
 * -1 (logged). */
int SrvFwBeginBufferedSend(tSocketContext* pstCtx, const char* pBuf, int iLen);
/* Sends what is pending once; the rest waits for write events. 0, or < 0
 * when the connection was closed or is not a stream. */
int SrvFwFlush(tSocketContext* pstCtx);
/* Watch write events (bOn) or stop; 0, or -3 after closing on a failure. */
int SrvFwWatchWrite(tSocketContext* pstCtx, int bOn);
int SrvFwClose(tSocketContext* pstCtx, const char* pszErr);
void SrvFwCheckAlive(void);

/* srvfw_batch.c: deferred sends. */
int SrvFwDeferredInit(int iTotal);
void SrvFwDeferredFini(void);

/* srvfw_seal.c: parts of deferred packages still to be encrypted. */
/* Seals every pending part; called before any send from a send buffer. */
void SrvFwSealPending(void);
/* Records a part of pstCtx's send buffer (it must be queued already). */
void SrvFwNoteSealPart(tSocketContext* pstCtx, int iOff, int iLen, SrvFwSealFunc pfnSeal,
                       const unsigned char* pucKey);
/* Forgets every part (SrvFrameworkFini). */
void SrvFwSealFini(void);

#endif
