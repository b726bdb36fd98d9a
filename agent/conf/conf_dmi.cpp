// The DMI identity (product name, UUID and serial) and the custom identity
// file that can point it at other files.
#include <cerrno>
#include <cstring>
#include <sstream>

#include "agent/agent_clock.h"
#include "agent_framework/appframe/agent_log.h"
#include "conf_mgr.h"
#include "agent/file_util.h"

namespace {

// Identity files larger than this are not read whole by PlainReadIdFile.
constexpr size_t MAX_ID_FILE_SIZE = 64 * 1024;
// Lines of the custom identity file longer than this are reported by the reader as too long and
// skipped.
constexpr size_t CUSTOM_ID_LINE_LEN = 1023;

// Strips CR, LF, tab and space from both ends, so "  x\r\n" becomes "x" and an all-blank string
// becomes empty.
void Trim(std::string& s) {
    static const char kBlanks[] = "\r\n\t ";
    const size_t ulEnd = s.find_last_not_of(kBlanks);
    if (ulEnd == std::string::npos) {
        s.clear();
        return;
    }
    s.erase(ulEnd + 1);
    s.erase(0, s.find_first_not_of(kBlanks));
}

// snprintf cuts the text to DMI_TEXT_LEN - 1 characters and always ends it with a NUL.
void CopyText(char (&szField)[DMI_TEXT_LEN], const std::string& s) {
    snprintf(szField, sizeof(szField), "%s", s.c_str());
}

}  // namespace

bool PlainReadIdFile(const char* pszPath, std::string& sOut) {
    return ReadWholeFile(pszPath, sOut, MAX_ID_FILE_SIZE);
}

// Every read goes through the hook, so the reader can be swapped without touching the parsing
// below.
bool CConfMgr::ReadFileContent(const char* pszPath, std::string& sOut) {
    return m_stHooks.pfnReadFile(pszPath, sOut);
}

// Each key found replaces the matching path passed in, and a later line wins over an earlier one.
// A missing file leaves all three paths as they were.
void CConfMgr::ReadCustomIdFile(std::string& sName, std::string& sUuid, std::string& sSerial) {
    CFileHandle stFile(fopen(m_stIdPaths.sCustomIdFile.c_str(), "r"));
    if (!stFile)
        return;
    CLineReader stReader(stFile.get(), CUSTOM_ID_LINE_LEN);
    const char* pszLine = nullptr;
    while ((pszLine = stReader.Next()) != nullptr) {
        // A line that was cut short or holds a NUL byte is dropped whole, so no partial path is
        // ever taken from it.
        if (stReader.TooLong() || stReader.HasNul())
            continue;
        std::string sLine = pszLine;
        Trim(sLine);
        if (sLine.empty())
            continue;
        std::istringstream stIn(sLine);
        std::string sKey;
        std::string sValue;
        // Only the first two words count: anything after the value is ignored, and a line with
        // just a key leaves sValue empty.
        stIn >> sKey >> sValue;
        AGENT_LOG(DBG, "get line %s, key=%s, value=%s", sLine.c_str(), sKey.c_str(),
                  sValue.c_str());
        if (sValue.empty())
            continue;
        // Unknown keys fall through every branch and change nothing.
        if (sKey == "product_file") {
            sName = sValue;
            AGENT_LOG(INFO, "product file is setup to %s", sValue.c_str());
        } else if (sKey == "uuid_file") {
            sUuid = sValue;
            AGENT_LOG(INFO, "uuid file is setup to %s", sValue.c_str());
        } else if (sKey == "serial_file") {
            sSerial = sValue;
            AGENT_LOG(INFO, "serial file is setup to %s", sValue.c_str());
        }
    }
}

std::string CConfMgr::ReadDmiFile(const std::string& sPath) {
    std::string sText;
    if (!ReadFileContent(sPath.c_str(), sText)) {
        AGENT_LOG(ERR, "fail to open file %s, errno:%d", sPath.c_str(), errno);
        // Clearing the text on failure keeps partial content out, so a failed read gives an empty
        // field.
        sText.clear();
    }
    Trim(sText);
    return sText;
}

const tDmiInfo& CConfMgr::RefreshDmiInfo() {
    // The difference is signed, so a clock that jumps back by DMI_READ_INTERVAL or more also
    // forces a reread instead of freezing the cache.
    const int64_t llSince = static_cast<int64_t>(g_ulSysTime) - m_ulDmiReadTime;
    if (m_bDmiRead && llSince < DMI_READ_INTERVAL &&
        llSince > -static_cast<int64_t>(DMI_READ_INTERVAL)) {
        return m_stMachineId.stDmi;
    }
    m_bDmiRead = true;
    // The time is stored before the files are read, so a read that fails is not retried until the
    // interval has passed.
    m_ulDmiReadTime = g_ulSysTime;

    std::string sNameFile = m_stIdPaths.sProductNameFile;
    std::string sUuidFile = m_stIdPaths.sProductUuidFile;
    std::string sSerialFile = m_stIdPaths.sProductSerialFile;
    // The custom file can point each of the three reads at another path before any DMI file is
    // opened.
    ReadCustomIdFile(sNameFile, sUuidFile, sSerialFile);

    const std::string sName = ReadDmiFile(sNameFile);
    const std::string sUuid = ReadDmiFile(sUuidFile);
    std::string sSerial = ReadDmiFile(sSerialFile);
    // When the serial is empty, the system-id file gives the serial instead.
    if (sSerial.empty()) {
        sSerial = ReadDmiFile(m_stIdPaths.sSystemIdFile);
        AGENT_LOG(INFO,
                  "fail to read data from product_serial, and try to get from system-id, get "
                  "productSn=%s, errno=%d",
                  sSerial.c_str(), errno);
    }
    AGENT_LOG(INFO, "read %s, product=%s", sNameFile.c_str(), sName.c_str());
    AGENT_LOG(INFO, "read %s, uuid=%s", sUuidFile.c_str(), sUuid.c_str());
    AGENT_LOG(INFO, "read %s, serial=%s", sSerialFile.c_str(), sSerial.c_str());

    tDmiInfo& stDmi = m_stMachineId.stDmi;
    CopyText(stDmi.szProductName, sName);
    CopyText(stDmi.szProductUuid, sUuid);
    CopyText(stDmi.szProductSn, sSerial);
    AGENT_LOG(DBG, "get dmi info, uuid:%s, product sn:%s, product name:%s", stDmi.szProductUuid,
              stDmi.szProductSn, stDmi.szProductName);
    return stDmi;
}
