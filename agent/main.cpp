// Process entry of brisca-agent: options, then the global application object.
#include <unistd.h>

#include <cstdio>

#include "agent_base.h"
#include "agent_reexec.h"
#include "agent_options.h"
#include "agent/conf/conf_mgr.h"
#include "module_wiring.h"

bool g_bPlaceholderId = false;
char g_szConfigFile[256] = {};

namespace {

// The application object: built before main, alive until the process ends.
CAgentBase g_oAgent;

constexpr const char* USAGE =
    "----------------------------------------------\n"
    "Version:(%s)1.0; Compile@Apr 28 2025 07:51:40;\n"
    "----------------------------------------------\n"
    "Usage:\n"
    "agent_base -h | -f config_file | -n | -v\n"
    "    h) help and version\n"
    "    f) load config file and run\n"
    "    n) do not use DaemonInit\n";

}  // namespace

int main(int argc, char** argv) {
    bool bDaemon = true;
    int iOpt;

    while ((iOpt = getopt(argc, argv, "vhntf:")) != -1) {
        switch (iOpt) {
            case 'v':
                printf("brisca-agent, ver: %u\n", CAgentBase::AGENT_VERSION);
                return 0;
            case 'h':
                printf(USAGE, "standard");
                break;
            case 'n':
                bDaemon = false;
                break;
            case 't':
                g_bPlaceholderId = true;
                g_ConfMgr.SetTestMode(true);
                break;
            case 'f':
                snprintf(g_szConfigFile, sizeof(g_szConfigFile), "%s", optarg);
                break;
            default:  // unknown letters are ignored
                break;
        }
    }
    // The daemon leaves through exit(0) in the loop; Run returns only when
    // start-up fails.
    SaveAgentArgv(argc, argv);
    InstallAgentModules();
    CSvrApp* pApp = CSvrApp::GetInstance();
    bool bOk = pApp != nullptr && pApp->Run(nullptr, bDaemon, false);
    fputs(bOk ? "server run succ!" : "server run failed!", stdout);
    fputs("process exit\r", stdout);
    return 0;
}
