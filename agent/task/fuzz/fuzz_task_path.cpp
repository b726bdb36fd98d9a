// Any text as a file name from the server: a name is accepted only with a
// canonical path strictly below the directory, free of "." and ".."
// components, and the check never crashes. The directory holds a file, a
// subdirectory and links that lead in and out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/task/task_path.h"

namespace {

const char* const kEntries[] = {"sub/up", "in", "out", "file", "sub"};

// Removes the directory when the process ends.
struct tDirCleaner {
    std::string sDir;
    ~tDirCleaner() {
        for (const char* psz : kEntries) remove((sDir + "/" + psz).c_str());
        rmdir(sDir.c_str());
    }
};

// A directory made once per process (the fuzzer's temporary directory).
std::string MakeDir() {
    char szTemplate[] = "/tmp/fuzz_task_path.XXXXXX";
    const char* pszDir = mkdtemp(szTemplate);
    if (pszDir == nullptr)
        std::abort();
    const std::string sDir = pszDir;
    mkdir((sDir + "/sub").c_str(), 0700);
    close(creat((sDir + "/file").c_str(), 0600));
    symlink("/etc", (sDir + "/out").c_str());
    symlink("sub", (sDir + "/in").c_str());
    symlink("..", (sDir + "/sub/up").c_str());
    static tDirCleaner s_stCleaner{sDir};
    return sDir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string s_sDir = MakeDir();
    static const std::string s_sReal = [] {
        char sz[PATH_MAX];
        return std::string(realpath(s_sDir.c_str(), sz) != nullptr ? sz : "");
    }();
    if (size > 1024)
        return 0;
    const std::string sName(reinterpret_cast<const char*>(data), size);
    std::string sPath;
    if (!TaskPathInside(s_sDir.c_str(), sName.c_str(), &sPath))
        return 0;
    if (sPath.size() <= s_sReal.size() + 1 || sPath.compare(0, s_sReal.size(), s_sReal) != 0 ||
        sPath[s_sReal.size()] != '/' || sPath.find("/../") != std::string::npos ||
        sPath.find("/./") != std::string::npos)
        std::abort();
    return 0;
}
