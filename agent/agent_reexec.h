// The agent's own restart: a task that upgrades or restarts the agent names
// the executable and its digest; the orderly exit then replaces the process
// with that executable (same pid, same arguments), run from the descriptor
// whose digest was checked. Without a request, or when the check fails (the
// file changed since the task), the process simply exits and the watchdog
// starts the agent again.
#pragma once

// Kept from main: the arguments the new image gets.
void SaveAgentArgv(int iArgc, char** ppszArgv);
// Remembers the executable and its 32 hex digit digest.
void RequestAgentReExec(const char* pszExe, const char* pszMd5);
bool AgentReExecRequested();
// At the end of the exit: returns only when nothing was requested or the
// executable cannot be run (logged).
void ReExecAgentIfRequested();
