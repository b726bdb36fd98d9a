/* Look-ups, closing on request, idle checking and the application's own
 * descriptors. */
#include <string.h>

#include "srvfw_internal.h"

/* Accepts a descriptor only in [0, iTotalSocketNum) and only once SrvFrameworkStart has allocated
   the context table; anything else is logged and gives -1. */
static int CheckFd(int iFd) {
    if (iFd < 0 || iFd >= g_stSrvFw.iTotalSocketNum || g_stSrvFw.astSocketContext == NULL) {
        SRVFW_LOG("Socket %d is invalid!", iFd);
        return -1;
    }
    return 0;
}

/* Hands back the context slot and the user-info slot, which sits iFd times iUserInfoLen bytes into
   pUserInfo (64-byte records, descriptor 10: offset 640). Only the range is checked, so the slot
   may be free or belong to any kind of socket. */
int SrvFrameworkGetContext(int iFd, tSocketContext** ppstCtx, char** ppUserInfo) {
    if (CheckFd(iFd) != 0) {
        return -1;
    }
    *ppstCtx = &g_stSrvFw.astSocketContext[iFd];
    *ppUserInfo = SrvFwUserInfo(iFd);
    return 0;
}

uint32_t SrvFrameworkConnSerial(int iFd) {
    const tSocketContext* pstCtx;

    if (CheckFd(iFd) != 0) {
        return 0;
    }
    pstCtx = &g_stSrvFw.astSocketContext[iFd];
    /* An invalid descriptor and a slot that is no longer open both give 0. */
    return SrvFwStillOpen(pstCtx, iFd) ? pstCtx->ulSerial : 0;
}

int SrvFrameworkGetTcpClientContextbyName(int iAddrName, tSocketContext** ppstCtx,
                                          char** ppUserInfo) {
    const tCltDefine* pstClt = &g_stSrvFw.stCltDefine;
    tSocketContext* pstCtx;
    int iFd;

    if (iAddrName < 0 || iAddrName >= SRVFW_MAX_TCP_CLIENT) {
        SRVFW_LOG("TCP name error.must between [0, %d), now is %d", SRVFW_MAX_TCP_CLIENT,
                  iAddrName);
        return -1;
    }
    if (pstClt->stCltDefArr[iAddrName].iAddrName != iAddrName) {
        SRVFW_LOG("iAddrName in stCltDefine.stCltDefArr[Name %d] is Name %d!", iAddrName,
                  pstClt->stCltDefArr[iAddrName].iAddrName);
        return -1;
    }
    iFd = pstClt->iSocket[iAddrName];
    /* Both 0 and -1 mean the name has no socket, hence the <= 0 test before the range check. */
    if (iFd <= 0 || CheckFd(iFd) != 0) {
        SRVFW_LOG("iSocket in stCltDefine.iSocket[Name %d] <= 0!", iAddrName);
        return -1;
    }
    pstCtx = &g_stSrvFw.astSocketContext[iFd];
    /* The descriptor may have been closed and reused by another connection since, so the context's
       own descriptor and its name must both still match. */
    if (pstCtx->iSocket != iFd) {
        SRVFW_LOG("iSocket in astSocketContext[%d] is %d!", iFd, pstCtx->iSocket);
        return -1;
    }
    if (pstCtx->iAddrName != iAddrName) {
        SRVFW_LOG("iAddrName in astSocketContext[AddrName %d (socket %d)] is Name %d!", iAddrName,
                  iFd, pstCtx->iAddrName);
        return -1;
    }
    *ppstCtx = pstCtx;
    *ppUserInfo = SrvFwUserInfo(iFd);
    return 0;
}

int SrvFrameworkCloseTcpConnection(tSocketContext* pstCtx) {
    return SrvFwClose(pstCtx, NULL);
}

int SrvFrameworkSetTcpSrvSideChkAlive(int bEnable, int iMaxAliveSecs, int iScanInternel,
                                      int iScanSpeed) {
    /* Disabling clears only the flag; the earlier limits stay stored. */
    if (!bEnable) {
        g_stChkAlive.bEnable = 0;
        return 0;
    }
    /* Invalid values leave every field as it was, the enable flag included. */
    if (iMaxAliveSecs < 1 || iScanInternel < 1 || iScanSpeed < 1) {
        SRVFW_LOG("unvalid iMaxAliveSecs[%d] or iScanInternel[%d] or iScanSpeed[%d]\n",
                  iMaxAliveSecs, iScanInternel, iScanSpeed);
        return -1;
    }
    g_stChkAlive.bEnable = 1;
    g_stChkAlive.iMaxAliveSecs = iMaxAliveSecs;
    g_stChkAlive.iScanInternel = iScanInternel;
    g_stChkAlive.iScanSpeed = iScanSpeed;
    return 0;
}

int SrvFrameworkMfpAddFd(int iFd, int iEvents, SrvFwUserFdFunc pfnFunc, void* pUserData) {
    tSocketContext* pstCtx;

    if (CheckFd(iFd) != 0 || pfnFunc == NULL || g_stSrvFw.pstMfpMng == NULL) {
        return -1;
    }
    pstCtx = &g_stSrvFw.astSocketContext[iFd];
    /* A free slot, or one already holding an application descriptor, may be registered; a slot the
       framework is using may not. */
    if (pstCtx->iStat != CTX_STAT_FREE && pstCtx->iStat != CTX_STAT_USER_FD) {
        SRVFW_LOG("Error stat (socket %d, Stat %d)!", iFd, pstCtx->iStat);
        return -1;
    }
    /* The poller registration comes first, so a failure there leaves the context untouched. */
    if (MfpAddFd(g_stSrvFw.pstMfpMng, iFd, iEvents) != 0) {
        return -1;
    }
    /* Address name -1 and head length 0: no framing applies, and HandleReadyFd passes this
       descriptor's events straight to pfnFunc. */
    SrvFwFillContext(pstCtx, iFd, CTX_STAT_USER_FD, -1, 0);
    pstCtx->pfnUserFunc = pfnFunc;
    pstCtx->pUserData = pUserData;
    return 0;
}

int SrvFrameworkMfpDeleteFd(int iFd) {
    tSocketContext* pstCtx;

    if (CheckFd(iFd) != 0 || g_stSrvFw.pstMfpMng == NULL) {
        return -1;
    }
    pstCtx = &g_stSrvFw.astSocketContext[iFd];
    if (pstCtx->iStat != CTX_STAT_USER_FD || pstCtx->iSocket != iFd) {
        SRVFW_LOG("Error stat (socket %d, Stat %d)!", iFd, pstCtx->iStat);
        return -1;
    }
    /* The descriptor is only unwatched, and its slot is reset with socket and buffer index -1 so
       HandleReadyFd no longer matches it; closing it stays with the application. */
    MfpDelFd(g_stSrvFw.pstMfpMng, iFd);
    memset(pstCtx, 0, sizeof(*pstCtx));
    pstCtx->iSocket = -1;
    pstCtx->iBufIndex = -1;
    return 0;
}
