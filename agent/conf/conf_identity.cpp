// The container identity: a Docker id or a container name from the first
// process's control groups, and its MD5, the "visual id".
#include <cctype>
#include <cerrno>
#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "conf_mgr.h"
#include "agent/digest.h"
#include "agent/file_util.h"
#include "base/result_codes.h"

namespace {

// A Docker id is exactly this many hexadecimal digits; szIdText holds it with a NUL at index 64.
constexpr size_t DOCKER_ID_LEN = 64;
constexpr size_t CGROUP_LINE_LEN = 1023;  // read with a 1024-byte buffer

// Position of the first run of 64 hexadecimal digits, or null.
const char* FindDockerId(const char* pszLine, size_t ulLen) {
    size_t ulRun = 0;
    for (size_t i = 0; i < ulLen; ++i) {
        // Any non-hex byte resets the count, so only an unbroken stretch matches; in a run of 70
        // digits the first 64 are returned, as the check fires when the count first reaches 64.
        ulRun = isxdigit(static_cast<unsigned char>(pszLine[i])) ? ulRun + 1 : 0;
        if (ulRun == DOCKER_ID_LEN)
            return pszLine + i + 1 - DOCKER_ID_LEN;
    }
    return nullptr;
}

// The text after the last ',' and then after the last ":/", without
// trailing carriage returns and line feeds; empty when there is no ":/".
std::string ContainerNameOf(const char* pszLine) {
    // Example: "4:cpu,cpuacct:/lxc/box1\n" becomes "cpuacct:/lxc/box1\n", then "lxc/box1" after
    // the ":/" and the trim; "1:name=systemd:/\n" leaves only "\n", which trims to empty.
    const char* pszComma = strrchr(pszLine, ',');
    const std::string sTail = pszComma != nullptr ? pszComma + 1 : pszLine;
    const size_t ulPos = sTail.rfind(":/");
    if (ulPos == std::string::npos)
        return std::string();
    std::string sName = sTail.substr(ulPos + 2);
    while (!sName.empty() && (sName.back() == '\r' || sName.back() == '\n')) sName.pop_back();
    return sName;
}

CFileHandle OpenCgroupFile(const std::string& sPath) {
    CFileHandle stFile(fopen(sPath.c_str(), "r"));
    // A missing file is logged at debug level only; callers see the empty handle and return
    // AG_RT_FILE_OPEN_ERR.
    if (!stFile) {
        AGENT_LOG(DBG, "open cgroup file fail: %s, errmsg: %s", sPath.c_str(), strerror(errno));
    }
    return stFile;
}

}  // namespace

uint32_t CConfMgr::GetDockerId() {
    CFileHandle stFile = OpenCgroupFile(m_stIdPaths.sCgroupFile);
    if (!stFile)
        return AG_RT_FILE_OPEN_ERR;
    CLineReader stReader(stFile.get(), CGROUP_LINE_LEN);
    const char* pszLine = nullptr;
    while ((pszLine = stReader.Next()) != nullptr) {
        // A line shorter than 64 bytes cannot hold an id, so the scan is skipped.
        if (stReader.Len() < DOCKER_ID_LEN)
            continue;
        const char* pszId = FindDockerId(pszLine, stReader.Len());
        if (pszId == nullptr)
            continue;
        // The 64 digits sit inside a longer line, so the terminator is written separately.
        memcpy(m_stMachineId.szIdText, pszId, DOCKER_ID_LEN);
        m_stMachineId.szIdText[DOCKER_ID_LEN] = '\0';
        m_stMachineId.ulIdTextLen = DOCKER_ID_LEN;
        AGENT_LOG(INFO, "Get docker id: %s", m_stMachineId.szIdText);
        return AG_RT_OK;
    }
    return AG_RT_VISUAL_ID_NOT_EXISTS;
}

uint32_t CConfMgr::GetLxcContainerName() {
    CFileHandle stFile = OpenCgroupFile(m_stIdPaths.sCgroupFile);
    if (!stFile)
        return AG_RT_FILE_OPEN_ERR;
    CLineReader stReader(stFile.get(), CGROUP_LINE_LEN);
    const char* pszLine = nullptr;
    while ((pszLine = stReader.Next()) != nullptr) {
        // Empty lines and lines with an embedded NUL are skipped, since the name would be taken
        // only from the text before the NUL.
        if (pszLine[0] == '\r' || pszLine[0] == '\0' || stReader.HasNul())
            continue;
        std::string sName = ContainerNameOf(pszLine);
        if (sName.empty() || sName == "tulip")
            continue;  // "tulip": the agent's own group
        const size_t ulMax = VISUAL_ID_TEXT_LEN - 1;
        // A name longer than 4095 characters is cut, not refused, so szIdText always receives a
        // terminated text.
        if (sName.size() > ulMax) {
            AGENT_LOG(ERR, "visual id is too long %u, %s, cut it to %u",
                      static_cast<unsigned>(sName.size()), sName.c_str(),
                      static_cast<unsigned>(ulMax));
            sName.resize(ulMax);
        }
        memcpy(m_stMachineId.szIdText, sName.c_str(), sName.size() + 1);
        m_stMachineId.ulIdTextLen = static_cast<uint32_t>(sName.size());
        AGENT_LOG(INFO, "Get Lxc container Name: %u %s", m_stMachineId.ulIdTextLen,
                  m_stMachineId.szIdText);
        return AG_RT_OK;
    }
    return AG_RT_VISUAL_ID_NOT_EXISTS;
}

uint32_t CConfMgr::GetVisualId() {
    // Clearing first means a failed lookup leaves an empty id text and an empty visual id, not
    // those of an earlier call.
    m_stMachineId.szIdText[0] = '\0';
    m_stMachineId.ulIdTextLen = 0;
    m_stMachineId.szVisualId[0] = '\0';

    uint32_t ulRet = GetDockerId();
    if (ulRet != AG_RT_OK) {
        // The container-name lookup runs only when no Docker id was found and the hook reports a
        // container; with the default hook, ulRet keeps GetDockerId's code.
        if (m_stHooks.pfnIsInContainer()) {
            ulRet = GetLxcContainerName();
        } else {
            AGENT_LOG(DBG, "this isn't a virtual machine");
        }
    }
    if (ulRet == AG_RT_OK && m_stMachineId.ulIdTextLen > 0) {
        // The digest covers exactly ulIdTextLen bytes of the text, so the same id always gives the
        // same 32-digit visual id.
        if (!Md5Hex(m_stMachineId.szIdText, m_stMachineId.ulIdTextLen, m_stMachineId.szVisualId)) {
            AGENT_LOG(ERR, "Get visual id md5 failed");
            return AG_RT_MD5_CALC_FAILED;
        }
        AGENT_LOG(INFO, "Get visual id md5: %s", m_stMachineId.szVisualId);
        return AG_RT_OK;
    }
    if (m_bTestMode) {
        // The fixed id is used only when no real one was found; the identity text stays empty.
        memcpy(m_stMachineId.szVisualId, TEST_VISUAL_ID, sizeof(m_stMachineId.szVisualId));
        AGENT_LOG(INFO, "use test visual id: %s", m_stMachineId.szVisualId);
        return AG_RT_OK;
    }
    AGENT_LOG(INFO, "this machine isn't a visual machine");
    // The lookup's own failure code: file-open or not-found.
    return ulRet;
}
