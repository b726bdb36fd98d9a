/*
 * Gates an executable on an MD5 match before the agent runs it.
 */
#include "file_digest.h"

#include <cstring>

#include "agent/checked_exe.h"

bool IsFileOk(const char* pszPath, const char* pszMd5) {
    CCheckedExe oExe;
    return pszPath != nullptr && pszMd5 != nullptr && strlen(pszMd5) == 32 && oExe.Open(pszPath) &&
           oExe.DigestIs(pszMd5);
}
