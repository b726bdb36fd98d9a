/*
 * Opens the configured temporary directory as a read-only directory descriptor.
 */
#include <fcntl.h>
#include <unistd.h>

#include "agent/conf/conf_mgr.h"
#include "agent_framework/appframe/agent_log.h"
#include "file_actions.h"

int OpenTmpDir() {
    return open(g_ConfMgr.Paths().szTmpDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
