// Test helpers shared by the status and configuration tests: a temporary
// directory removed with its contents, and a capture of the log lines.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "log.h"
#include "log_config.h"

namespace satest {

inline std::string ReadAll(const std::string& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteAll(const std::string& sPath, const std::string& sText) {
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sText;
}

inline bool Exists(const std::string& sPath) {
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0;
}

// A fresh directory under /tmp; removed with everything below it.
class TempDir {
public:
    TempDir() {
        char szTmpl[] = "/tmp/sa_status_test.XXXXXX";
        const char* p = mkdtemp(szTmpl);
        m_sPath = p != nullptr ? p : "";
    }
    ~TempDir() {
        if (m_sPath.empty())
            return;
        nftw(
            m_sPath.c_str(),
            [](const char* pszPath, const struct stat*, int, struct FTW*) {
                chmod(pszPath, 0700);  // a test may have made something unreadable
                return remove(pszPath);
            },
            16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_sPath; }
    std::string File(const std::string& sName) const { return m_sPath + "/" + sName; }

private:
    std::string m_sPath;
};

// Sends every log line (all levels) to a file in its own directory.
class LogCapture {
public:
    LogCapture() {
        SEC::CLog& stLog = SEC::CLog::Instance();
        stLog.Reset();
        stLog.SetLevel(LOG_LVL_TRACE);
        SEC::CFileLogConfig stCfg;
        stCfg.SetClusterType(SEC::LOG_CLUSTER_ONE);
        stCfg.SetFilePath(m_stDir.File("cap"));
        stLog.SetFileLogConfig(SEC::LOG_LVL_ALL, stCfg);
    }
    ~LogCapture() { SEC::CLog::Instance().Reset(); }

    // Lines logged since construction or the last Clear().
    std::string Text() const { return ReadAll(m_stDir.File("cap.log")).substr(m_ulSkip); }
    bool Has(const std::string& sPart) const { return Text().find(sPart) != std::string::npos; }
    size_t Count(const std::string& sPart) const {
        const std::string sText = Text();
        size_t ulCnt = 0;
        for (size_t ulPos = sText.find(sPart); ulPos != std::string::npos;
             ulPos = sText.find(sPart, ulPos + 1)) {
            ++ulCnt;
        }
        return ulCnt;
    }
    void Clear() { m_ulSkip = ReadAll(m_stDir.File("cap.log")).size(); }

private:
    TempDir m_stDir;
    size_t m_ulSkip = 0;
};

}  // namespace satest
