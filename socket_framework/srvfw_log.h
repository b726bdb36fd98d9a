/* The socket framework's own log: a rotating file that is opened, written and
 * closed again for every line. Lines carry a microsecond time stamp. File k is
 * "<base>.log" for k = 0 and "<base><k>.log" for k >= 1. */
#ifndef SRVFW_LOG_H
#define SRVFW_LOG_H

#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tagLogFile {
    FILE* pstFile;        /* open only while a line is written */
    char szBaseName[256]; /* up to 255 characters */
    char szFilePath[300]; /* base name + ".log" */
    int iShiftType;       /* always 0 (by size) in this system */
    int iMaxLogNum;       /* files kept */
    long lMaxSize;        /* size limit in bytes */
    long lWriteCount;
    time_t tLastShift;
} LogFile;

/* Returns 0, or -1 for a null record or base name. */
int SrvFwLogInit(LogFile* pstLog, const char* pszBaseName, int iShiftType, int iMaxLogNum,
                 long lMaxSize);

/* With a null record the line goes to standard output. */
int SrvFwLogMsg(LogFile* pstLog, const char* pszFmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
