#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "agent/conf/conf_mgr.h"
#include "agent_framework/appframe/agent_log.h"
#include "file_actions.h"

namespace {
constexpr size_t kMaxFileOpt = 127;
constexpr size_t kMd5Len = 32;
}  // namespace

bool CheckFileOpt(const char* pszFile) {
    if (strlen(pszFile) > kMaxFileOpt) {
        AGENT_LOG(ERR, "file len exteed: %s", pszFile);
        return false;
    }
    return true;
}

bool CheckMd5Opt(const char* pszMd5) {
    if (strlen(pszMd5) != kMd5Len) {
        AGENT_LOG(ERR, "md5 len not 32: %s", pszMd5);
        return false;
    }
    for (const char* p = pszMd5; *p != '\0'; ++p) {
        if (isxdigit(static_cast<unsigned char>(*p)) == 0) {
            AGENT_LOG(ERR, "unvalid md5: %s", pszMd5);
            return false;
        }
    }
    return true;
}

int OpenTmpDir() {
    return open(g_ConfMgr.Paths().szTmpDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
