// The files and directories of an installation, relative to the agent's base
// directory: declared once here; the configuration (tConfPaths and the
// settings' defaults), the route and the start-up code build their paths
// from these. Absolute system paths live in sys_paths.h and sa_paths.h.
#pragma once

// Directories below the base directory, with their leading slash.
#define SA_DIR_LOG "/log"
#define SA_DIR_PLUGINS "/plugins"
#define SA_DIR_PLUGINS_TMP SA_DIR_PLUGINS "/tmp"
#define SA_DIR_CONF "/zuzazevu"

// Names in SA_DIR_CONF: the configuration files and the plugin sockets.
#define SA_FILE_CNF "brisca-agent-v5.cnf"
#define SA_FILE_TMP_CNF "brisca-agent-v5.tmp"
#define SA_FILE_SAMPLE "brisca-agent.sample"
#define SA_FILE_OLD_USOCKET "brisca-agent.unix"
#define SA_FILE_USOCKET_PLUGIN "brisca-agent-v5.unix"
#define SA_FILE_USOCKET_NOT_PLUGIN "brisca-agent-v5-notpl.unix"
#define SA_FILE_CUSTOM_ID "custom_id_file.cnf"
// The data packages still cached at an orderly exit, read back at the next
// start.
#define SA_FILE_DATA_CACHE "brisca-agent-v5.cache"

// Names in SA_DIR_CONF: the magic file that hides the key of the protected
// files, and the root-only settings that say how (file_key_conf.h).
#define SA_FILE_MAGIC "tulip_magic_file.mgc"
#define SA_FILE_KEY_CONF "file_key.cfg"

// Names in SA_DIR_CONF: the connection sets.
#define SA_FILE_CONN_SET "conn_set.cnf"
#define SA_FILE_PRIORITY_CONN_SET "priority_conn_set.cnf"
#define SA_FILE_PRIORITY_OUT_CONN_SET "priority_out_conn_set.cnf"
#define SA_FILE_FIX_CONN_SET "fix_conn_set.cnf"
#define SA_FILE_REQUEST_CONN_SET "request_conn_set.cnf"

// The log file's name in SA_DIR_LOG, without the ".log" the logger appends.
#define SA_FILE_LOG "brisca-agent-v5"
// The status file in SA_DIR_LOG that the operator's status command reads.
#define SA_FILE_STATUS "brisca-agent-status.json"
