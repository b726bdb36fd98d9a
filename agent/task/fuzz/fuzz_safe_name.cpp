// Any bytes as a file name from a peer (a task's file option, a zip entry, a
// file server's request): what the check accepts never starts with "/", has
// no empty, "." or ".." component, and opens nothing outside a scratch root
// (the open beneath it refuses or stays inside).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/task/safe_path.h"

namespace {

bool Sound(const std::string& s) {
    if (s.empty() || s[0] == '/' || s.back() == '/')
        return false;
    size_t ulStart = 0;
    for (;;) {
        const size_t ulEnd = s.find('/', ulStart);
        const std::string sPart = s.substr(ulStart, ulEnd - ulStart);
        if (sPart.empty() || sPart == "." || sPart == "..")
            return false;
        if (ulEnd == std::string::npos)
            return true;
        ulStart = ulEnd + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string sName(reinterpret_cast<const char*>(data),
                            strnlen(reinterpret_cast<const char*>(data), size));
    const bool bSafe = IsSafeRelName(sName.c_str());
    if (bSafe && (!Sound(sName) || sName.size() >= SAFE_NAME_MAX))
        std::abort();
    static const int s_iRoot = open("/proc/self/fdinfo", O_RDONLY | O_DIRECTORY);
    const int iFd = OpenBeneath(s_iRoot, sName.c_str(), O_RDONLY);
    if (iFd >= 0) {
        if (!bSafe)
            std::abort();
        close(iFd);
    }
    return 0;
}
