/*
 * Holds one pending request to replace the agent with another executable and carries it out at
 * exit. SaveAgentArgv must store argv first. RequestAgentReExec records the path and the expected
 * MD5, truncated to 1023 and 32 characters. ReExecAgentIfRequested executes the file only when it
 * opens and its digest matches.
 */
#include "agent_reexec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "checked_exe.h"

namespace {

struct tReExec {
    bool bRequested;
    char szExe[1024];
    char szMd5[33];
};

tReExec g_stReExec;
char** g_ppszArgv = nullptr;

}  // namespace

void SaveAgentArgv(int, char** ppszArgv) {
    g_ppszArgv = ppszArgv;
}

void RequestAgentReExec(const char* pszExe, const char* pszMd5) {
    g_stReExec.bRequested = true;
    snprintf(g_stReExec.szExe, sizeof(g_stReExec.szExe), "%s", pszExe);
    snprintf(g_stReExec.szMd5, sizeof(g_stReExec.szMd5), "%s", pszMd5);
}

bool AgentReExecRequested() {
    return g_stReExec.bRequested;
}

void ReExecAgentIfRequested() {
    if (!g_stReExec.bRequested || g_ppszArgv == nullptr)
        return;
    CCheckedExe oExe;
    if (!oExe.Open(g_stReExec.szExe) || !oExe.DigestIs(g_stReExec.szMd5)) {
        AGENT_LOG(ERR, "agent restart refused: %s md5[%s] expected[%s]", g_stReExec.szExe,
                  oExe.Md5(), g_stReExec.szMd5);
        return;
    }
    AGENT_LOG(WARN, "agent restart: exec %s md5[%s]", g_stReExec.szExe, oExe.Md5());
    fflush(nullptr);
    oExe.ExecInChild(g_ppszArgv);
    // Reached only when ExecInChild returns, so errno reports that failure.
    AGENT_LOG(ERR, "agent restart: exec %s failed: %s", g_stReExec.szExe, strerror(errno));
}
