/* The fixed absolute paths of the installed system, in one place.
 * A test build may point any of them elsewhere with -D at compile time. */
#ifndef SA_PATHS_H
#define SA_PATHS_H

/* Installed base directory of the daemon. At run time the daemon takes its
 * base directory from its own executable; this is the packaged location. */
#ifndef SA_INSTALL_BASE_DIR
#define SA_INSTALL_BASE_DIR "/usr/local/sa/agent"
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
