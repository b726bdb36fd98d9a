// brisca-ctl: the operator's view of an installed agent. Read-only: it opens
// no network socket and changes nothing.
//
//   brisca-ctl [-b BASE_DIR] status [--json]
//
// Exit codes: 0 running and normal, 1 running and not normal, 2 bad command
// line, 3 not running.
#include <cstdio>
#include <cstring>
#include <string>

#include "agent_framework/appframe/mnt_attr.h"
#include "ctl_status.h"
#include "sa_paths.h"

namespace {

// Prints the built-in defaults of the base directory and segment key; help goes to stdout, usage
// errors to stderr.
void Usage(FILE* pOut) {
    fprintf(pOut,
            "Usage: brisca-ctl [-b BASE_DIR] status [--json]\n"
            "  -b BASE_DIR    the agent's base directory (%s)\n"
            "  --shm-key KEY  monitor attribute segment key (%d)\n"
            "  status         whether the agent runs and how it is doing\n"
            "  --json         the report as one JSON object\n"
            "Exit codes: 0 running and normal, 1 running and not normal,\n"
            "            2 bad command line, 3 not running.\n",
            SA_INSTALL_BASE_DIR, static_cast<int>(SEC::MNT_ATTR_SHM_KEY));
}

}  // namespace

int main(int argc, char** argv) {
    // Positional fields: base directory, segment key, a 60 s staleness limit, and 5 log error
    // lines.
    ctl::tStatusOptions stOpt = {SA_INSTALL_BASE_DIR, SEC::MNT_ATTR_SHM_KEY, 60, 5};
    bool bJson = false;
    std::string sCmd;
    for (int i = 1; i < argc; ++i) {
        const std::string sArg = argv[i];
        if (sArg == "-h" || sArg == "--help") {
            Usage(stdout);
            return 0;
        }
        // A valid option with no value after it falls through to the usage error below.
        if ((sArg == "-b" || sArg == "--shm-key") && i + 1 < argc) {
            // strtol with base 0 accepts hex such as "0x5a7e0105", and text that is not a number
            // gives 0.
            const char* pszVal = argv[++i];
            if (sArg == "-b")
                stOpt.sBaseDir = pszVal;
            else
                stOpt.iShmKey = static_cast<key_t>(strtol(pszVal, nullptr, 0));
        } else if (sArg == "--json") {
            bJson = true;
        } else if (sCmd.empty() && sArg == "status") {
            sCmd = sArg;
        } else {
            Usage(stderr);
            return ctl::EXIT_USAGE;
        }
    }
    // Options without a command exit 2, like any bad argument.
    if (sCmd.empty()) {
        Usage(stderr);
        return ctl::EXIT_USAGE;
    }
    const ctl::Json j = ctl::GatherStatus(stOpt);
    if (bJson)
        printf("%s\n", j.dump(2).c_str());
    else
        fputs(ctl::StatusText(j).c_str(), stdout);
    // The exit code comes from the JSON, so it is the same with or without --json.
    return ctl::StatusExitCode(j);
}
