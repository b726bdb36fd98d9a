// A base directory laid out for one agent process: the override address file
// naming its connection server (port 9988), control groups turned off and,
// optionally, a local configuration that only sets the log level. The agent's
// log is read whole.
#pragma once

#include <sys/stat.h>

#include <string>

#include "sa_test/files.h"
#include "sa_test/temp_dir.h"

namespace satest {

// An agent started by a test leaves the machine's control groups alone (it
// would otherwise put itself and its plugins in groups at the hierarchy's
// root); the tests of the groups write their own settings. sConfDir: the
// base directory's "zuzazevu".
inline void KeepCgroupsAlone(const std::string& sConfDir) {
    WriteAll(sConfDir + "/cgroup_ctl_setting.cfg", "switch=0\n");
}

inline void LayOutBase(const TempDir& stDir, const std::string& sServerIp, bool bConf = true) {
    mkdir(stDir.File("zuzazevu").c_str(), 0700);
    KeepCgroupsAlone(stDir.File("zuzazevu"));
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
