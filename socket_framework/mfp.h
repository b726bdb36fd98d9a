/* Descriptor multiplexer: a thin epoll wrapper that speaks the framework's
 * three event flags and tolerates a descriptor's current registration (adding
 * twice modifies, modifying an unknown descriptor adds, removing an unknown
 * one succeeds). Ready descriptors are handed out one at a time after a wait. */
#ifndef MFP_H
#define MFP_H

#include <sys/epoll.h>

#include "srvfw_log.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MFP_EV_READ 1
#define MFP_EV_WRITE 2
#define MFP_EV_ERROR 4 /* EPOLLERR or EPOLLHUP */

/* MfpGetReadyFd: every ready descriptor of the last wait has been handed out. */
#define MFP_NO_MORE_FD (-100)

typedef struct tagMfpMng {
    LogFile* pstLog; /* null: nothing is logged */
    int iLogLevel;
    int iMaxFd;    /* also the size of the event array */
    int iReadyNum; /* events returned by the last wait */
    int iEpollFd;
    struct epoll_event* astEvents;
} MfpMng;

/* Null when maxFd < 1 or epoll cannot be set up. */
MfpMng* MfpInit(LogFile* pstLog, int iLogLevel, int iMaxFd);
void MfpFini(MfpMng* pstMng);

int MfpAddFd(MfpMng* pstMng, int iFd, int iFlags);
int MfpModFd(MfpMng* pstMng, int iFd, int iFlags);
int MfpDelFd(MfpMng* pstMng, int iFd);

/* A negative timeout waits without limit. -1 on failure (an interrupted wait
 * is not logged). */
int MfpWaitForFd(MfpMng* pstMng, int iTimeoutMs);

/* Start with *piIndex = 0. Returns the next ready descriptor and its flags,
 * MFP_NO_MORE_FD when all were handed out, -1 on an inconsistency. */
int MfpGetReadyFd(MfpMng* pstMng, int* piIndex, int* piFlags);

#ifdef __cplusplus
}
#endif

#endif
