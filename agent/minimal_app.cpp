#include "minimal_app.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "agent_files.h"
#include "agent_log.h"

namespace {

// Log defaults of the agent configuration.
constexpr uint32_t LOG_LEVEL = LOG_LVL_WARN;
constexpr int LOG_MAX_FILE_SIZE = 5242880;
constexpr int LOG_MAX_FILE_CNT = 3;

CMinimalApp g_oApp;

}  // namespace

std::string CMinimalApp::ExeDir() {
    char szPath[PATH_MAX];
    // readlink writes no terminator, so one byte is kept back and the returned length bounds the
    // string.
    ssize_t lLen = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);

    if (lLen <= 0)
        return "";
    std::string sPath(szPath, static_cast<size_t>(lLen));
    size_t ulSlash = sPath.rfind('/');
    return ulSlash == std::string::npos ? "" : sPath.substr(0, ulSlash);
}

bool CMinimalApp::InitServer() {
    std::string sBase = ExeDir();

    if (sBase.empty()) {
        printf("brisca-agent get bin dir failed, exit\n");
        return false;
    }
    std::string sLogDir = sBase + SA_DIR_LOG;
    if (mkdir(sLogDir.c_str(), 0755) != 0 && errno != EEXIST) {
        printf("mkdir %s failed\n", sLogDir.c_str());
        return false;
    }
    return InitLog(LOG_LEVEL, LOG_MAX_FILE_SIZE, LOG_MAX_FILE_CNT,
                   (sLogDir + "/" SA_FILE_LOG).c_str());
}
