/* The fixed absolute paths of the installed system, in one place.
 * A test build may point any of them elsewhere with -D at compile time. */
#ifndef SA_PATHS_H
#define SA_PATHS_H

/* Installed base directory of the daemon. At run time the daemon takes its
 * base directory from its own executable; this is the packaged location. */
#ifndef SA_INSTALL_BASE_DIR
#define SA_INSTALL_BASE_DIR "/usr/local/sa/agent"
#endif

/* Root of the installation; only the installed daemon ever touches it. */
#ifndef SA_INSTALL_ROOT_DIR
#define SA_INSTALL_ROOT_DIR "/usr/local/sa"
#endif

/* Protected connection configuration (local IP and MAC). */
#ifndef SA_CONN_SIG_FILE
#define SA_CONN_SIG_FILE SA_INSTALL_BASE_DIR "/zuzazevu/conn.sig"
#endif

/* Core binding of the daemon and its plugins. */
#ifndef SA_BIND_CORE_FILE
#define SA_BIND_CORE_FILE SA_INSTALL_BASE_DIR "/zuzazevu/bind_core.cfg"
#endif

/* Environment identification. */
#ifndef SA_SP_ENV_FILE
#define SA_SP_ENV_FILE SA_INSTALL_BASE_DIR "/zuzazevu/sp_env.sig"
#endif

/* Run mode (protected). */
#ifndef SA_RUN_MODE_FILE
#define SA_RUN_MODE_FILE SA_INSTALL_BASE_DIR "/zuzazevu/run_mode.sig"
#endif

/* Directories whose modes the daemon keeps (CheckDirMode). */
#ifndef SA_LOG_DIR
#define SA_LOG_DIR SA_INSTALL_BASE_DIR "/log"
#endif
#ifndef SA_CONF_DIR
#define SA_CONF_DIR SA_INSTALL_BASE_DIR "/zuzazevu"
#endif
#ifndef SA_PLUGINS_DIR
#define SA_PLUGINS_DIR SA_INSTALL_BASE_DIR "/plugins"
#endif

/* Exec report socket owned by the collector. */
#ifndef SA_EXEC_REPORT_SOCK
#define SA_EXEC_REPORT_SOCK SA_INSTALL_BASE_DIR "/log/agent_cmd.sock"
#endif

/* Marker file whose presence turns exec reporting on. */
#ifndef SA_EXEC_MARKER_FILE
#define SA_EXEC_MARKER_FILE SA_INSTALL_BASE_DIR "/log/execOn"
#endif

#endif
