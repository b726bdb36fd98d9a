/*
 * An MfpMng wraps one epoll instance together with an event array sized by its maximum descriptor
 * count. Registrations translate the framework's read, write and error flags into epoll bits
 * through one table, and readiness comes back through the same table. A caller waits with
 * MfpWaitForFd, which stores how many events arrived, then takes them one at a time from
 * MfpGetReadyFd with an index it keeps, starting at 0. Each wait overwrites both the array and
 * that count. Failures go to the optional log tagged with file, line and function.
 */
#include "mfp.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Writes nothing when no log file was given, and prefixes the file name, line and function. */
#define MFP_LOG(MNG, FMT, ...)                                                               \
    do {                                                                                     \
        if ((MNG)->pstLog != NULL)                                                           \
            SrvFwLogMsg((MNG)->pstLog, "%s:%d(%s): " FMT, __FILE_NAME__, __LINE__, __func__, \
                        ##__VA_ARGS__);                                                      \
    } while (0)

/* The framework's flags and the epoll flags they stand for. */
static const struct {
    int iFlag;
    uint32_t uiEpoll;
} s_astFlagMap[] = {
    {MFP_EV_READ, EPOLLIN},
    {MFP_EV_WRITE, EPOLLOUT},
    {MFP_EV_ERROR, EPOLLERR | EPOLLHUP},
};

/* ORs the epoll bits of each framework flag that is set and ignores other bits. For example,
   READ|ERROR (5) gives EPOLLIN|EPOLLERR|EPOLLHUP. */
static uint32_t ToEpoll(int iFlags) {
    uint32_t uiEv = 0;

    for (size_t i = 0; i < sizeof(s_astFlagMap) / sizeof(s_astFlagMap[0]); i++) {
        if (iFlags & s_astFlagMap[i].iFlag)
            uiEv |= s_astFlagMap[i].uiEpoll;
    }
    return uiEv;
}

/* EPOLLERR or EPOLLHUP alone is enough for MFP_EV_ERROR. Bits outside the table are dropped, so an
   event carrying only such bits maps to 0. */
static int FromEpoll(uint32_t uiEv) {
    int iFlags = 0;

    for (size_t i = 0; i < sizeof(s_astFlagMap) / sizeof(s_astFlagMap[0]); i++) {
        if (uiEv & s_astFlagMap[i].uiEpoll)
            iFlags |= s_astFlagMap[i].iFlag;
    }
    return iFlags;
}

/* Only the descriptor number is stored with the registration, and the ready list hands it back. */
static int Ctl(MfpMng* pstMng, int iOp, int iFd, int iFlags) {
    struct epoll_event stEv;

    memset(&stEv, 0, sizeof(stEv));
    stEv.events = ToEpoll(iFlags);
    stEv.data.fd = iFd;
    return epoll_ctl(pstMng->iEpollFd, iOp, iFd, &stEv);
}

MfpMng* MfpInit(LogFile* pstLog, int iLogLevel, int iMaxFd) {
    /* calloc zeroes the array pointer, and iEpollFd is set to -1 before any failure path. MfpFini
       can therefore release a partly built manager. */
    MfpMng* pstMng = calloc(1, sizeof(MfpMng));

    if (pstMng == NULL) {
        return NULL;
    }
    pstMng->pstLog = pstLog;
    pstMng->iLogLevel = iLogLevel;
    pstMng->iEpollFd = -1;
    if (iMaxFd < 1) {
        MFP_LOG(pstMng, "BUG!");
        free(pstMng);
        return NULL;
    }
    pstMng->iMaxFd = iMaxFd;
    /* epoll_create needs a positive size, which the check above ensures. iMaxFd also caps the
       number of events one wait can return. */
    pstMng->iEpollFd = epoll_create(iMaxFd);
    if (pstMng->iEpollFd < 0) {
        MFP_LOG(pstMng, "FATAL: epoll_create failed (%s)!", strerror(errno));
        free(pstMng);
        return NULL;
    }
    pstMng->astEvents = calloc((size_t)iMaxFd, sizeof(struct epoll_event));
    if (pstMng->astEvents == NULL) {
        MFP_LOG(pstMng, "FATAL: malloc epoll_event array failed (%s)!", strerror(errno));
        /* Also closes the epoll descriptor that was already created. */
        MfpFini(pstMng);
        return NULL;
    }
    return pstMng;
}

void MfpFini(MfpMng* pstMng) {
    if (pstMng == NULL) {
        return;
    }
    if (pstMng->iEpollFd >= 0) {
        close(pstMng->iEpollFd);
    }
    free(pstMng->astEvents);
    free(pstMng);
}

/* Runs iOp; when that fails with iTolerated, runs iFallback instead and warns.
 * Adding a registered descriptor modifies it, modifying an unknown one adds it. */
static int CtlTolerant(MfpMng* pstMng, int iFd, int iFlags, int iOp, int iTolerated, int iFallback,
                       const char* pszWarning) {
    if (iFd < 0) {
        MFP_LOG(pstMng, "BUG!");
        return -1;
    }
    if (Ctl(pstMng, iOp, iFd, iFlags) == 0) {
        return 0;
    }
    /* errno is read straight after the failed call. If the fallback fails too, the error logged is
       the fallback's. */
    if (errno == iTolerated && Ctl(pstMng, iFallback, iFd, iFlags) == 0) {
        MFP_LOG(pstMng, "%s", pszWarning);
        return 0;
    }
    MFP_LOG(pstMng, "FATAL: epoll_ctl failed (%s)!", strerror(errno));
    return -1;
}

int MfpAddFd(MfpMng* pstMng, int iFd, int iFlags) {
    return CtlTolerant(pstMng, iFd, iFlags, EPOLL_CTL_ADD, EEXIST, EPOLL_CTL_MOD,
                       "Warning: epoll_ctl add failed!");
}

int MfpModFd(MfpMng* pstMng, int iFd, int iFlags) {
    return CtlTolerant(pstMng, iFd, iFlags, EPOLL_CTL_MOD, ENOENT, EPOLL_CTL_ADD,
                       "Warning: epoll_ctl mod failed!");
}

int MfpDelFd(MfpMng* pstMng, int iFd) {
    if (iFd < 0) {
        MFP_LOG(pstMng, "BUG!");
        return -1;
    }
    if (Ctl(pstMng, EPOLL_CTL_DEL, iFd, 0) == 0) {
        return 0;
    }
    /* Removing a descriptor epoll does not hold only warns and counts as success. Any other error
       returns -1. */
    if (errno == ENOENT) {
        MFP_LOG(pstMng, "Warning: epoll_ctl del failed!");
        return 0;
    }
    MFP_LOG(pstMng, "FATAL: epoll_ctl failed (%s)!", strerror(errno));
    return -1;
}

int MfpWaitForFd(MfpMng* pstMng, int iTimeoutMs) {
    /* Any negative timeout becomes -1, an unlimited wait. */
    int iNum = epoll_wait(pstMng->iEpollFd, pstMng->astEvents, pstMng->iMaxFd,
                          iTimeoutMs < 0 ? -1 : iTimeoutMs);

    if (iNum < 0) {
        if (errno != EAGAIN && errno != EINTR) {
            MFP_LOG(pstMng, "Something wrong in epoll_wait or select. Check it!");
        }
        /* Zeroing the count makes MfpGetReadyFd report no more descriptors instead of replaying
           the previous wait's events. EINTR and EAGAIN still return -1, but unlogged. */
        pstMng->iReadyNum = 0;
        return -1;
    }
    pstMng->iReadyNum = iNum;
    return 0;
}

int MfpGetReadyFd(MfpMng* pstMng, int* piIndex, int* piFlags) {
    int iFlags;

    if (*piIndex < 0) {
        MFP_LOG(pstMng, "BUG!");
        return -1;
    }
    if (*piIndex >= pstMng->iReadyNum) {
        return MFP_NO_MORE_FD;
    }
    iFlags = FromEpoll(pstMng->astEvents[*piIndex].events);
    /* An event whose bits all fall outside the table returns -1 and leaves the index where it was. */
    if (iFlags == 0) {
        MFP_LOG(pstMng, "BUG!");
        return -1;
    }
    *piFlags = iFlags;
    /* The post-increment moves the caller to the next slot. After a wait with 3 events, indexes 0
       to 2 yield descriptors and the fourth call returns MFP_NO_MORE_FD. */
    return pstMng->astEvents[(*piIndex)++].data.fd;
}
