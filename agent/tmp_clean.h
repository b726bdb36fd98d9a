// Removal of old files from the temporary directory. The walk never follows a
// symbolic link: entries are examined with lstat semantics relative to an
// open directory, a link is removed as a link, and a subdirectory is entered
// only through a descriptor opened without following links. Cost: one
// fstatat per entry, plus one /proc/<pid>/fd walk per old entry and process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Removes entries under pszDir older than ulMaxAgeSecs (by ulNow, seconds)
// that none of the processes in aulPids has open, examining at most iBudget
// entries. Returns the number removed.
uint32_t CleanOldFiles(const char* pszDir, uint32_t ulNow, uint32_t ulMaxAgeSecs,
                       const uint32_t* aulPids, size_t ulPidCnt, int iBudget);

// True when one of the processes holds a descriptor on the file (its device
// and inode), found by a walk of each process's /proc/<pid>/fd.
bool IsFileOpen(dev_t ulDev, ino_t ulIno, const uint32_t* aulPids, size_t ulPidCnt);
