// The agent configuration manager: base directory and paths, the main
// configuration file with its backups, the temporary configuration file that
// carries state across restarts, the machine identity and the sampling list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "conf_hooks.h"
#include "conf_keys.h"
#include "agent/disaster_policy.h"
#include "agent/sys_paths.h"

// State saved across restarts.
struct tCurConn {
    uint32_t ulIp;  // host order
    uint16_t usPort;
};
struct tTmpCnf {
    tCurConn stCurConn;
    uint32_t ulAgentLastQuitRsn;
    tLocalDisasterPolicy stDisasterPolicy;
};

constexpr size_t DMI_TEXT_LEN = 128;  // 127 characters and a NUL
struct tDmiInfo {
    char szProductUuid[DMI_TEXT_LEN];
    char szProductSn[DMI_TEXT_LEN];
    char szProductName[DMI_TEXT_LEN];
};

constexpr size_t VISUAL_ID_TEXT_LEN = 4096;  // 4095 characters and a NUL
struct tMachineId {
    char szIdText[VISUAL_ID_TEXT_LEN];  // Docker id or container name
    uint32_t ulIdTextLen;
    char szVisualId[33];  // MD5 of the text, 32 lower-case hex digits
    tDmiInfo stDmi;
};

// Where the identity is read from. Production uses the defaults; tests point
// them at fixtures.
struct tIdentityPaths {
    std::string sCgroupFile = SA_PROC1_CGROUP;
    std::string sCustomIdFile = SA_CUSTOM_ID_FILE;
    std::string sProductNameFile = SA_DMI_PRODUCT_NAME;
    std::string sProductUuidFile = SA_DMI_PRODUCT_UUID;
    std::string sProductSerialFile = SA_DMI_PRODUCT_SERIAL;
    std::string sSystemIdFile = SA_DEVICE_TREE_SYSTEM_ID;
};

// Paths derived from the base directory.
struct tConfPaths {
    char szBaseDir[CNF_PATH_LEN];
    char szTmpDir[CNF_PATH_LEN];
    char szSampleFile[CNF_PATH_LEN];
    char szConnSetFile[CNF_PATH_LEN];
    char szPriorityConnSetFile[CNF_PATH_LEN];
    char szPriorityOutConnSetFile[CNF_PATH_LEN];
    char szFixConnSetFile[CNF_PATH_LEN];
    char szRequestConnSetFile[CNF_PATH_LEN];
    char szDataCacheFile[CNF_PATH_LEN];
};

class CConfMgr {
public:
    static constexpr const char* TEST_VISUAL_ID = "01234567890123456789012345678901";
    static constexpr uint32_t DMI_READ_INTERVAL = 3600;  // seconds
    static constexpr int BACKUP_CNT = 4;

    CConfMgr();

    // Base directory: the directory of the executable that pszExeLink points
    // to. False when the link cannot be read or the directory (with the
    // longest path derived from it) does not fit a 256-byte path.
    bool GetBinDir(const char* pszExeLink = SA_PROC_SELF_EXE);
    // The same from a given directory (tests, or an explicit installation).
    bool SetBaseDir(const char* pszDir);
    const tConfPaths& Paths() const { return m_stPaths; }
    // log 0755, plugins 0700, plugins/tmp 0700, zuzazevu 0700, when missing.
    void CreateDirs();
    // Every setting to its default; the state of the temporary file cleared.
    uint32_t SetDefault();

    // Main configuration file (szCnfFileName). 0, or 15003 when it cannot be
    // opened or read.
    uint32_t LoadFromFile();
    // Writes every setting to a new file and, once it is whole on disk,
    // rotates the four backups and puts it in place. False when anything
    // failed (logged and counted); the main file is then the old one.
    bool WriteFile();
    void LoadTmpCnfFile();
    // Replaces the temporary file whole; false (logged) leaves the old one.
    bool WriteTmpCnfFile();

    // Machine identity. 0, 15015 (cgroup file unreadable), 15048 (no
    // identity) or 15049 (MD5 failed).
    uint32_t GetVisualId();
    uint32_t GetDockerId();
    uint32_t GetLxcContainerName();
    // The DMI identity, read again at most once per hour (agent clock).
    const tDmiInfo& RefreshDmiInfo();
    // Copies the DMI identity into a request record with the fields
    // acProductUuid/ucProductUuidLen, acProductSn/ucProductSnLen and
    // acProductName/ucProductNameLen.
    template <class R>
    void GetDmiInfo(R& stRecord);
    bool ReadFileContent(const char* pszPath, std::string& sOut);

    // The sampling list from the sample file (block USER_DATA).
    void LoadSampleConf();
    bool IsSampled(uint32_t ulPlugInId, uint32_t ulFuncId) const;

    void SetHooks(const tConfHooks& stHooks) { m_stHooks = stHooks; }
    const tConfHooks& GetHooks() const { return m_stHooks; }
    void SetIdentityPaths(const tIdentityPaths& stPaths) { m_stIdPaths = stPaths; }
    // The -t option: use a fixed visual id when none can be found.
    void SetTestMode(bool bOn) { m_bTestMode = bOn; }

    tAgentCnf m_stCnf;
    tTmpCnf m_stTmpCnf;
    tMachineId m_stMachineId;
    std::map<uint32_t, std::set<uint32_t>> m_mapSample;  // plugin id -> sampled function ids

private:
    void ApplySetting(const char* pszKey, const char* pszValue);
    void ApplyTmpSetting(const char* pszKey, const char* pszValue, bool& bDataTypeOk);
    bool RotateBackups();
    bool WriteSettings(FILE* pFile) const;
    void ReportWriteFailure(const char* pszText);
    void ReadCustomIdFile(std::string& sName, std::string& sUuid, std::string& sSerial);
    std::string ReadDmiFile(const std::string& sPath);

    tConfPaths m_stPaths;
    tConfHooks m_stHooks;
    tIdentityPaths m_stIdPaths;
    bool m_bTestMode = false;
    bool m_bDmiRead = false;
    uint32_t m_ulDmiReadTime = 0;
};

extern CConfMgr g_ConfMgr;

namespace conf_detail {
// Copies a text without its NUL into a counted byte field of ulCap bytes.
inline void CopyIdField(const char* pszText, void* pDst, size_t ulCap, uint8_t& ucLen) {
    size_t ulLen = strnlen(pszText, ulCap < 255 ? ulCap : 255);
    memcpy(pDst, pszText, ulLen);
    ucLen = static_cast<uint8_t>(ulLen);
}
}  // namespace conf_detail

template <class R>
void CConfMgr::GetDmiInfo(R& stRecord) {
    const tDmiInfo& stDmi = RefreshDmiInfo();
    conf_detail::CopyIdField(stDmi.szProductUuid, stRecord.acProductUuid,
                             sizeof(stRecord.acProductUuid), stRecord.ucProductUuidLen);
    conf_detail::CopyIdField(stDmi.szProductSn, stRecord.acProductSn, sizeof(stRecord.acProductSn),
                             stRecord.ucProductSnLen);
    conf_detail::CopyIdField(stDmi.szProductName, stRecord.acProductName,
                             sizeof(stRecord.acProductName), stRecord.ucProductNameLen);
}
