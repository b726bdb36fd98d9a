/*
 * Writes a whole file through a sibling ".tmp" file; on any failure the temporary file is removed
 * and the target is left untouched.
 */
#include "flush_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent_log.h"

namespace {

// Writes everything, retrying short writes and interruptions.
ssize_t WriteAll(int iFd, const uint8_t* puc, uint32_t ulSize) {
    uint32_t ulDone = 0;
    while (ulDone < ulSize) {
        const ssize_t n = write(iFd, puc + ulDone, ulSize - ulDone);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write or a non-EINTR error stops the loop and returns the count so far,
        // which the caller compares with the size.
        if (n <= 0)
            return ulDone;
        ulDone += static_cast<uint32_t>(n);
    }
    return ulDone;
}

}  // namespace

int FlushDataToDisk(const char* szPath, const void* pData, uint32_t ulSize) {
    if (szPath == nullptr || (pData == nullptr && ulSize != 0))
        return -1;
    char szTmp[4096];
    // A target path whose ".tmp" name would not fit in 4096 bytes is refused, not truncated.
    if (snprintf(szTmp, sizeof(szTmp), "%s.tmp", szPath) >= static_cast<int>(sizeof(szTmp))) {
        AGENT_LOG(ERR, "open file fail:%s", szPath);
        return -1;
    }
    const int iFd = open(szTmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (iFd < 0) {
        AGENT_LOG(ERR, "open file fail:%s", szTmp);
        return -1;
    }
    const ssize_t lWritten = WriteAll(iFd, static_cast<const uint8_t*>(pData), ulSize);
    // errno is saved at once so the close below cannot replace the write error that gets logged.
    const int iErr = errno;
    // fsync runs only after a complete write, so the new contents reach the disk before rename
    // makes the name point at them.
    const bool bSynced = lWritten == static_cast<ssize_t>(ulSize) && fsync(iFd) == 0;
    close(iFd);
    if (lWritten != static_cast<ssize_t>(ulSize)) {
        AGENT_LOG(ERR, "write size[%d] no equal m_iHashSize[%u], err:(%d)%s",
                  static_cast<int>(lWritten), ulSize, iErr, strerror(iErr));
        unlink(szTmp);
        return -1;
    }
    if (!bSynced || rename(szTmp, szPath) != 0) {
        AGENT_LOG(ERR, "write file fail:%s, err:(%d)%s", szPath, errno, strerror(errno));
        unlink(szTmp);
        return -1;
    }
    return 0;
}
