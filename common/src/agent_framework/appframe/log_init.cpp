/*
 * Sets up the process logger either from explicit arguments (InitAppLog) or from the LOG block of
 * a loaded configuration (InitAppLogFromConfig). Either way it may also open the socket
 * framework's own log next to it. Both build a CFileLogConfig through its validating setters,
 * register it for all levels on CLog::Instance, and then set the output mode and level.
 */
#include "agent_framework/appframe/log_init.h"

#include <string>

#include "agent_framework/appframe/config.h"
#include "agent_framework/appframe/log.h"
#include "socket_framework/srvfw_log.h"

namespace SEC {

namespace {
void OpenFrameworkLog(LogFile* pstFwLog, const std::string& sPath, const CFileLogConfig& stFile) {
    if (pstFwLog == nullptr)
        return;
    // Example: a path of /var/log/agent gives the framework log the base
    // /var/log/agent_srvframework.
    std::string sBase = sPath + "_srvframework";
    SrvFwLogInit(pstFwLog, sBase.c_str(), 0, stFile.GetMaxFileCount(), stFile.GetMaxFileSize());
}

bool Contains(const std::string& sText, const char* pszWord) {
    return sText.find(pszWord) != std::string::npos;
}
}  // namespace

bool InitAppLog(uint32_t uiLevel, int iMaxFileSize, int iMaxFileCount, const char* pszPath,
                LogFile* pstFwLog) {
    if (pszPath == nullptr || pszPath[0] == '\0')
        return false;

    CFileLogConfig stFile;
    // One file with no date suffix, microsecond stamps and a flush after every line.
    stFile.SetClusterType(LOG_CLUSTER_ONE);
    stFile.SetTimeFormat(LOG_TIME_USEC);
    stFile.SetFilePath(pszPath);
    stFile.SetForceFlush(true);
    // Refused sizes or counts leave the config's previous values in place, with no error returned.
    stFile.SetMaxFileSize(iMaxFileSize);
    stFile.SetMaxFileCount(iMaxFileCount);

    CLog& stLog = CLog::Instance();
    // A file that cannot be opened yet is retried on every line; meanwhile
    // lines go to standard error.
    stLog.SetFileLogConfig(LOG_LVL_ALL, stFile);
    stLog.SetOutputMode(LOG_OUTPUT_FILE);
    stLog.SetLevel(uiLevel);
    // No monitoring attributes are set on this path, hence the zeros.
    AGENT_LOG(INFO, "log mnt attr=%d:%d:%d", 0, 0, 0);

    // The framework log gets the size and count the setters accepted.
    OpenFrameworkLog(pstFwLog, pszPath, stFile);
    return true;
}

bool InitAppLogFromConfig(CConfig& stConf, LogFile* pstFwLog) {
    static const char* const BLOCK = "LOG";
    if (!stConf.IsLoaded())
        return false;
    std::string sPath = stConf.GetVal(BLOCK, "path");

    CFileLogConfig stFile;
    // An empty path is refused here; in file mode SetFileLogConfig then fails, and the function
    // returns false.
    stFile.SetFilePath(sPath);
    bool bFound = false;
    int iVal = stConf.GetIntVal(BLOCK, "max_file_size", 0, &bFound);
    if (bFound)
        stFile.SetMaxFileSize(iVal);
    iVal = stConf.GetIntVal(BLOCK, "max_file_count", 0, &bFound);
    if (bFound)
        stFile.SetMaxFileCount(iVal);

    std::string sCluster = stConf.GetVal(BLOCK, "cluster_type");
    // Any value other than DAY or HOUR, including a missing key, means one file.
    stFile.SetClusterType(sCluster == "DAY"    ? LOG_CLUSTER_DAY
                          : sCluster == "HOUR" ? LOG_CLUSTER_HOUR
                                               : LOG_CLUSTER_ONE);
    // Only the value MSEC selects microsecond stamps, and the network config reuses the same
    // format.
    int32_t iTimeFormat =
        stConf.GetVal(BLOCK, "time_format") == "MSEC" ? LOG_TIME_USEC : LOG_TIME_SEC;
    stFile.SetTimeFormat(iTimeFormat);
    iVal = stConf.GetIntVal(BLOCK, "force_flush_file", 0, &bFound);
    // Flushing stays on when the key is absent; a present value other than 1 turns it off.
    stFile.SetForceFlush(!bFound || iVal == 1);

    CLog& stLog = CLog::Instance();
    std::string sLevel = stConf.GetValEx(BLOCK, "level", 0, &bFound);
    if (bFound) {
        uint32_t uiLevel = 0;
        // Level names match as substrings and their values are summed; for example "WARN,ERR"
        // gives LOG_LVL_WARN + LOG_LVL_ERR, and text without any name gives 0.
        for (const tLogLevelDef& st : g_astLogLevels)
            if (Contains(sLevel, st.pszName))
                uiLevel += st.uiValue;
        stLog.SetLevel(uiLevel);
    }

    std::string sMode = stConf.GetVal(BLOCK, "mode");
    bool bNet = Contains(sMode, "NET");
    // With neither word the mode is file only; with both words both outputs are on.
    bool bFile = Contains(sMode, "FILE") || !bNet;  // no mode: the default, file output

    bool bOk = true;
    if (bFile)
        bOk = stLog.SetFileLogConfig(LOG_LVL_ALL, stFile);

    if (bNet) {
        std::string sIp = stConf.GetVal(BLOCK, "server_ip");
        int iPort = stConf.GetIntVal(BLOCK, "server_port");
        CNetLogConfig stNet;
        stNet.SetTimeFormat(iTimeFormat);
        // A bad port or address drops network output but not file output, and it does not change
        // the return value.
        if (iPort <= 0 || iPort > 65535 || !stNet.SetServerAddr(sIp, (uint16_t)iPort)) {
            printf("[InitLog]invalid net config, ip=%s, port=%d\n", sIp.c_str(), iPort);
            bNet = false;
        } else if (!stLog.SetNetLogConfig(LOG_LVL_ALL, stNet)) {
            bNet = false;
        }
    }
    // Set after the network setup so that a failed network driver is left out; if both flags are
    // off, SetOutputMode ignores the 0 and keeps the previous mode.
    stLog.SetOutputMode((bFile ? LOG_OUTPUT_FILE : 0u) | (bNet ? LOG_OUTPUT_NET : 0u));

    int iAssertAttr = stConf.GetIntVal(BLOCK, "mnt_assert_attr");
    int iWarnAttr = stConf.GetIntVal(BLOCK, "mnt_warn_attr");
    int iErrAttr = stConf.GetIntVal(BLOCK, "mnt_err_attr");
    // Only positive ids are installed; other values leave the level's attribute as it was.
    if (iAssertAttr > 0)
        stLog.SetMntAttr(LOG_LVL_ASSERT, iAssertAttr);
    if (iWarnAttr > 0)
        stLog.SetMntAttr(LOG_LVL_WARN, iWarnAttr);
    if (iErrAttr > 0)
        stLog.SetMntAttr(LOG_LVL_ERR, iErrAttr);
    AGENT_LOG(INFO, "log mnt attr=%d:%d:%d", iAssertAttr, iWarnAttr, iErrAttr);

    // Opened only when not forbidden and a path was configured.
    if (stConf.GetIntVal(BLOCK, "forbid_srvfw_log") == 0 && !sPath.empty())
        OpenFrameworkLog(pstFwLog, sPath, stFile);
    // Reflects only the file configuration result.
    return bOk;
}

}  // namespace SEC
