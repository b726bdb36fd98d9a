// The two log set-ups of the application shell (CSvrApp::InitLog).
// Both configure SEC::CLog and open the socket framework's own log at
// path + "_srvframework".
#pragma once

#include <cstdint>

struct tagLogFile;
typedef struct tagLogFile LogFile;  // socket_framework/srvfw_log.h

namespace SEC {

class CConfig;

// The agent's form: file output only, one file, microsecond time stamps,
// flush on every line, the given size limit and file count (subject to the
// CFileLogConfig setter rules), all six levels, threshold uiLevel. Logs
// "log mnt attr=0:0:0" (INFO). A null pstFwLog skips the framework log.
// False only for a null or empty path; a file that cannot be opened leaves the
// lines going to standard error.
bool InitAppLog(uint32_t uiLevel, int iMaxFileSize, int iMaxFileCount, const char* pszPath,
                LogFile* pstFwLog);

// The same from the "LOG" block of a shell configuration file: keys path,
// max_file_size, max_file_count, level (names contained add their values; the
// default 8 stays when the key is absent), mode ("NET", "FILE"),
// cluster_type ("DAY", "HOUR"), time_format ("MSEC"), server_ip, server_port,
// mnt_assert_attr, mnt_warn_attr, mnt_err_attr, force_flush_file,
// forbid_srvfw_log. False when file output is wanted and cannot be set up.
bool InitAppLogFromConfig(CConfig& stConf, LogFile* pstFwLog);

}  // namespace SEC
