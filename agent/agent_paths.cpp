/*
 * Maps a path under the fixed install base onto another base directory. It returns the path
 * unchanged for the installed daemon, swaps the prefix for the base or anything below it, and
 * otherwise returns empty.
 */
#include "agent_paths.h"

#include <cstring>

std::string RebaseInstallPath(const char* pszInstallPath, const char* pszBaseDir) {
    static const size_t kBaseLen = strlen(SA_INSTALL_BASE_DIR);

    if (strcmp(pszBaseDir, SA_INSTALL_BASE_DIR) == 0)
        return pszInstallPath;
    if (strncmp(pszInstallPath, SA_INSTALL_BASE_DIR, kBaseLen) != 0)
        return "";
    const char* pszRest = pszInstallPath + kBaseLen;
    if (*pszRest != '\0' && *pszRest != '/')
        return "";  // "/usr/local/sa/agentX" is not below the base directory
    return std::string(pszBaseDir) + pszRest;
}
