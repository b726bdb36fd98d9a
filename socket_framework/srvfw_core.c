/* Initialisation, the buffer-pair pool, the loop and event dispatch. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "base/loop_clock.h"
#include "srvfw_internal.h"

/* Both records are process-wide; Init clears g_stSrvFw but not g_stChkAlive, so idle-check
   settings made before Init survive it. */
tSrvFwConfig g_stSrvFw;
tChkAlive g_stChkAlive;

/* Tunables, settable before init: X(id, default, lower bound). A value below
 * its bound is replaced by its default at init (ApplyTunableBounds). */
#define SRVFW_TUNABLES(X)                                                              \
    X(TUNE_SEND_BUF, 15360, 1) /* bytes per send buffer */                             \
    X(TUNE_RECV_BUF, 15360, 1) /* bytes per receive buffer */                          \
    X(TUNE_EXTRA_BUF, 32, 32)  /* buffer pairs beyond datagram and outgoing ones */    \
    X(TUNE_EXTRA_FD, 10, 10)   /* descriptors beyond the sockets the framework owns */ \
    X(TUNE_WAIT_MS, 50, 0)     /* epoll wait per loop iteration */

#define TUNE_ID(ID, DEF, BOUND) ID,
enum { SRVFW_TUNABLES(TUNE_ID) TUNE_CNT };
#undef TUNE_ID

typedef struct {
    int iDefault;
    int iBound;
} tTunableRule;

#define TUNE_RULE(ID, DEF, BOUND) [ID] = {DEF, BOUND},
static const tTunableRule s_astTunableRule[TUNE_CNT] = {SRVFW_TUNABLES(TUNE_RULE)};
#undef TUNE_RULE

#define TUNE_VALUE(ID, DEF, BOUND) [ID] = DEF,
/* Current values start at their defaults; the setters overwrite them, and Init reads them after
   ApplyTunableBounds. */
static int s_aiTunable[TUNE_CNT] = {SRVFW_TUNABLES(TUNE_VALUE)};
#undef TUNE_VALUE
/* The shortest wake-up requested since the last wait; SrvFrameworkLoopOnce consumes it and resets
   it to -1. */
static int s_iWakeWithinMs = -1; /* -1: no request since the last wait */

/* These only store the values: SrvFrameworkInit checks and copies them, so a change made after
   Init takes effect at the next Init. */
void SrvFrameworkSetBufSize(int iSendBufSize, int iRecvBufSize, int iExtraBufNum) {
    s_aiTunable[TUNE_SEND_BUF] = iSendBufSize;
    s_aiTunable[TUNE_RECV_BUF] = iRecvBufSize;
    s_aiTunable[TUNE_EXTRA_BUF] = iExtraBufNum;
}

void SrvFrameworkSetExtraFdNum(int iExtraFdNum) {
    s_aiTunable[TUNE_EXTRA_FD] = iExtraFdNum;
}

/* This is copied into iWaitMs at Init, so later calls do not change the running loop's wait. */
void SrvFrameworkSetWaitTime(int iWaitMs) {
    s_aiTunable[TUNE_WAIT_MS] = iWaitMs;
}

void SrvFrameworkWakeWithin(int iMs) {
    /* A negative request means as soon as possible: 0 ms. */
    if (iMs < 0) {
        iMs = 0;
    }
    /* Keeps the smallest request, so calls with 30, 10 and 20 before one wait leave 10. A request
       can only shorten the configured wait, never lengthen it. */
    if (s_iWakeWithinMs < 0 || iMs < s_iWakeWithinMs) {
        s_iWakeWithinMs = iMs;
    }
}

time_t SrvFwNow(void) {
    return (time_t)LoopClockMonoSec();
}

long SrvFwMonoSecs(void) {
    struct timespec stTs;

    clock_gettime(CLOCK_MONOTONIC, &stTs);
    return (long)stTs.tv_sec;
}

static void ApplyTunableBounds(void) {
    for (int i = 0; i < TUNE_CNT; i++) {
        /* A low value is replaced, not clamped: a send buffer of 0 becomes 15360, an extra-buffer
           count of 5 becomes 32 and a wait of -1 becomes 50, while a wait of 0 is kept because its
           bound is 0. */
        if (s_aiTunable[i] < s_astTunableRule[i].iBound)
            s_aiTunable[i] = s_astTunableRule[i].iDefault;
    }
}

/* ---- default callbacks: the framing ones must be supplied ---- */

static int DefaultPkgHead(tSocketContext* c, char* u, int n, char* b, int l, int* p) {
    SRVFW_LOG("BUG!");
    return -1;
}
static int DefaultPkg(tSocketContext* c, char* u, int n, char* b, int l) {
    SRVFW_LOG("BUG!");
    return -1;
}
static int DefaultCtx(tSocketContext* c, char* u, int n) {
    return 0;
}
static int DefaultConnectError(int n) {
    return 0;
}
static int DefaultLoop(void) {
    return 0;
}
static int DefaultClose(tSocketContext* c, char* u, int n, const char* e) {
    return 0;
}

/* In table order; the framing ones log "BUG!" and close. */
static const tSrvFwCallbacks s_stDefaultCb = {DefaultPkgHead, DefaultPkg,          DefaultCtx,
                                              DefaultCtx,     DefaultConnectError, DefaultLoop,
                                              DefaultPkg,     DefaultClose};

#define DEFAULT_IF_NULL(FIELD)                  \
    do {                                        \
        if (pstCb->FIELD == NULL) {             \
            pstCb->FIELD = s_stDefaultCb.FIELD; \
        }                                       \
    } while (0)

static void SetCallbacks(const tSrvFwCallbacks* pstFuncs) {
    tSrvFwCallbacks* pstCb = &g_stSrvFw.aFuncCB;

    /* Without a table, the slots stay as the memset in SrvFrameworkInit left them, all null, so
       every one takes its default. DefaultCtx serves both accept and connect, and DefaultPkg
       serves both stream packages and datagrams. */
    if (pstFuncs != NULL) {
        *pstCb = *pstFuncs;
    }
    DEFAULT_IF_NULL(pfnHandlePkgHead);
    DEFAULT_IF_NULL(pfnHandlePkg);
    DEFAULT_IF_NULL(pfnHandleAccept);
    DEFAULT_IF_NULL(pfnHandleConnect);
    DEFAULT_IF_NULL(pfnHandleConnectError);
    DEFAULT_IF_NULL(pfnHandleLoop);
    DEFAULT_IF_NULL(pfnHandleUdpPkg);
    DEFAULT_IF_NULL(pfnHandleCloseConn);
}

/* ---- buffer pairs ---- */

/* The pool is reserved, not touched: pages become resident only when a
 * connection first uses them. */
static int InitBufPool(int iNum) {
    /* Each pair is a send half followed by its receive half, and pair i starts i times their sum
       in. With the 15360-byte defaults a pair is 30720 bytes, so 37 pairs reserve 1136640 bytes. */
    size_t ulPair = (size_t)g_stSrvFw.iSendBufSize + (size_t)g_stSrvFw.iRecvBufSize;
    void* pMem;

    g_stSrvFw.ulTatalBufBytes = ulPair * (size_t)iNum;
    pMem = mmap(NULL, g_stSrvFw.ulTatalBufBytes, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    g_stSrvFw.aiFreeBuf = malloc(sizeof(int) * (size_t)iNum);
    g_stSrvFw.aiSendHigh = calloc((size_t)iNum, sizeof(int));
    /* On failure pTatalBuf stays null, so the mapping is removed here; SrvFrameworkFini frees the
       two arrays on Init's failure path. */
    if (pMem == MAP_FAILED || g_stSrvFw.aiFreeBuf == NULL || g_stSrvFw.aiSendHigh == NULL) {
        SRVFW_LOG("FATAL: malloc pstConfig->pTatalBuf fail!");
        if (pMem != MAP_FAILED)
            munmap(pMem, g_stSrvFw.ulTatalBufBytes);
        return -1;
    }
    g_stSrvFw.pTatalBuf = pMem;
    g_stSrvFw.iBufNum = iNum;
    for (int i = 0; i < iNum; i++) {
        g_stSrvFw.aiFreeBuf[i] = i;
    }
    g_stSrvFw.iFreeTop = iNum;
    return 0;
}

int SrvFwGetBuf(tSocketContext* pstCtx) {
    size_t ulOff;
    int iIdx;

    /* A context that already has a pair keeps it, so callers may call this before every use. */
    if (pstCtx->iBufIndex >= 0) {
        return 0;
    }
    if (g_stSrvFw.iFreeTop <= 0) {
        SRVFW_LOG("total send_recv buffer is not enough, need to alloc more buffer.");
        return -1;
    }
    /* Pops the free stack. For example, pair 3 with 15360-byte halves starts 92160 bytes in, and
       its receive half starts 15360 bytes after that. */
    iIdx = g_stSrvFw.aiFreeBuf[--g_stSrvFw.iFreeTop];
    ulOff = (size_t)iIdx * ((size_t)g_stSrvFw.iSendBufSize + (size_t)g_stSrvFw.iRecvBufSize);
    pstCtx->iBufIndex = iIdx;
    pstCtx->pSendBuf = g_stSrvFw.pTatalBuf + ulOff;
    pstCtx->pRecvBuf = pstCtx->pSendBuf + g_stSrvFw.iSendBufSize;
    return 0;
}

/* Gives the pages of pair iIdx's send half from iKeep bytes on (rounded up to
 * a page) back to the kernel; they read as zero when touched again. The
 * receive half that follows is never touched. */
static void TrimSendHalf(int iIdx, int iKeep) {
    size_t ulPage = (size_t)sysconf(_SC_PAGESIZE);
    size_t ulPair = (size_t)g_stSrvFw.iSendBufSize + (size_t)g_stSrvFw.iRecvBufSize;
    uintptr_t ulHalf = (uintptr_t)(g_stSrvFw.pTatalBuf + (size_t)iIdx * ulPair);
    /* Start rounds the kept length up, so the page holding its last byte stays. End rounds the
       high-water mark up but is capped at the last page boundary inside the send half, so a page
       shared with the receive half is never dropped. With 4096-byte pages, pair 0, a 262144-byte
       send half, keep 65536 and high 200000, bytes 65536 to 200704 are released. */
    uintptr_t ulStart = (ulHalf + (size_t)iKeep + ulPage - 1) & ~(uintptr_t)(ulPage - 1);
    uintptr_t ulEnd =
        (ulHalf + (size_t)g_stSrvFw.aiSendHigh[iIdx] + ulPage - 1) & ~(uintptr_t)(ulPage - 1);
    uintptr_t ulLimit = (ulHalf + (size_t)g_stSrvFw.iSendBufSize) & ~(uintptr_t)(ulPage - 1);

    if (ulEnd > ulLimit) {
        ulEnd = ulLimit;
    }
    if (ulStart < ulEnd) {
        madvise((void*)ulStart, ulEnd - ulStart, MADV_DONTNEED);
    }
    /* The mark restarts at the kept length, so the next trim covers only what is written after
       this one. */
    g_stSrvFw.aiSendHigh[iIdx] = iKeep;
}

void SrvFwTrimBuffers(void) {
    long lNow = (long)SrvFwNow();

    /* At most one pass runs per loop-clock second, and before SrvFrameworkStart there are no
       contexts to scan. */
    if (lNow == g_stSrvFw.lLastTrim || g_stSrvFw.astSocketContext == NULL) {
        return;
    }
    g_stSrvFw.lLastTrim = lNow;
    for (int i = 0; i < g_stSrvFw.iTotalSocketNum; i++) {
        const tSocketContext* pstCtx = &g_stSrvFw.astSocketContext[i];
        int iIdx = pstCtx->iBufIndex;

        /* Only buffers whose mark grew beyond SRVFW_SEND_KEEP and that now hold no more than that
           are trimmed; one still holding more waits for a later pass. */
        if (iIdx >= 0 && g_stSrvFw.aiSendHigh[iIdx] > SRVFW_SEND_KEEP &&
            pstCtx->iSendLen <= SRVFW_SEND_KEEP) {
            TrimSendHalf(iIdx, SRVFW_SEND_KEEP);
        }
    }
}

void SrvFwReleaseBuf(tSocketContext* pstCtx) {
    if (pstCtx->iBufIndex < 0) {
        return;
    }
    /* Trimmed first, so a pair re-enters the pool with at most SRVFW_SEND_KEEP send bytes
       resident. */
    if (g_stSrvFw.aiSendHigh[pstCtx->iBufIndex] > SRVFW_SEND_KEEP) {
        TrimSendHalf(pstCtx->iBufIndex, SRVFW_SEND_KEEP); /* a pair goes back small */
    }
    g_stSrvFw.aiFreeBuf[g_stSrvFw.iFreeTop++] = pstCtx->iBufIndex;
    pstCtx->iBufIndex = -1;
    pstCtx->pSendBuf = NULL;
    pstCtx->pRecvBuf = NULL;
}

void SrvFwReleaseBufIfIdle(tSocketContext* pstCtx) {
    /* Only accepted connections are affected, and only with iRecvLen, iSendLen and iPkgLen all 0,
       so no byte is dropped. Outgoing and datagram sockets keep their pairs, which the pool was
       sized for. */
    if (pstCtx->iStat == CTX_STAT_ACCEPTED && pstCtx->iRecvLen == 0 && pstCtx->iSendLen == 0 &&
        pstCtx->iPkgLen == 0) {
        SrvFwReleaseBuf(pstCtx);
    }
}

/* ---- initialisation ---- */

static int CopyDefines(tSocketDefine** ppstDst, const tSocketDefine* astSrc, int iNum) {
    if (iNum <= 0) {
        return 0;
    }
    *ppstDst = malloc(sizeof(tSocketDefine) * (size_t)iNum);
    if (*ppstDst == NULL) {
        SRVFW_LOG("FATAL: OUT OF MEMORY!");
        return -1;
    }
    memcpy(*ppstDst, astSrc, sizeof(tSocketDefine) * (size_t)iNum);
    return 0;
}

/* Entries are stored by iAddrName, not by position: names 2, 5 and 2 give iNum 2, with slot 2
   holding the third entry. iNum counts distinct names and is used to size the buffer pool. */
static int InitClients(int iCltNum, const tSocketDefine* astClt) {
    tCltDefine* pstClt = &g_stSrvFw.stCltDefine;

    if (iCltNum > SRVFW_MAX_TCP_CLIENT) {
        SRVFW_LOG("FATAL: Too many TCP Clients!");
        return -1;
    }
    for (int i = 0; i < iCltNum; i++) {
        int iName = astClt[i].iAddrName;

        if (iName < 0 || iName >= SRVFW_MAX_TCP_CLIENT) {
            SRVFW_LOG("FATAL: TCPClient Name is out of [%d, %d)!", 0, SRVFW_MAX_TCP_CLIENT);
            return -1;
        }
        if (!pstClt->abDefined[iName]) {
            pstClt->iNum++;
        }
        pstClt->stCltDefArr[iName] = astClt[i];
        pstClt->abDefined[iName] = 1;
    }
    return 0;
}

static int InitUserInfo(char* pUserInfoBuf, int iUserInfoBufLen) {
    /* There is one record per descriptor, so 1016 descriptors of 64 bytes need 65024 bytes. */
    size_t ulNeed = (size_t)g_stSrvFw.iTotalSocketNum * (size_t)g_stSrvFw.iUserInfoLen;

    if (pUserInfoBuf == NULL) {
        /* The framework's own buffer is zeroed and at least one byte, so the pointer is never
           null; only this buffer is freed at Fini. */
        g_stSrvFw.pUserInfo = calloc(ulNeed ? ulNeed : 1, 1);
        if (g_stSrvFw.pUserInfo == NULL) {
            SRVFW_LOG("FATAL: OUT OF MEMORY!");
            return -1;
        }
        g_stSrvFw.bOwnUserInfo = 1;
        return 0;
    }
    /* A caller's buffer must hold every record, and it stays the caller's to free. */
    if (iUserInfoBufLen < 0 || (size_t)iUserInfoBufLen < ulNeed) {
        SRVFW_LOG("FATAL: UserInfoBufLen mismatch!");
        return -1;
    }
    g_stSrvFw.pUserInfo = pUserInfoBuf;
    return 0;
}

static void RaiseFdLimit(void) {
    struct rlimit stLim;

    /* Only the soft limit is raised, to the descriptor count. The hard limit rises with it only
       when it is lower, which setrlimit refuses without privilege; a failure is logged and
       start-up goes on. */
    if (getrlimit(RLIMIT_NOFILE, &stLim) == 0 &&
        stLim.rlim_cur >= (rlim_t)g_stSrvFw.iTotalSocketNum) {
        return;
    }
    stLim.rlim_cur = (rlim_t)g_stSrvFw.iTotalSocketNum;
    if (stLim.rlim_max < stLim.rlim_cur) {
        stLim.rlim_max = stLim.rlim_cur; /* never lower the hard limit */
    }
    if (setrlimit(RLIMIT_NOFILE, &stLim) != 0) {
        SRVFW_LOG("setrlimit failed!\n");
    }
}

int SrvFrameworkInit(char* pUserInfoBuf, int iUserInfoBufLen, int iUserInfoLen, LogFile* pstLog,
                     int iLogLevel, int iListenNum, const tSocketDefine* astListen,
                     int iMaxAcceptSocketNum, int iUdpNum, const tSocketDefine* astUdp, int iCltNum,
                     const tSocketDefine* astClt, const tSrvFwCallbacks* pstFuncs) {
    /* Bounds apply to the static tunables, so their order against the memset does not matter; the
       memset clears every setting of a previous run. */
    ApplyTunableBounds();
    memset(&g_stSrvFw, 0, sizeof(g_stSrvFw));
    g_stSrvFw.pstLog = pstLog;
    g_stSrvFw.iLogLevel = iLogLevel;
    g_stSrvFw.iUserInfoLen = iUserInfoLen < 0 ? 0 : iUserInfoLen;
    g_stSrvFw.MaxAcceptSocketNum = iMaxAcceptSocketNum;
    g_stSrvFw.iSendBufSize = s_aiTunable[TUNE_SEND_BUF];
    g_stSrvFw.iRecvBufSize = s_aiTunable[TUNE_RECV_BUF];
    iListenNum = iListenNum < 0 ? 0 : iListenNum;
    iUdpNum = iUdpNum < 0 ? 0 : iUdpNum;
    iCltNum = iCltNum < 0 ? 0 : iCltNum;
    /* Contexts are indexed by descriptor, so descriptors at or above this sum are rejected. For
       example, 1 listener, 1000 accepted, 2 datagram sockets, 3 clients and 10 extra give 1016. */
    g_stSrvFw.iTotalSocketNum =
        iListenNum + iMaxAcceptSocketNum + iUdpNum + iCltNum + s_aiTunable[TUNE_EXTRA_FD];

    if (iListenNum > 0 && iMaxAcceptSocketNum <= 0) {
        SRVFW_LOG("FATAL: zero MaxAcceptSocketNum!");
        goto fail;
    }
    /* Stream connections carry a user-info record, so listeners or clients require a non-zero
       length; a set-up with only datagram sockets may use 0. */
    if (g_stSrvFw.iUserInfoLen == 0 && (iListenNum > 0 || iCltNum > 0)) {
        SRVFW_LOG("FATAL: zero UserInfoLen len!");
        goto fail;
    }
    if (InitUserInfo(pUserInfoBuf, iUserInfoBufLen) != 0 ||
        CopyDefines(&g_stSrvFw.astListen, astListen, iListenNum) != 0 ||
        CopyDefines(&g_stSrvFw.astUdp, astUdp, iUdpNum) != 0 || InitClients(iCltNum, astClt) != 0) {
        goto fail;
    }
    g_stSrvFw.iListenNum = iListenNum;
    g_stSrvFw.iUdpNum = iUdpNum;
    g_stSrvFw.aiUdpSocket = malloc(sizeof(int) * (size_t)(iUdpNum + 1));
    if (g_stSrvFw.aiUdpSocket == NULL) {
        SRVFW_LOG("FATAL: OUT OF MEMORY!");
        goto fail;
    }
    for (int i = 0; i < iUdpNum; i++) {
        g_stSrvFw.aiUdpSocket[i] = -1;
    }
    /* Pairs are reserved for each datagram socket and each distinct client, plus the extra ones
       that accepted connections share and hold only while they have data: 2 + 3 + 32 gives 37. */
    if (InitBufPool(iUdpNum + g_stSrvFw.stCltDefine.iNum + s_aiTunable[TUNE_EXTRA_BUF]) != 0) {
        goto fail;
    }
    SetCallbacks(pstFuncs);
    g_stSrvFw.iWaitMs = s_aiTunable[TUNE_WAIT_MS];
    g_stSrvFw.iReqTimeout = 1;
    RaiseFdLimit();
    return 0;

/* Pointers not yet allocated are still null from the memset. */
fail:
    SrvFrameworkFini();
    return -1;
}

/* ---- the loop ---- */

static void HandleErrorEvent(tSocketContext* pstCtx, int iFlags) {
    int iErr = 0;
    socklen_t iLen = sizeof(iErr);

    if (pstCtx->iStat == CTX_STAT_CONNECTING) {
        SrvFwConnectCheck(pstCtx);
        return;
    }
    /* A peer that writes and then closes is reported as readable and hung up
     * together: read first, so its last packages are delivered; the read sees
     * the end of the stream and closes. */
    if (SrvFwIsStream(pstCtx) && (iFlags & MFP_EV_READ)) {
        pstCtx->tLastActive = SrvFwNow();
        SrvFwReadStream(pstCtx);
        return;
    }
    /* When the socket has no pending error, or the error cannot be read, EPIPE is logged. */
    if (getsockopt(pstCtx->iSocket, SOL_SOCKET, SO_ERROR, &iErr, &iLen) != 0 || iErr == 0) {
        iErr = EPIPE;
    }
    SRVFW_LOG("error:%s\n", strerror(iErr));
    SrvFwClose(pstCtx, NULL);
}

static void HandleUdpRead(tSocketContext* pstCtx) {
    /* A linear search over the configured datagram sockets; a datagram context not among them is
       logged and its data is left unread. */
    for (int i = 0; i < g_stSrvFw.iUdpNum; i++) {
        if (g_stSrvFw.aiUdpSocket[i] == pstCtx->iSocket) {
            SrvFwReadUdp(pstCtx);
            return;
        }
    }
    SRVFW_LOG("Bug: Can't find UDP socket %d!\n", pstCtx->iSocket);
}

static void HandleReadyFd(int iFd, int iFlags) {
    tSocketContext* pstCtx;

    if (iFd >= g_stSrvFw.iTotalSocketNum) {
        SRVFW_LOG("Socket %d is invalid!", iFd);
        return;
    }
    pstCtx = &g_stSrvFw.astSocketContext[iFd];
    /* An event may arrive for a slot closed earlier in this turn. A free slot is ignored silently;
       any other mismatch is logged. */
    if (pstCtx->iSocket != iFd) {
        if (pstCtx->iStat != CTX_STAT_FREE) {
            SRVFW_LOG("BUG: iFd is %d, iSocket is %d!", iFd, pstCtx->iSocket);
        }
        return;
    }
    /* Application descriptors get every flag, errors included, and no framework handling. */
    if (pstCtx->iStat == CTX_STAT_USER_FD) {
        pstCtx->tLastActive = SrvFwNow();
        pstCtx->pfnUserFunc(iFd, iFlags, pstCtx->pUserData);
        return;
    }
    if (iFlags & MFP_EV_ERROR) {
        HandleErrorEvent(pstCtx, iFlags);
        return;
    }
    if (iFlags & MFP_EV_READ) {
        if (pstCtx->iStat == CTX_STAT_LISTEN) {
            SrvFwAccept(pstCtx);
            return;
        }
        if (SrvFwIsStream(pstCtx)) {
            pstCtx->tLastActive = SrvFwNow();
            SrvFwReadStream(pstCtx);
        } else if (pstCtx->iStat == CTX_STAT_UDP) {
            HandleUdpRead(pstCtx);
        }
    }
    /* The read may have closed the context, or a callback may have reused it, so the write side
       runs only while the context still belongs to iFd. */
    if ((iFlags & MFP_EV_WRITE) && SrvFwStillOpen(pstCtx, iFd)) {
        if (pstCtx->iStat == CTX_STAT_CONNECTING) {
            SrvFwConnectCheck(pstCtx);
        } else {
            SrvFwFlush(pstCtx);
        }
    }
}

int SrvFrameworkStart(void) {
    int iTotal = g_stSrvFw.iTotalSocketNum;

    /* Needs SrvFrameworkInit first for the socket count; every slot starts with no socket and no
       buffer pair. */
    g_stSrvFw.astSocketContext = calloc((size_t)(iTotal > 0 ? iTotal : 1), sizeof(tSocketContext));
    if (g_stSrvFw.astSocketContext == NULL) {
        SRVFW_LOG("FATAL: Out of memory!");
        return -1;
    }
    for (int i = 0; i < iTotal; i++) {
        g_stSrvFw.astSocketContext[i].iSocket = -1;
        g_stSrvFw.astSocketContext[i].iBufIndex = -1;
    }
    if (SrvFwDeferredInit(iTotal) != 0) {
        return -1;
    }
    g_stSrvFw.pstMfpMng = MfpInit(g_stSrvFw.pstLog, g_stSrvFw.iLogLevel, iTotal);
    if (g_stSrvFw.pstMfpMng == NULL) {
        SRVFW_LOG("FATAL: MfpInit failed!");
        return -1;
    }
    if (SrvFwOpenServerSockets() != 0) {
        SRVFW_LOG("CreateListenSock failed!");
        return -1;
    }
    /* A connection that cannot be started now is retried by the connection
     * check; it does not stop the process from starting. */
    SrvFwStartClients();
    g_stSrvFw.iAcceptedNum = 0;
    g_stSrvFw.ulLoopCount = 0;
    return 0;
}

void SrvFrameworkLoopOnce(void) {
    int iIndex = 0;
    int iFlags = 0;
    int iFd;
    int iWaitMs;

    if (g_stSrvFw.pstMfpMng == NULL) {
        return;
    }
    LoopClockTick();
    g_stSrvFw.aFuncCB.pfnHandleLoop();
    /* The connection, idle and trim checks run on turns 0, 5, 10 and so on; with a 50 ms wait and
       no traffic, that is roughly every 250 ms. */
    if (g_stSrvFw.ulLoopCount++ % 5 == 0) {
        SrvFwCheckTCPConnect();
        SrvFwCheckAlive();
        SrvFwTrimBuffers();
    }
    iWaitMs = g_stSrvFw.iWaitMs;
    /* The wait is the configured one or a shorter requested wake-up, and the request is consumed
       either way. */
    if (s_iWakeWithinMs >= 0 && s_iWakeWithinMs < iWaitMs) {
        iWaitMs = s_iWakeWithinMs;
    }
    s_iWakeWithinMs = -1;
    SrvFrameworkFlushDeferred(); /* what the loop callback queued */
    /* A failed wait still sleeps for the wait time, so a failing poller does not spin the loop. */
    if (MfpWaitForFd(g_stSrvFw.pstMfpMng, iWaitMs) != 0) {
        usleep((useconds_t)iWaitMs * 1000);
        return;
    }
    /* The events of this turn see the time their wait ended. */
    LoopClockTick();
    /* iIndex carries the position between calls, and a negative result ends the turn's events. */
    while ((iFd = MfpGetReadyFd(g_stSrvFw.pstMfpMng, &iIndex, &iFlags)) >= 0) {
        HandleReadyFd(iFd, iFlags);
    }
    SrvFrameworkFlushDeferred(); /* the turn's answers and forwards, one send per connection */
}

int SrvFrameworkLoop(void) {
    if (SrvFrameworkStart() != 0) {
        return -1;
    }
    for (;;) {
        SrvFrameworkLoopOnce();
    }
}

void SrvFrameworkFini(void) {
    tSocketContext* astCtx = g_stSrvFw.astSocketContext;

    for (int i = 0; astCtx != NULL && i < g_stSrvFw.iTotalSocketNum; i++) {
        /* Descriptors of the application's own stay open: they are its to close. */
        if (astCtx[i].iSocket >= 0 && astCtx[i].iStat != CTX_STAT_USER_FD) {
            close(astCtx[i].iSocket);
        }
    }
    MfpFini(g_stSrvFw.pstMfpMng);
    SrvFwDeferredFini();
    SrvFwSealFini();
    free(astCtx);
    if (g_stSrvFw.pTatalBuf != NULL) {
        munmap(g_stSrvFw.pTatalBuf, g_stSrvFw.ulTatalBufBytes);
    }
    free(g_stSrvFw.aiFreeBuf);
    free(g_stSrvFw.aiSendHigh);
    if (g_stSrvFw.bOwnUserInfo) {
        free(g_stSrvFw.pUserInfo);
    }
    free(g_stSrvFw.astListen);
    free(g_stSrvFw.astUdp);
    free(g_stSrvFw.aiUdpSocket);
    /* Tunables and the idle-check limits survive this; only the scan's progress is reset for the
       next run. */
    memset(&g_stSrvFw, 0, sizeof(g_stSrvFw));
    g_stChkAlive.iScanPos = 0;
    g_stChkAlive.tLastScan = 0;
    g_stChkAlive.iMaxAcceptFd = 0;
}
