/* Sealed parts of deferred packages. A package queued with
 * SrvFrameworkSendDeferredSealed holds a part that is still clear in the send
 * buffer; it is encrypted there just before the buffer's first byte leaves,
 * two parts at a time when a turn queued more than one, because the caller's
 * cipher runs two independent streams nearly twice as fast as one.
 *
 * The rule that keeps a clear byte off the wire: every send from a send buffer
 * (SrvFwFlush, and the last try of SrvFwClose) seals everything pending
 * first, and nothing moves the bytes of a send buffer before its first send.
 * A part whose connection has gone (another serial, another buffer, or
 * beyond what is pending) is dropped unsealed: its bytes can no longer leave.
 * The table is small and fixed; when it is full, what it holds is sealed at
 * once, so a long turn still seals in pairs. */
#include <string.h>

#include "srvfw_internal.h"

typedef struct {
    tSocketContext* pstCtx;
    uint32_t ulSerial;
    const char* pSendBuf;
    int iOff; /* in the send buffer */
    int iLen;
    SrvFwSealFunc pfnSeal;
    unsigned char aucKey[SRVFW_SEAL_KEY_LEN];
} tSealPart;

enum { SEAL_PARTS = 64 };
static tSealPart s_astPart[SEAL_PARTS];
static int s_iPartNum;

static int PartStillQueued(const tSealPart* pst) {
    const tSocketContext* pstCtx = pst->pstCtx;

    return SrvFwIsStream(pstCtx) && pstCtx->ulSerial == pst->ulSerial &&
           pstCtx->pSendBuf == pst->pSendBuf && pst->iOff + pst->iLen <= pstCtx->iSendLen;
}

static char* PartBytes(const tSealPart* pst) {
    return pst->pstCtx->pSendBuf + pst->iOff;
}

void SrvFwSealPending(void) {
    const tSealPart* pstHeld = NULL; /* a valid part waiting for a second */

    for (int i = 0; i < s_iPartNum; i++) {
        const tSealPart* pst = &s_astPart[i];

        if (!PartStillQueued(pst)) {
            continue;
        }
        if (pstHeld != NULL && pstHeld->pfnSeal == pst->pfnSeal) {
            pst->pfnSeal(PartBytes(pstHeld), pstHeld->iLen, pstHeld->aucKey, PartBytes(pst),
                         pst->iLen, pst->aucKey);
            pstHeld = NULL;
            continue;
        }
        if (pstHeld != NULL) {
            pstHeld->pfnSeal(PartBytes(pstHeld), pstHeld->iLen, pstHeld->aucKey, NULL, 0, NULL);
        }
        pstHeld = pst;
    }
    if (pstHeld != NULL) {
        pstHeld->pfnSeal(PartBytes(pstHeld), pstHeld->iLen, pstHeld->aucKey, NULL, 0, NULL);
    }
    /* The keys are not kept beyond their use. */
    memset(s_astPart, 0, sizeof(tSealPart) * (size_t)s_iPartNum);
    s_iPartNum = 0;
}

void SrvFwNoteSealPart(tSocketContext* pstCtx, int iOff, int iLen, SrvFwSealFunc pfnSeal,
                       const unsigned char* pucKey) {
    tSealPart* pst;

    if (s_iPartNum == SEAL_PARTS) {
        SrvFwSealPending();
    }
    pst = &s_astPart[s_iPartNum++];
    pst->pstCtx = pstCtx;
    pst->ulSerial = pstCtx->ulSerial;
    pst->pSendBuf = pstCtx->pSendBuf;
    pst->iOff = iOff;
    pst->iLen = iLen;
    pst->pfnSeal = pfnSeal;
    memcpy(pst->aucKey, pucKey, SRVFW_SEAL_KEY_LEN);
}

void SrvFwSealFini(void) {
    memset(s_astPart, 0, sizeof(s_astPart));
    s_iPartNum = 0;
}
