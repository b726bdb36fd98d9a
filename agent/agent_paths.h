// Where the fixed installation paths land for a daemon started from some base
// directory. The installed daemon (base directory = SA_INSTALL_BASE_DIR) uses
// them as they are. A daemon run from another base directory (a test, a
// second installation) finds the same files below its own base directory and
// never touches the installed tree: paths outside the installed base
// directory (its parent, the installation root) do not exist for it.
#pragma once

#include <string>

#include "sa_paths.h"

// pszInstallPath rebased onto pszBaseDir, or "" when the path has no place
// below that base directory.
std::string RebaseInstallPath(const char* pszInstallPath, const char* pszBaseDir);
