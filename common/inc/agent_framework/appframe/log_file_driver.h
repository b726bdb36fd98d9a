// Log output to a rotating file whose name may follow the day or the hour.
#pragma once

#include <string>

#include "log_config.h"
#include "log_driver.h"
#include "log_rot_file.h"

namespace SEC {

class CLogFileDriver : public CLogDriver {
public:
    // Closes an open file, takes the configuration and opens the file it
    // names. False for an empty path or a file that cannot be opened ("InitLogFile
    // failed! filepath=%s" on standard output).
    bool SetConfig(const CFileLogConfig& stConfig);
    // The file name for the current clock reading, without ".log".
    std::string GetLogFileName(const CFileLogConfig& stConfig) const;
    bool InitLogFile(const std::string& sPath);

    bool Write(const char* pszMsg, const char* pszPrefix, const char* pszSuffix) override;
    // True when a file is open; a configured driver whose file was closed by a
    // failure tries to reopen it here, so the file is retried on every write.
    bool IsReady() override;

    const CFileLogConfig& GetConfig() const { return m_stConfig; }
    const CLogRotFile& GetFile() const { return m_stFile; }

private:
    std::string NameAt(const CFileLogConfig& stConfig, time_t tNow) const;

    CFileLogConfig m_stConfig;
    CLogRotFile m_stFile;
    bool m_bConfigured = false;
};

}  // namespace SEC
