/*
 * Points the process-wide logger at a file in the capture's own temporary directory and reads that
 * file back. Clear records the file's current length, and Text drops that many leading bytes, so
 * later reads show only newer lines. One suite-wide capture lives in a file-level pointer that the
 * free functions below use.
 */
#include "sa_test/log_capture.h"

#include <memory>

#include "agent_framework/appframe/log.h"
#include "agent_framework/appframe/log_config.h"
#include "sa_test/files.h"

namespace satest {

LogCapture::LogCapture() {
    SEC::CLog& stLog = SEC::CLog::Instance();
    stLog.Reset();
    stLog.SetLevel(LOG_LVL_TRACE);
    SEC::CFileLogConfig stCfg;
    stCfg.SetClusterType(SEC::LOG_CLUSTER_ONE);
    stCfg.SetFilePath(m_stDir.File("cap"));
    stLog.SetFileLogConfig(SEC::LOG_LVL_ALL, stCfg);
}

LogCapture::~LogCapture() {
    SEC::CLog::Instance().Reset();
}

std::string LogCapture::Text() const {
    return ReadAll(m_stDir.File("cap.log")).substr(m_ulSkip);
}

size_t LogCapture::Count(const std::string& sPart) const {
    const std::string sText = Text();
    size_t ulCnt = 0;
    // Searching again from ulPos + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t ulPos = sText.find(sPart); ulPos != std::string::npos;
         ulPos = sText.find(sPart, ulPos + 1)) {
        ++ulCnt;
    }
    return ulCnt;
}

void LogCapture::Clear() {
    m_ulSkip = ReadAll(m_stDir.File("cap.log")).size();
}

namespace {
std::unique_ptr<LogCapture> s_pSuiteLog;
}  // namespace

void StartSuiteLog() {
    s_pSuiteLog = std::make_unique<LogCapture>();
}

void StopSuiteLog() {
    s_pSuiteLog.reset();
}

void MarkLog() {
    // Needs StartSuiteLog to have run first.
    s_pSuiteLog->Clear();
}

bool LogHas(const std::string& sText) {
    return s_pSuiteLog->Has(sText);
}

int LogCount(const std::string& sText) {
    return static_cast<int>(s_pSuiteLog->Count(sText));
}

}  // namespace satest
