// Base directory, derived paths, directories and defaults.
#include "conf_mgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "agent/agent_files.h"
#include "agent_framework/appframe/agent_log.h"
#include "conf_line.h"

// Global instance; its base directory is empty until GetBinDir or SetBaseDir runs.
CConfMgr g_ConfMgr;

namespace {

struct tPathSuffix {
    size_t ulOffset;
    const char* pszSuffix;
};
// Each entry is a byte offset into tConfPaths and the suffix SetBaseDir appends to the base
// directory to fill that field.
constexpr tPathSuffix kDerivedPaths[] = {
    {offsetof(tConfPaths, szTmpDir), SA_DIR_PLUGINS_TMP},
    {offsetof(tConfPaths, szSampleFile), SA_DIR_CONF "/" SA_FILE_SAMPLE},
    {offsetof(tConfPaths, szConnSetFile), SA_DIR_CONF "/" SA_FILE_CONN_SET},
    {offsetof(tConfPaths, szPriorityConnSetFile), SA_DIR_CONF "/" SA_FILE_PRIORITY_CONN_SET},
    {offsetof(tConfPaths, szPriorityOutConnSetFile), SA_DIR_CONF "/" SA_FILE_PRIORITY_OUT_CONN_SET},
    {offsetof(tConfPaths, szFixConnSetFile), SA_DIR_CONF "/" SA_FILE_FIX_CONN_SET},
    {offsetof(tConfPaths, szRequestConnSetFile), SA_DIR_CONF "/" SA_FILE_REQUEST_CONN_SET},
    {offsetof(tConfPaths, szDataCacheFile), SA_DIR_CONF "/" SA_FILE_DATA_CACHE},
};

// The longest suffix any path of the base directory gets, settings included.
size_t LongestSuffix() {
    // SetBaseDir checks the base directory against this, so every derived path and every
    // base-relative default fits CNF_PATH_LEN and the unchecked CopyConfText calls cannot fail.
    size_t ulMax = 0;
    for (const tPathSuffix& st : kDerivedPaths) ulMax = std::max(ulMax, strlen(st.pszSuffix));
    for (size_t i = 0; i < kCnfKeyCnt; ++i) {
        if (kCnfKeys[i].bBaseRelative)
            ulMax = std::max(ulMax, strlen(kCnfKeys[i].pszDefault));
    }
    return ulMax;
}

struct tDirMode {
    const char* pszSuffix;
    mode_t iMode;
};
constexpr tDirMode kDirs[] = {
    {SA_DIR_LOG, 0755},
    {SA_DIR_PLUGINS, 0700},
    {SA_DIR_PLUGINS_TMP, 0700},
    {SA_DIR_CONF, 0700},
};

}  // namespace

CConfMgr::CConfMgr() {
    memset(&m_stCnf, 0, sizeof(m_stCnf));
    memset(&m_stTmpCnf, 0, sizeof(m_stTmpCnf));
    memset(&m_stMachineId, 0, sizeof(m_stMachineId));
    memset(&m_stPaths, 0, sizeof(m_stPaths));
}

bool CConfMgr::GetBinDir(const char* pszExeLink) {
    char szExe[CNF_PATH_LEN * 4];
    // readlink writes no terminating NUL, so one byte is kept free for it; a failure (-1) or an
    // empty target is refused.
    const ssize_t lLen = readlink(pszExeLink, szExe, sizeof(szExe) - 1);
    if (lLen <= 0) {
        AGENT_LOG(ERR, "readlink %s fail, errmsg: %s", pszExeLink, strerror(errno));
        return false;
    }
    szExe[lLen] = '\0';
    char* pszSlash = strrchr(szExe, '/');
    if (pszSlash == nullptr)
        return false;
    *(pszSlash == szExe ? pszSlash + 1 : pszSlash) = '\0';  // "/agent" lives in "/"
    // Example: "/opt/agent/bin/agent" gives the base directory "/opt/agent/bin".
    return SetBaseDir(szExe);
}

bool CConfMgr::SetBaseDir(const char* pszDir) {
    // Trailing slashes are dropped but the first byte is kept, so "/opt/agent//" becomes
    // "/opt/agent" and "/" stays "/".
    size_t ulLen = strlen(pszDir);
    while (ulLen > 1 && pszDir[ulLen - 1] == '/') --ulLen;
    // If the longest suffix were 60 bytes, a 200-byte base would need 260 and be refused; on
    // refusal the stored paths stay as they were.
    if (ulLen == 0 || ulLen + LongestSuffix() >= CNF_PATH_LEN) {
        AGENT_LOG(ERR, "base dir too long or empty: %.300s", pszDir);
        return false;
    }
    tConfPaths& st = m_stPaths;
    memcpy(st.szBaseDir, pszDir, ulLen);
    st.szBaseDir[ulLen] = '\0';
    for (const tPathSuffix& stPath : kDerivedPaths) {
        const std::string sPath = std::string(st.szBaseDir) + stPath.pszSuffix;
        CopyConfText(sPath.c_str(), reinterpret_cast<char*>(&st) + stPath.ulOffset, CNF_PATH_LEN);
    }
    return true;
}

void CConfMgr::CreateDirs() {
    for (const tDirMode& stDir : kDirs) {
        char szPath[CNF_PATH_LEN * 2];
        snprintf(szPath, sizeof(szPath), "%s%s", m_stPaths.szBaseDir, stDir.pszSuffix);
        // An existing directory is not an error; other failures are only logged, the base
        // directory itself is not created, and the mode is further reduced by the process umask.
        if (mkdir(szPath, stDir.iMode) != 0 && errno != EEXIST) {
            AGENT_LOG(ERR, "mkdir %s fail, errmsg: %s", szPath, strerror(errno));
        }
    }
}

// Needs the base directory set first: with the constructor's empty base, base-relative paths would
// hold just their suffix.
uint32_t CConfMgr::SetDefault() {
    // Zeroing first leaves every text field padded with NULs past its value.
    memset(&m_stCnf, 0, sizeof(m_stCnf));
    char* pcBase = reinterpret_cast<char*>(&m_stCnf);
    for (size_t i = 0; i < kCnfKeyCnt; ++i) {
        const tCnfKey& stKey = kCnfKeys[i];
        char* pcField = pcBase + stKey.ulOffset;
        switch (stKey.eType) {
            case ECnfType::U32:
                *reinterpret_cast<uint32_t*>(pcField) = stKey.ulDefault;
                break;
            case ECnfType::U16:
                *reinterpret_cast<uint16_t*>(pcField) = static_cast<uint16_t>(stKey.ulDefault);
                break;
            // Any non-zero default means yes.
            case ECnfType::YESNO:
                *reinterpret_cast<bool*>(pcField) = stKey.ulDefault != 0;
                break;
            case ECnfType::TEXT: {
                // SetBaseDir left room for the longest suffix, so this fits.
                const std::string sValue =
                    (stKey.bBaseRelative ? std::string(m_stPaths.szBaseDir) : std::string()) +
                    stKey.pszDefault;
                CopyConfText(sValue.c_str(), pcField, stKey.ulSize);
                break;
            }
        }
    }
    // The temporary-file state is cleared too, and the return value is always 0.
    memset(&m_stTmpCnf, 0, sizeof(m_stTmpCnf));
    return 0;
}
