/*
 * Defines the one table of main-file settings that the reader, the writer and the default setter
 * all walk. Each entry gives the key's name in the file, its value type, the section it is written
 * under, the offset and size of its field in tAgentCnf, and its default. The macros below fill
 * these slots, so no entry can get them out of order. A second table gives each written section
 * its heading comment, and FindCnfKey maps a key name read from a file to its entry.
 */
#include "conf_keys.h"

#include "agent/agent_files.h"

#include <cstring>

namespace {

// Development Diffie-Hellman group: a 512-bit safe prime with generator 2,
// and the connection servers' public value in it. Deployments replace both
// in the configuration file; the servers' private value is not here.
constexpr const char kDefaultParamP[] =
    "D830D9A93BF429D00A005A496E3C42B16222BBA8796E80CA0BB18519045E89F6"
    "2D21193BEECF451065A6D80211790B70B321AED720CA0A99B0E690EAFA460497";
// Adjacent literals join into one 128-digit text, well within the 257 bytes of its field.
constexpr const char kDefaultConnPubKey[] =
    "BBBF9C0FEDC1B7492EC9A9144A0A0A6AA0E3111FFD9ABAF08C898AEE0E3A8D05"
    "2F975C6E2D8664CAA9594814C1A81A6F88E52A65053ABEE619D8F776E4978404";

// Expands to two initializers, the field's offset and its size, so each entry's location always
// matches the field it names.
#define CNF_FIELD(F) offsetof(tAgentCnf, F), sizeof(tAgentCnf::F)
// Numeric and yes/no keys: the default is a number, there is no text default and no base
// directory.
#define CNF_NUM(NAME, F, TYPE, SECTION, DEF) \
    { NAME, ECnfType::TYPE, ECnfSection::SECTION, CNF_FIELD(F), DEF, nullptr, false }
// Path keys: the default text is a suffix appended to the base directory, and LongestSuffix counts
// it; szWorkDir's empty suffix makes it the base directory itself.
#define CNF_PATH(NAME, F, SECTION, SUFFIX) \
    { NAME, ECnfType::TEXT, ECnfSection::SECTION, CNF_FIELD(F), 0, SUFFIX, true }
// Fixed texts are copied as they stand, without the base directory.
#define CNF_TEXT(NAME, F, SECTION, DEF) \
    { NAME, ECnfType::TEXT, ECnfSection::SECTION, CNF_FIELD(F), 0, DEF, false }

}  // namespace

// In the order the file is written, section by section.
const tCnfKey kCnfKeys[] = {
    CNF_PATH("szWorkDir", szWorkDir, BASIC, ""),
    CNF_PATH("szCnfFileName", szCnfFileName, BASIC, SA_DIR_CONF "/" SA_FILE_CNF),
    CNF_PATH("szTmpCnfFileName", szTmpCnfFileName, BASIC, SA_DIR_CONF "/" SA_FILE_TMP_CNF),
    CNF_NUM("ulSendBuffer", ulSendBuffer, U32, BASIC, 1024),
    CNF_NUM("ulRecvBuffer", ulRecvBuffer, U32, BASIC, 1024),
    CNF_NUM("ulBufferCnt", ulBufferCnt, U32, BASIC, 64),

    CNF_NUM("ulLogLevel", ulLogLevel, U32, LOG, 8),
    CNF_NUM("ulMaxFileSize", ulMaxFileSize, U32, LOG, 5242880),
    CNF_NUM("ulMaxFileCnt", ulMaxFileCnt, U32, LOG, 3),
    CNF_PATH("szLogFile", szLogFile, LOG, SA_DIR_LOG "/" SA_FILE_LOG),

    CNF_NUM("ulMaxFailNums", ulMaxFailNums, U32, NETWORK, 10),
    CNF_NUM("ulMaxFailInterval", ulMaxFailInterval, U32, NETWORK, 30),
    CNF_NUM("ulMaxWeakNums", ulMaxWeakNums, U32, NETWORK, 16),
    CNF_NUM("ulRetryInterval", ulRetryInterval, U32, NETWORK, 60),
    CNF_NUM("ulNetTimeOut", ulNetTimeOut, U32, NETWORK, 2000),
    CNF_PATH("szOldUSocketFile", szOldUSocketFile, NETWORK, SA_DIR_CONF "/" SA_FILE_OLD_USOCKET),
    CNF_PATH("szUSocketFilePlugIn", szUSocketFilePlugIn, NETWORK,
             SA_DIR_CONF "/" SA_FILE_USOCKET_PLUGIN),
    CNF_PATH("szUSocketFileNotPlugIn", szUSocketFileNotPlugIn, NETWORK,
             SA_DIR_CONF "/" SA_FILE_USOCKET_NOT_PLUGIN),

    CNF_TEXT("szConnPubKey", szConnPubKey, DH, kDefaultConnPubKey),
    CNF_TEXT("szParam_P", szParam_P, DH, kDefaultParamP),
    CNF_TEXT("szParam_G", szParam_G, DH, "2"),

    CNF_NUM("ulMaxSessCnt", ulMaxSessCnt, U32, SYNC, 1000),
    CNF_NUM("ulSessTimeout", ulSessTimeout, U32, SYNC, 2000),
    CNF_NUM("ulMaxCheckTimeoutCnt", ulMaxCheckTimeoutCnt, U32, SYNC, 200),
    CNF_NUM("ulPlunInHBLostTime", ulPlunInHBLostTime, U32, SYNC, 300),
    CNF_NUM("ulDataCacheSize", ulDataCacheSize, U32, SYNC, 12582912),
    CNF_NUM("allow_send_limit", bAllowSendLimit, YESNO, SYNC, 0),
    CNF_NUM("pkg_send_limit", ulPkgSendLimit, U32, SYNC, 50000),
    CNF_NUM("net_data_compress", bNetDataCompress, YESNO, SYNC, 1),
    CNF_NUM("docpulimit_for_compress", bDoCpuLimitForCompress, YESNO, SYNC, 0),

    CNF_NUM("ulAgentId", ulAgentId, U32, ORIG_REMOTE, 0),
    CNF_NUM("usConnPort", usConnPort, U16, ORIG_REMOTE, 0),
    CNF_NUM("ulIdcId", ulIdcId, U32, ORIG_REMOTE, 0),
    CNF_NUM("ulConnSetId", ulConnSetId, U32, ORIG_REMOTE, 0),
    CNF_NUM("ulManaZoneId", ulManaZoneId, U32, ORIG_REMOTE, 0),

    CNF_NUM("ulMaxWeakInterval", ulMaxWeakInterval, U32, NONE, 30),
    CNF_NUM("usCoreDumpOn", usCoreDumpOn, U16, NONE, 0),
    CNF_TEXT("ConnIpList", szConnIpList, NONE, ""),

    CNF_NUM("keep_data_cache", bKeepDataCache, YESNO, LOCAL, 1),
    CNF_NUM("self_cpu_limit", ulSelfCpuLimit, U32, LOCAL, 20),
};
// LongestSuffix and SetDefault loop up to this count, so a new entry gets its default with no
// other change.
const size_t kCnfKeyCnt = sizeof(kCnfKeys) / sizeof(kCnfKeys[0]);

// NONE has no heading here, matching its keys being read but never written.
const tCnfSectionDesc kCnfSections[] = {
    {ECnfSection::BASIC, "#basic conf"},
    {ECnfSection::LOG, "#log conf"},
    {ECnfSection::NETWORK, "#network conf"},
    {ECnfSection::DH, "#diffie-hellman conf"},
    {ECnfSection::SYNC, "#sync service framework conf"},
    {ECnfSection::ORIG_REMOTE, "#orig remote conf"},
    {ECnfSection::LOCAL, "#local conf"},
};
const size_t kCnfSectionCnt = sizeof(kCnfSections) / sizeof(kCnfSections[0]);

const tCnfKey* FindCnfKey(const char* pszName) {
    // Linear, exact, case-sensitive match; the names in the table are unique, so the first hit is
    // the only one, and an unknown key gives null.
    for (const tCnfKey& stKey : kCnfKeys) {
        if (strcmp(stKey.pszName, pszName) == 0)
            return &stKey;
    }
    return nullptr;
}
