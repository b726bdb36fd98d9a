/* The framework log keeps no descriptor between lines: it is written rarely
 * (errors and connection changes), so open/append/close per line is cheap
 * enough and leaves nothing to leak across fork. */
#include "srvfw_log.h"

#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>

/* File k of the set: "<base>.log" for k = 0, "<base><k>.log" for k >= 1. */
static void LogFileName(const LogFile* pstLog, int k, char* pszOut, size_t ulSize) {
    if (k == 0) {
        snprintf(pszOut, ulSize, "%s.log", pstLog->szBaseName);
    } else {
        snprintf(pszOut, ulSize, "%s%d.log", pstLog->szBaseName, k);
    }
}

/* Shift the set up by one: file k becomes file k+1, the oldest is overwritten
 * by the last rename, so at most iMaxLogNum files exist. With a single file
 * kept there is nothing to shift to, so the full file is dropped instead. */
static void ShiftFiles(LogFile* pstLog) {
    char szFrom[sizeof(pstLog->szFilePath)];
    char szTo[sizeof(pstLog->szFilePath)];

    if (pstLog->iMaxLogNum <= 1) {
        remove(pstLog->szFilePath);
    }
    for (int k = pstLog->iMaxLogNum - 2; k >= 0; k--) {
        LogFileName(pstLog, k, szFrom, sizeof(szFrom));
        LogFileName(pstLog, k + 1, szTo, sizeof(szTo));
        rename(szFrom, szTo); /* a missing file k is simply skipped */
    }
    pstLog->tLastShift = time(NULL);
}

int SrvFwLogInit(LogFile* pstLog, const char* pszBaseName, int iShiftType, int iMaxLogNum,
                 long lMaxSize) {
    if (pstLog == NULL || pszBaseName == NULL) {
        return -1;
    }
    memset(pstLog, 0, sizeof(*pstLog));
    snprintf(pstLog->szBaseName, sizeof(pstLog->szBaseName), "%s", pszBaseName);
    LogFileName(pstLog, 0, pstLog->szFilePath, sizeof(pstLog->szFilePath));
    pstLog->iShiftType = iShiftType;
    pstLog->iMaxLogNum = iMaxLogNum;
    pstLog->lMaxSize = lMaxSize;
    return 0;
}

static void WriteStamp(FILE* pstOut) {
    struct timeval stNow;
    struct tm stTm;

    gettimeofday(&stNow, NULL);
    localtime_r(&stNow.tv_sec, &stTm);
    fprintf(pstOut, "[%04d-%02d-%02d %02d:%02d:%02d.%.6d] ", stTm.tm_year + 1900, stTm.tm_mon + 1,
            stTm.tm_mday, stTm.tm_hour, stTm.tm_min, stTm.tm_sec, (int)stNow.tv_usec);
}

/* One line: stamp, message, and a line feed unless the message ends with one. */
static void WriteLine(FILE* pstOut, const char* pszFmt, va_list ap) {
    size_t ulLen = strlen(pszFmt);

    WriteStamp(pstOut);
    vfprintf(pstOut, pszFmt, ap);
    if (ulLen == 0 || pszFmt[ulLen - 1] != '\n') {
        fputc('\n', pstOut);
    }
}

int SrvFwLogMsg(LogFile* pstLog, const char* pszFmt, ...) {
    va_list ap;
    struct stat stSt;
    int iFull = 0;

    va_start(ap, pszFmt);
    if (pstLog == NULL || pstLog->szFilePath[0] == '\0') {
        WriteLine(stdout, pszFmt, ap);
        va_end(ap);
        return 0;
    }
    pstLog->pstFile = fopen(pstLog->szFilePath, "a+");
    if (pstLog->pstFile == NULL) {
        WriteLine(stderr, pszFmt, ap);
        va_end(ap);
        return -1;
    }
    WriteLine(pstLog->pstFile, pszFmt, ap);
    va_end(ap);
    fflush(pstLog->pstFile);
    if (fstat(fileno(pstLog->pstFile), &stSt) == 0 && pstLog->lMaxSize > 0 &&
        stSt.st_size >= pstLog->lMaxSize) {
        iFull = 1;
    }
    fclose(pstLog->pstFile);
    pstLog->pstFile = NULL;
    pstLog->lWriteCount++;
    if (iFull) {
        ShiftFiles(pstLog);
    }
    return 0;
}
