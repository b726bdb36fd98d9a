// The restart of the agent by a task (restart -p 1000, upgrade_bin -p 1000):
// the process state turns to PROC_STU_EXITING, the loop then exits in order
// and runs the executable at pszExe again once its digest is pszMd5.
#pragma once

void RestartAgentBy(const char* pszExe, const char* pszMd5);
