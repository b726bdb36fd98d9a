// Where a file named by the server may be: below one directory of the agent
// (the temporary directory for downloaded files, the base directory for
// installed configuration files), never elsewhere.
#pragma once

#include <string>

// True when pszName is a relative name without any ".." component whose
// canonical path (links resolved as far as the path exists) stays strictly
// below the canonical pszDir. *psPath then holds that canonical path. Empty
// names, absolute names, "a/../b", a link that leads out and a directory
// that cannot be resolved are refused. Costs two realpath calls, more when
// the tail of the path does not exist yet.
bool TaskPathInside(const char* pszDir, const char* pszName, std::string* psPath);
