/* Deferred sends: packages are appended to their connection's send buffer
 * and each buffer is written once per loop turn, just before the loop waits
 * again. At high rates one turn carries many packages per connection, so a
 * connection costs one send() per turn instead of one per package; at low
 * rates a turn carries one package and nothing waits longer than the turn.
 * The cost is one copy of every package into the send buffer. */
#include <stdlib.h>
#include <string.h>

#include "srvfw_internal.h"

int SrvFwDeferredInit(int iTotal) {
    g_stSrvFw.aiDeferredFd = malloc(sizeof(int) * (size_t)(iTotal > 0 ? iTotal : 1));
    g_stSrvFw.abDeferred = calloc((size_t)(iTotal > 0 ? iTotal : 1), 1);
    g_stSrvFw.iDeferredNum = 0;
    if (g_stSrvFw.aiDeferredFd == NULL || g_stSrvFw.abDeferred == NULL) {
        SRVFW_LOG("FATAL: Out of memory!");
        return -1;
    }
    return 0;
}

void SrvFwDeferredFini(void) {
    free(g_stSrvFw.aiDeferredFd);
    free(g_stSrvFw.abDeferred);
    g_stSrvFw.aiDeferredFd = NULL;
    g_stSrvFw.abDeferred = NULL;
    g_stSrvFw.iDeferredNum = 0;
}

/* Lists the descriptor once per turn. The flag is per descriptor, not per
 * context: a connection closed and a new one on the same number within the
 * turn share one entry, and the list never outgrows the descriptor count. */
static void ListDeferred(tSocketContext* pstCtx) {
    int iFd = pstCtx->iSocket;

    if (g_stSrvFw.abDeferred[iFd]) {
        return;
    }
    if (g_stSrvFw.iDeferredNum >= g_stSrvFw.iTotalSocketNum) {
        SrvFwFlush(pstCtx); /* a flush that re-lists during its own pass: write now */
        return;
    }
    g_stSrvFw.abDeferred[iFd] = 1;
    g_stSrvFw.aiDeferredFd[g_stSrvFw.iDeferredNum++] = iFd;
}

/* A part to seal once the package is queued; iLen 0: none. */
typedef struct {
    int iOff;
    int iLen;
    SrvFwSealFunc pfnSeal;
    const unsigned char* pucKey;
} tSealSpec;

/* Appends the package and lists the connection for the end of the turn. A
 * part to seal is noted before anything can write the buffer. */
static int QueueDeferred(tSocketContext* pstCtx, const char* pBuf, int iLen,
                         const tSealSpec* pstSeal) {
    if (SrvFwBeginBufferedSend(pstCtx, pBuf, iLen) != 0) {
        return -1;
    }
    if (pstCtx->iSendLen > g_stSrvFw.iSendBufSize - iLen && !pstCtx->bWantWrite) {
        /* The turn has queued more than the buffer holds: what is queued
         * leaves now, in order, to make room (one more send this turn). */
        if (SrvFwFlush(pstCtx) != 0) {
            return -2; /* closed by the failed send */
        }
        if (SrvFwGetBuf(pstCtx) != 0) { /* a drained accepted link gave its pair back */
            SrvFwClose(pstCtx, "get one send buffer fail");
            return -2;
        }
    }
    if (pstCtx->iSendLen > g_stSrvFw.iSendBufSize - iLen) {
        /* The peer has stopped reading. Skipping this package would break
         * the conversation silently; cutting it would corrupt the stream. */
        SRVFW_LOG("send buffer full: %d bytes pending, %d more, socket %d", pstCtx->iSendLen, iLen,
                  pstCtx->iSocket);
        SrvFwClose(pstCtx, "send buffer full");
        return -2;
    }
    memcpy(pstCtx->pSendBuf + pstCtx->iSendLen, pBuf, (size_t)iLen);
    if (pstSeal->iLen > 0) {
        SrvFwNoteSealPart(pstCtx, pstCtx->iSendLen + pstSeal->iOff, pstSeal->iLen, pstSeal->pfnSeal,
                          pstSeal->pucKey);
    }
    pstCtx->iSendLen += iLen;
    SrvFwNoteSendHigh(pstCtx);
    if (!pstCtx->bWantWrite) { /* else the next write event takes it */
        ListDeferred(pstCtx);
    }
    return 0;
}

int SrvFrameworkSendDeferred(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf, int iLen) {
    static const tSealSpec s_stNone = {0, 0, NULL, NULL};

    (void)pUserInfo;
    return QueueDeferred(pstCtx, pBuf, iLen, &s_stNone);
}

int SrvFrameworkSendDeferredSealed(tSocketContext* pstCtx, char* pUserInfo, const char* pBuf,
                                   int iLen, int iSealOff, int iSealLen, SrvFwSealFunc pfnSeal,
                                   const unsigned char* pucKey) {
    const tSealSpec stSeal = {iSealOff, iSealLen, pfnSeal, pucKey};

    (void)pUserInfo;
    if (pfnSeal == NULL || pucKey == NULL || iSealOff < 0 || iSealLen < 1 ||
        iSealOff > iLen - iSealLen) {
        SRVFW_LOG("Parameter error!");
        return -1;
    }
    return QueueDeferred(pstCtx, pBuf, iLen, &stSeal);
}

void SrvFrameworkFlushDeferred(void) {
    /* A flush that fails closes its connection, and the close callback may
     * queue on others: those are appended and written in this same pass. */
    for (int i = 0; i < g_stSrvFw.iDeferredNum; i++) {
        int iFd = g_stSrvFw.aiDeferredFd[i];
        tSocketContext* pstCtx = &g_stSrvFw.astSocketContext[iFd];

        g_stSrvFw.abDeferred[iFd] = 0;
        if (SrvFwStillOpen(pstCtx, iFd) && SrvFwIsStream(pstCtx) && pstCtx->iSendLen > 0 &&
            !pstCtx->bWantWrite) {
            SrvFwFlush(pstCtx);
        }
    }
    g_stSrvFw.iDeferredNum = 0;
}

unsigned long SrvFrameworkStreamSendCalls(void) {
    return g_stSrvFw.ulStreamSends;
}
