#include "task_path.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

bool HasDotDot(const char* pszName) {
    for (const char* p = pszName; *p != '\0';) {
        const char* pszEnd = strchr(p, '/');
        const size_t ulLen = pszEnd != nullptr ? static_cast<size_t>(pszEnd - p) : strlen(p);
        if (ulLen == 2 && p[0] == '.' && p[1] == '.')
            return true;
        if (pszEnd == nullptr)
            break;
        p = pszEnd + 1;
    }
    return false;
}

// The canonical form of a path whose tail may not exist yet: the longest
// existing prefix resolved, the rest (free of "..") appended without its
// empty and "." components.
bool CanonicalOfMaybeMissing(const std::string& sPath, std::string* psOut) {
    char szReal[PATH_MAX];
    std::string sHead = sPath;
    std::string sTail;
    while (realpath(sHead.c_str(), szReal) == nullptr) {
        const size_t ulSlash = sHead.find_last_of('/');
        if (ulSlash == std::string::npos || ulSlash == 0)
            return false;
        const std::string sPart = sHead.substr(ulSlash + 1);
        if (!sPart.empty() && sPart != ".")
            sTail = "/" + sPart + sTail;
        sHead.resize(ulSlash);
    }
    *psOut = std::string(szReal) + sTail;
    return true;
}

}  // namespace

bool TaskPathInside(const char* pszDir, const char* pszName, std::string* psPath) {
    if (pszDir == nullptr || pszName == nullptr || pszName[0] == '\0' || pszName[0] == '/' ||
        HasDotDot(pszName))
        return false;
    char szDir[PATH_MAX];
    if (realpath(pszDir, szDir) == nullptr)
        return false;
    std::string sCanon;
    if (!CanonicalOfMaybeMissing(std::string(szDir) + "/" + pszName, &sCanon))
        return false;
    const size_t ulDirLen = strlen(szDir);
    // Strictly below: the directory itself ("." or "x/..") is no file name.
    if (sCanon.size() <= ulDirLen + 1 || sCanon.compare(0, ulDirLen, szDir) != 0 ||
        sCanon[ulDirLen] != '/')
        return false;
    *psPath = sCanon;
    return true;
}
