/* The exec report: one datagram per exec call, sent to the collector socket
 * while the marker file exists. Internal to libtulip_security. */
#ifndef EXEC_REPORT_H
#define EXEC_REPORT_H

#define EXEC_HIDDEN __attribute__((visibility("hidden")))

/* Reports the exec of `command` (argv[0] when command is NULL) with its
 * argument list `argv` (NULL counts as an empty list) while the marker file
 * exists. Returns 1 when a report was attempted, 0 when reporting is off, the
 * caller is one of the excluded shells or nothing names the command. Every
 * failure on the way is silent, and errno is left as it was: the real exec
 * function is called right after with the caller's errno. */
EXEC_HIDDEN int iSendCmdArgsToServer(char* const argv[], const char* command);

#endif
