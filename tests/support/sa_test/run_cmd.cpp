/*
 * popen runs the line through the shell; fread collects the output until end of file, then pclose
 * waits and yields the exit status.
 */
#include "run_cmd.h"

#include <stdio.h>
#include <sys/wait.h>

namespace satest {

int RunCmd(const std::string& sCmd, std::string* psOut) {
    FILE* pPipe = popen(sCmd.c_str(), "r");
    if (pPipe == nullptr)
        return -1;
    std::string sOut;
    char acBuf[4096];
    for (size_t ul; (ul = fread(acBuf, 1, sizeof(acBuf), pPipe)) > 0;) sOut.append(acBuf, ul);
    const int iStatus = pclose(pPipe);
    if (psOut != nullptr)
        *psOut = sOut;
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

}  // namespace satest
