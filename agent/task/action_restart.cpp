#include "action_restart.h"

#include "agent/agent_base.h"
#include "agent/agent_reexec.h"
#include "agent/conn/conn_deps.h"

void RestartAgentBy(const char* pszExe, const char* pszMd5) {
    AGENT_LOG(WARN, "agent ulProcStatus turn from %u to %u(%s)", g_StatusMgr.ulProcStatus,
              static_cast<unsigned>(PROC_STU_EXITING), "PROC_STU_EXITING");
    g_StatusMgr.ulProcStatus = PROC_STU_EXITING;
    // The next start sends this reason and rewrites the temporary file.
    g_ConfMgr.m_stTmpCnf.ulAgentLastQuitRsn = EXIT_RSN_TASK_RESTART;
    RequestAgentReExec(pszExe, pszMd5);
}
