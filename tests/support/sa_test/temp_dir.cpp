/*
 * Creates a unique directory with mkdtemp and removes its whole tree in the destructor; List reads
 * the top level only.
 */
#include "sa_test/temp_dir.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace satest {

TempDir::TempDir(const char* pszPrefix) {
    const char* pszBase = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp: prefix sa_log_cap gives /tmp/sa_log_cap.XXXXXX
    // with the X's replaced.
    std::string sTmpl = std::string(pszBase != nullptr && *pszBase != '\0' ? pszBase : "/tmp") +
                        "/" + pszPrefix + ".XXXXXX";
    if (mkdtemp(sTmpl.data()) != nullptr)
        m_sPath = sTmpl;
}

TempDir::~TempDir() {
    if (m_sPath.empty())
        return;
    // FTW_DEPTH visits children before their directory, so each directory is empty when removed,
    // and FTW_PHYS removes links without following them.
    nftw(
        m_sPath.c_str(),
        [](const char* pszPath, const struct stat*, int, struct FTW*) {
            chmod(pszPath, 0700);  // a test may have made something unreadable
            return remove(pszPath);
        },
        16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> TempDir::List() const {
    std::vector<std::string> vNames;
    DIR* pDir = m_sPath.empty() ? nullptr : opendir(m_sPath.c_str());
    if (pDir == nullptr)
        return vNames;
    while (const struct dirent* pEntry = readdir(pDir)) {
        std::string sName = pEntry->d_name;
        if (sName != "." && sName != "..")
            vNames.push_back(sName);
    }
    closedir(pDir);
    std::sort(vNames.begin(), vNames.end());
    return vNames;
}

}  // namespace satest
