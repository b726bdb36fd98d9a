// A base directory laid out for one agent process: the override address file
// naming its connection server (port 9988) and, optionally, a local
// configuration that only sets the log level. The agent's log is read whole.
#pragma once

#include <sys/stat.h>

#include <string>

#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace satest {

inline void LayOutBase(const TempDir& stDir, const std::string& sServerIp, bool bConf = true) {
    mkdir(stDir.File("zuzazevu").c_str(), 0700);
    WriteAll(stDir.File("zuzazevu/test_fix_conn_set.cnf"), sServerIp + "\n");
    if (bConf)
        WriteAll(stDir.File("zuzazevu/brisca-agent-v5.cnf"), "ulLogLevel\t\t1\n");
}

// A remote configuration for the test server naming plugin 1001 with its
// digest (32 hexadecimal digits), as the agent checks it before a start.
inline std::string PluginRemoteConf(const std::string& sMd5, unsigned uHbInterval) {
    return "{\"global_cnf_ver\": 1, \"hb_interval\": " + std::to_string(uHbInterval) +
           ", \"idc_id\": 1, \"conn_set_id\": 1, \"mana_zone_id\": 1, \"schedule\": [], "
           "\"plugins\": [{\"id\": 1001, \"version\": 1, \"md5\": \"" +
           sMd5 + "\", \"cpu_limit\": 50, \"mem_limit\": 200}]}";
}

inline std::string AgentLog(const TempDir& stDir) {
    return ReadAll(stDir.File("log/brisca-agent-v5.log"));
}

}  // namespace satest
