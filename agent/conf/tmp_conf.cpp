// The temporary configuration file: the current connection, the last exit
// reason and the local disaster policy, kept across restarts.
#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "agent/common_helpers.h"
#include "conf_line.h"
#include "conf_mgr.h"
#include "agent/file_util.h"

namespace {

// Carries the manager and the running list result through ReadConfLines' void pointer context,
// because the line callback is a lambda without captures.
struct tTmpLoad {
    CConfMgr* pMgr;
    bool bDataTypeOk;
};

bool ParseIp(const char* pszValue, uint32_t& ulIp) {
    struct in_addr stAddr;
    if (inet_pton(AF_INET, pszValue, &stAddr) != 1)
        return false;
    ulIp = ntohl(stAddr.s_addr);
    return true;
}

}  // namespace

// Applies one key/value line of the tmp file. A later line for the same key overwrites an earlier
// one, and a value that fails to parse leaves the field as it was. bOk covers only the address and
// numeric keys and drives the error log; the list result goes to bDataTypeOk instead.
void CConfMgr::ApplyTmpSetting(const char* pszKey, const char* pszValue, bool& bDataTypeOk) {
    tTmpCnf& st = m_stTmpCnf;
    tLocalDisasterPolicy& stPolicy = st.stDisasterPolicy;
    uint64_t ullNum = 0;
    bool bOk = true;
    if (strcmp(pszKey, "stCurConnIp") == 0) {
        bOk = ParseIp(pszValue, st.stCurConn.ulIp);
    } else if (strcmp(pszKey, "stCurConnPort") == 0) {
        bOk = ParseConfNumber(pszValue, 0xFFFF, ullNum);
        if (bOk)
            st.stCurConn.usPort = static_cast<uint16_t>(ullNum);
    } else if (strcmp(pszKey, "ulAgentLastQuitRsn") == 0) {
        bOk = ParseConfNumber(pszValue, 0xFFFFFFFFu, ullNum);
        if (bOk)
            st.ulAgentLastQuitRsn = static_cast<uint32_t>(ullNum);
    } else if (strcmp(pszKey, "bDisasterMode") == 0) {
        // Any value other than exactly "y" means off, and that is never reported as an error.
        stPolicy.bDisasterMode = strcmp(pszValue, "y") == 0;
    } else if (strcmp(pszKey, "ulDisasterPolicy") == 0) {
        bOk = ParseConfNumber(pszValue, 0xFFFFFFFFu, ullNum);
        if (bOk)
            stPolicy.ulDisasterPolicy = static_cast<uint32_t>(ullNum);
    } else if (strcmp(pszKey, "ulDiscardPercent") == 0) {
        bOk = ParseConfNumber(pszValue, 0xFFFFFFFFu, ullNum);
        if (bOk)
            stPolicy.ulDiscardPercent = static_cast<uint32_t>(ullNum);
    } else if (strcmp(pszKey, "astDataType") == 0) {
        // Cleared before the hook, so a failing hook cannot leave a partial list.
        stPolicy.ucDataTypeCnt = 0;
        bDataTypeOk = m_stHooks.pfnParseDataType(pszValue, &stPolicy);
        // A count beyond the array size is also treated as a failed parse.
        if (stPolicy.ucDataTypeCnt > MAX_DATA_TYPE_CNT)
            bDataTypeOk = false;
        if (!bDataTypeOk)
            stPolicy.ucDataTypeCnt = 0;
    } else {
        AGENT_LOG(WARN, "unkonwn key conf : %s", pszKey);
    }
    if (!bOk)
        AGENT_LOG(ERR, "'%s' configure error. val:[%.300s]", pszKey, pszValue);
}

// Loads the tmp file over the current tmp record. A file that cannot be opened leaves the record
// unchanged and logs nothing.
void CConfMgr::LoadTmpCnfFile() {
    CFileHandle stFile(fopen(m_stCnf.szTmpCnfFileName, "r"));
    if (!stFile)
        return;
    // The list result starts as true, so a file without an astDataType line keeps disaster mode.
    tTmpLoad stLoad = {this, true};
    ReadConfLines(
        stFile.get(),
        [](const char* pszKey, const char* pszValue, void* pCtx) {
            tTmpLoad* pstLoad = static_cast<tTmpLoad*>(pCtx);
            pstLoad->pMgr->ApplyTmpSetting(pszKey, pszValue, pstLoad->bDataTypeOk);
        },
        &stLoad);
    // Checked after the whole file, so the order of its lines does not matter.
    tLocalDisasterPolicy& stPolicy = m_stTmpCnf.stDisasterPolicy;
    if (!stLoad.bDataTypeOk)
        stPolicy.bDisasterMode = false;
    if (!stPolicy.bDisasterMode)
        return;
    // Only policy 1 is accepted. Any other value is kept as read, but the mode is switched off.
    if (stPolicy.ulDisasterPolicy != 1) {
        AGENT_LOG(WARN, "unvalid ulDisasterPolicy: %u", stPolicy.ulDisasterPolicy);
        stPolicy.bDisasterMode = false;
    }
    // The cap applies whenever the mode was still on after the list check, even if the policy
    // check has just switched it off; 150 becomes 100.
    if (stPolicy.ulDiscardPercent > 100)
        stPolicy.ulDiscardPercent = 100;
}

// Writes the tmp record in the key/value layout the loader reads, with two tabs between key and
// value and the mode as y or n. Returns false and logs when the file cannot be opened, or when
// finishing or replacing it fails.
bool CConfMgr::WriteTmpCnfFile() {
    CReplaceFile stFile(m_stCnf.szTmpCnfFileName);
    FILE* pFile = stFile.File();
    if (pFile == nullptr) {
        AGENT_LOG(ERR, "open tmp cnf file fail: %s, errmsg: %s", m_stCnf.szTmpCnfFileName,
                  strerror(errno));
        return false;
    }
    const tTmpCnf& st = m_stTmpCnf;
    const tLocalDisasterPolicy& stPolicy = st.stDisasterPolicy;
    fprintf(pFile, "#tulip_v5 tmp conf\n");
    fprintf(pFile, "stCurConnIp\t\t%s\n", IpToStr(st.stCurConn.ulIp));
    fprintf(pFile, "stCurConnPort\t\t%u\n", static_cast<unsigned>(st.stCurConn.usPort));
    fprintf(pFile, "ulAgentLastQuitRsn\t\t%u\n", st.ulAgentLastQuitRsn);
    fprintf(pFile, "\n\n");
    fprintf(pFile, "bDisasterMode\t\t%s\n", stPolicy.bDisasterMode ? "y" : "n");
    fprintf(pFile, "ulDisasterPolicy\t\t%u\n", stPolicy.ulDisasterPolicy);
    fprintf(pFile, "ulDiscardPercent\t\t%u\n", stPolicy.ulDiscardPercent);
    fprintf(pFile, "astDataType\t\t");
    // The count is capped at the array size, so only entries inside the array are written.
    const uint32_t ulCnt =
        stPolicy.ucDataTypeCnt < MAX_DATA_TYPE_CNT ? stPolicy.ucDataTypeCnt : MAX_DATA_TYPE_CNT;
    for (uint32_t i = 0; i < ulCnt; ++i) {
        fprintf(pFile, "{%u,%u}", stPolicy.astDataType[i].ulPlugInId,
                stPolicy.astDataType[i].ulFuncId);
    }
    fprintf(pFile, "\n\n");
    if (!stFile.Finish() || !stFile.Replace()) {
        AGENT_LOG(ERR, "write tmp cnf file fail: %s, errmsg: %s", m_stCnf.szTmpCnfFileName,
                  strerror(errno));
        return false;
    }
    return true;
}
