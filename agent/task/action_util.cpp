/*
 * Small helpers shared by the task actions: option checks that log and return false on bad input,
 * the configured directories, a digest check with distinct result codes, and two senders.
 * CTaskActionBase adds the task id to logs and chains the checks, so TmpFileOk is NameInside
 * followed by CheckFileMd5. SendPlugInInfo fills one static request per call, and CSyncSendScope
 * sets the global direct-send flag for its lifetime. SendOldMsg2PlugIn sends a byte-swapped head
 * and then, only if that succeeded, the content.
 */
#include "action_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "agent/checked_exe.h"
#include "agent/conn/conn_api.h"
#include "agent/conn/conn_deps.h"
#include "agent/plugin/plugin_mgr.h"
#include "task_path.h"
#include "util/tulip_head.h"

namespace {

// The old-protocol message type that hands a plugin a task's program or file.
constexpr uint16_t OLD_PLUGIN_TYPE_TASK = 4;
// Highest id ParsePluginIdOpt accepts; each caller gives the lowest.
constexpr uint32_t PLUGIN_ID_OPT_LAST = 1032;

}  // namespace

bool ReadNumber(const char* psz, uint32_t* pulValue) {
    // A leading digit is required, so an empty string, a sign or leading spaces fail, although
    // strtoul would accept them; trailing text fails through pszEnd.
    if (psz == nullptr || *psz < '0' || *psz > '9')
        return false;
    char* pszEnd = nullptr;
    const unsigned long ul = strtoul(psz, &pszEnd, 10);
    if (*pszEnd != '\0' || ul > UINT32_MAX)
        return false;
    *pulValue = static_cast<uint32_t>(ul);
    return true;
}

bool CheckFileOpt(const char* pszFile) {
    // A null option passes; 127 characters pass, 128 fail.
    if (pszFile != nullptr && strlen(pszFile) > 127) {
        AGENT_LOG(ERR, "file len exteed: %s", pszFile);
        return false;
    }
    return true;
}

bool CheckMd5Opt(const char* pszMd5) {
    if (pszMd5 == nullptr)
        return true;
    if (strlen(pszMd5) != 32) {
        AGENT_LOG(ERR, "md5 len not 32: %s", pszMd5);
        return false;
    }
    // With the length already 32, strspn counting 32 leading hex characters means every character
    // is hex.
    if (strspn(pszMd5, "0123456789abcdefABCDEF") != 32) {
        AGENT_LOG(ERR, "unvalid md5: %s", pszMd5);
        return false;
    }
    return true;
}

const char* TaskBaseDir() {
    return g_ConfMgr.Paths().szBaseDir;
}

const char* TaskTmpDir() {
    return g_ConfMgr.Paths().szTmpDir;
}

int OpenTmpDir() {
    // O_CLOEXEC keeps this descriptor out of programs the agent forks and execs; the caller must
    // close it.
    return open(TaskTmpDir(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

uint32_t CheckFileMd5(const char* pszPath, const char* pszMd5) {
    // Existence is tested first, so a missing file reports AG_RT_FILE_FAIL even when pszMd5 is
    // null.
    if (access(pszPath, F_OK) != 0) {
        AGENT_LOG(DBG, "file not exist: %s", pszPath);
        return AG_RT_FILE_FAIL;
    }
    if (pszMd5 == nullptr) {
        AGENT_LOG(DBG, "sMd5 is NULL!");
        return AG_RT_NULL_ARG;
    }
    CCheckedExe oFile;
    if (!oFile.Open(pszPath)) {
        AGENT_LOG(DBG, "call  CFileOper::GetFileMd5 fail. ulRet[%u], file: %s", AG_RT_FILE_OPEN_ERR,
                  pszPath);
        return AG_RT_FILE_OPEN_ERR;
    }
    if (strncmp(oFile.Md5(), pszMd5, 32) != 0) {
        AGENT_LOG(ERR, "file md5 not match: %s, sMd5[%s] sTargetMd5[%s]", pszPath, oFile.Md5(),
                  pszMd5);
        return AG_RT_MD5_NOT_MATCH;
    }
    return AG_RT_OK;
}

bool CTaskActionBase::NameInside(const char* pszDir, const char* pszName,
                                 std::string* psPath) const {
    if (TaskPathInside(pszDir, pszName, psPath))
        return true;
    AGENT_LOG(ERR, "task_id[%llu], refuse file name outside %s: %s", TaskId(), pszDir, pszName);
    return false;
}

uint32_t CTaskActionBase::TmpFileOk(const char* pszName, const char* pszMd5,
                                    std::string* psPath) const {
    // NameInside fills psPath and the digest check then uses it, so the caller gets the path that
    // was checked.
    if (!NameInside(TaskTmpDir(), pszName, psPath))
        return AG_RT_UNVALID_TASK;
    const uint32_t ulRet = CheckFileMd5(psPath->c_str(), pszMd5);
    if (ulRet != AG_RT_OK)
        AGENT_LOG(ERR, "task_id[%llu], IsFileOk fail. ulRet[%u], file: %s", TaskId(), ulRet,
                  psPath->c_str());
    return ulRet;
}

bool CTaskActionBase::ParsePluginIdOpt(uint32_t ulFirst, uint32_t* pulId) const {
    bool bOk = true;
    // Each -p overwrites *pulId, so the last one wins, but one invalid occurrence makes the result
    // false; with no -p, *pulId keeps its incoming value.
    const bool bScanned = ForEachOpt("p:", [&](char, const char* pszArg) {
        if (!ReadNumber(pszArg, pulId) || *pulId < ulFirst || *pulId > PLUGIN_ID_OPT_LAST) {
            AGENT_LOG(ERR, "unvalid plugin_id: %u", *pulId);
            bOk = false;
        }
    });
    return bScanned && bOk;
}

bool CTaskActionBase::SendPlugInInfo(uint32_t ulPluginId, uint8_t ucKind,
                                     const tPlugInCnf* pstCnf) const {
    // One buffer shared by every call, cleared each time so no field of an earlier request carries
    // over.
    static tUpdtPlugInInfoReq s_stReq;
    memset(&s_stReq, 0, sizeof(s_stReq));
    s_stReq.ulAgentId = g_ConfMgr.m_stCnf.ulAgentId;
    s_stReq.ulValue2 = PlugInMask();
    s_stReq.ucValue3 = 1;
    s_stReq.ucPlugInCnt = ucKind;
    if (pstCnf != nullptr)
        s_stReq.astPlugIn[0] = *pstCnf;
    // Set after the copy, so the argument always overrides the id inside pstCnf.
    s_stReq.astPlugIn[0].ulPluginId = ulPluginId;
    const bool bRet = CConnApi::Instance()->CommonSendReq(
        m_pstCtx->pstApiCtx, PLUGIN_ID_1000_AGENT_BASE, CMD_ACNF_UPDT_PLUGIN_INFO,
        static_cast<uint32_t>(m_pstCtx->iSessId), &s_stReq);
    AGENT_ASSERT(bRet);
    return bRet;
}

// Each destructor restores what its constructor saw, so nested scopes unwind correctly.
CSyncSendScope::CSyncSendScope() : m_bOld(g_StatusMgr.bSyncDirectSend) {
    g_StatusMgr.bSyncDirectSend = true;
}

CSyncSendScope::~CSyncSendScope() {
    g_StatusMgr.bSyncDirectSend = m_bOld;
}

uint32_t SendOldMsg2PlugIn(uint32_t ulPluginId, uint16_t usFuncId, const void* pContent,
                           uint32_t ulContentLen, uint32_t ulHeadContentLen) {
    tOldPlugInHead stHead = {};
    stHead.ulPluginId = ulPluginId;
    stHead.usType = OLD_PLUGIN_TYPE_TASK;
    stHead.usFuncId = usFuncId;
    stHead.ulContentLen = ulHeadContentLen;
    // Swaps the head's fields in place, so all of them must be set before this call.
    TulipOldPlugInHeadSwap(&stHead);
    uint32_t ulRet = CNetMgr::SendMsg2PlugIn(ulPluginId, reinterpret_cast<const uint8_t*>(&stHead),
                                             sizeof(stHead));
    // The head announces ulHeadContentLen, which may differ from what is sent here: with
    // ulContentLen 0 only the head goes out.
    if (ulRet == AG_RT_OK && ulContentLen > 0)
        ulRet = CNetMgr::SendMsg2PlugIn(ulPluginId, static_cast<const uint8_t*>(pContent),
                                        ulContentLen);
    return ulRet;
}
