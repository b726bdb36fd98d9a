// The main configuration file's settings, their defaults and the order in
// which they are written: one table, from which the reader, the writer and
// the defaults are derived.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t CNF_PATH_LEN = 256;  // every path setting, NUL included
constexpr size_t DH_TEXT_LEN = 257;   // 256 hexadecimal digits and a NUL
constexpr size_t DH_G_LEN = 16;       // 15 characters and a NUL
constexpr size_t CONN_IP_LIST_LEN = 1024;

struct tAgentCnf {
    char szWorkDir[CNF_PATH_LEN];
    char szCnfFileName[CNF_PATH_LEN];
    char szTmpCnfFileName[CNF_PATH_LEN];
    char szLogFile[CNF_PATH_LEN];
    char szOldUSocketFile[CNF_PATH_LEN];
    char szUSocketFilePlugIn[CNF_PATH_LEN];
    char szUSocketFileNotPlugIn[CNF_PATH_LEN];
    uint16_t usCoreDumpOn;
    uint32_t ulSendBuffer;  // KB
    uint32_t ulRecvBuffer;  // KB
    uint32_t ulBufferCnt;
    uint32_t ulLogLevel;
    uint32_t ulMaxFileSize;
    uint32_t ulMaxFileCnt;
    uint32_t ulMaxFailNums;
    uint32_t ulMaxFailInterval;
    uint32_t ulMaxWeakNums;
    uint32_t ulMaxWeakInterval;
    uint32_t ulRetryInterval;
    uint32_t ulNetTimeOut;  // ms
    char szConnPubKey[DH_TEXT_LEN];
    char szParam_P[DH_TEXT_LEN];
    char szParam_G[DH_G_LEN];
    uint32_t ulMaxSessCnt;
    uint32_t ulSessTimeout;  // ms
    uint32_t ulMaxCheckTimeoutCnt;
    uint32_t ulPlunInHBLostTime;
    uint32_t ulDataCacheSize;
    bool bAllowSendLimit;         // allow_send_limit
    uint32_t ulPkgSendLimit;      // pkg_send_limit
    bool bNetDataCompress;        // net_data_compress
    bool bDoCpuLimitForCompress;  // docpulimit_for_compress
    bool bKeepDataCache;          // keep_data_cache: cached data survives an orderly restart
    uint32_t ulSelfCpuLimit;      // self_cpu_limit: the agent's own processor budget, % (0: none)
    uint32_t ulAgentId;
    uint16_t usConnPort;
    char szConnIpList[CONN_IP_LIST_LEN];  // read only; parsed by the routing
    uint32_t ulIdcId;
    uint32_t ulConnSetId;
    uint32_t ulManaZoneId;
};

enum class ECnfType : uint8_t { U32, U16, TEXT, YESNO };

// Sections in the order they are written. LOCAL: this agent's own settings,
// written only when they differ from their defaults, so a file that never
// set one reads and writes as before. NONE: read, never written.
enum class ECnfSection : uint8_t { BASIC, LOG, NETWORK, DH, SYNC, ORIG_REMOTE, LOCAL, NONE };

struct tCnfKey {
    const char* pszName;
    ECnfType eType;
    ECnfSection eSection;
    size_t ulOffset;         // of the field in tAgentCnf
    size_t ulSize;           // of the field
    uint32_t ulDefault;      // numbers; 1 = yes for yes/no keys
    const char* pszDefault;  // texts: a suffix of the base directory, or a fixed text
    bool bBaseRelative;
};

struct tCnfSectionDesc {
    ECnfSection eSection;
    const char* pszComment;
};

extern const tCnfKey kCnfKeys[];
extern const size_t kCnfKeyCnt;
extern const tCnfSectionDesc kCnfSections[];
extern const size_t kCnfSectionCnt;

const tCnfKey* FindCnfKey(const char* pszName);
