// Runs a shell command line and collects its standard output: for tests of
// command-line programs and scripts. The caller bounds the command's time
// (with timeout(1) or the program's own limits).
#pragma once

#include <string>

namespace satest {

// The command's exit status (-1 when it did not exit normally or could not
// start); its standard output goes to *psOut when given.
int RunCmd(const std::string& sCmd, std::string* psOut = nullptr);

}  // namespace satest
