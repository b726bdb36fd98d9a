// The main configuration file: reading with the line rules, writing in the
// fixed section order, and the four backups.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "conf_line.h"
#include "conf_mgr.h"
#include "agent/file_util.h"
#include "agent/status_mgr.h"

namespace {

const char* YesNo(bool b) {
    return b ? "yes" : "no";
}

// The upper limit a number may reach: 65535 for U16 keys and 4294967295 for the rest.
uint64_t MaxOf(ECnfType eType) {
    return eType == ECnfType::U16 ? 0xFFFFu : 0xFFFFFFFFu;
}

}  // namespace

void CConfMgr::ApplySetting(const char* pszKey, const char* pszValue) {
    const tCnfKey* pstKey = FindCnfKey(pszKey);
    if (pstKey == nullptr) {
        AGENT_LOG(WARN, "unkonwn key conf : %s", pszKey);
        return;
    }
    // The key table records each field by its byte offset in m_stCnf, so one switch handles every
    // key and the type tells how to write there.
    char* pcField = reinterpret_cast<char*>(&m_stCnf) + pstKey->ulOffset;
    bool bOk = false;
    uint64_t ullNum = 0;
    switch (pstKey->eType) {
        case ECnfType::U32:
        case ECnfType::U16:
            bOk = ParseConfNumber(pszValue, MaxOf(pstKey->eType), ullNum);
            if (bOk && pstKey->eType == ECnfType::U32) {
                *reinterpret_cast<uint32_t*>(pcField) = static_cast<uint32_t>(ullNum);
            } else if (bOk) {
                *reinterpret_cast<uint16_t*>(pcField) = static_cast<uint16_t>(ullNum);
            }
            break;
        case ECnfType::YESNO:
            // Only the exact lower-case words are accepted; since "yes" and "no" differ in their
            // first letter, checking 'y' is enough.
            bOk = strcmp(pszValue, "yes") == 0 || strcmp(pszValue, "no") == 0;
            if (bOk)
                *reinterpret_cast<bool*>(pcField) = pszValue[0] == 'y';
            break;
        case ECnfType::TEXT:
            bOk = CopyConfText(pszValue, pcField, pstKey->ulSize);
            break;
    }
    // A rejected value leaves the field holding its earlier value.
    if (!bOk) {
        AGENT_LOG(ERR, "'%s' configure error. val:[%.300s]", pszKey, pszValue);
        return;
    }
    // One trailing slash is dropped from the work folder unless it is the whole path: "/data/x/"
    // becomes "/data/x", while "/" stays "/".
    if (pcField == m_stCnf.szWorkDir) {
        const size_t ulLen = strlen(m_stCnf.szWorkDir);
        if (ulLen > 1 && m_stCnf.szWorkDir[ulLen - 1] == '/')
            m_stCnf.szWorkDir[ulLen - 1] = '\0';
    } else if (pcField == reinterpret_cast<char*>(&m_stCnf.ulAgentId)) {
        // Runs on every accepted agent_id line, even when the number has not changed.
        m_stHooks.pfnOnAgentId(m_stCnf.ulAgentId);
    }
}

uint32_t CConfMgr::LoadFromFile() {
    CFileHandle stFile(fopen(m_stCnf.szCnfFileName, "r"));
    if (!stFile) {
        AGENT_LOG(ERR, "open cnf file fail: %s, errmsg: %s", m_stCnf.szCnfFileName,
                  strerror(errno));
        // The same code is returned whether the file cannot be opened or its lines cannot be read.
        return 15003;
    }
    // Reset before reading, so a file without the core-dump key leaves it at 0 rather than at the
    // last load's value.
    m_stCnf.usCoreDumpOn = 0;
    const bool bRead = ReadConfLines(
        stFile.get(),
        [](const char* pszKey, const char* pszValue, void* pCtx) {
            static_cast<CConfMgr*>(pCtx)->ApplySetting(pszKey, pszValue);
        },
        this);
    if (!bRead) {
        AGENT_LOG(ERR, "open cnf file fail: %s, errmsg: %s", m_stCnf.szCnfFileName,
                  strerror(errno));
        return 15003;
    }
    return 0;
}

bool CConfMgr::RotateBackups() {
    const char* pszMain = m_stCnf.szCnfFileName;
    char szFrom[CNF_PATH_LEN + 16];
    char szTo[CNF_PATH_LEN + 16];
    // Works from the highest number down, so each backup moves into a slot just emptied. With
    // BACKUP_CNT 4: _bak_3 goes to _bak_4, then _bak_2 to _bak_3, then _bak_1 to _bak_2, and last
    // the main file is linked as _bak_1.
    for (int n = BACKUP_CNT; n >= 1; --n) {
        if (n == 1) {
            snprintf(szFrom, sizeof(szFrom), "%s", pszMain);
        } else {
            snprintf(szFrom, sizeof(szFrom), "%s_bak_%d", pszMain, n - 1);
        }
        snprintf(szTo, sizeof(szTo), "%s_bak_%d", pszMain, n);
        // A missing source, such as a backup never made yet, is skipped and does not stop the
        // rotation.
        if (access(szFrom, F_OK) != 0)
            continue;
        // link can only succeed because the earlier step has already moved _bak_1 away; the main
        // file keeps its name.
        const int iRet = n == 1 ? link(szFrom, szTo) : rename(szFrom, szTo);
        if (iRet != 0) {
            AGENT_LOG(ERR, "rename file fail: %s, errmsg: %s", szFrom, strerror(errno));
            // Stops at the first failure, leaving the backups shifted only as far as the rotation
            // got.
            return false;
        }
    }
    return true;
}

namespace {

// A number or yes/no key holding its default (texts are never LOCAL).
bool HoldsDefault(const tCnfKey& stKey, const char* pcField) {
    switch (stKey.eType) {
        case ECnfType::U32:
            return *reinterpret_cast<const uint32_t*>(pcField) == stKey.ulDefault;
        case ECnfType::U16:
            return *reinterpret_cast<const uint16_t*>(pcField) == stKey.ulDefault;
        case ECnfType::YESNO:
            return *reinterpret_cast<const bool*>(pcField) == (stKey.ulDefault != 0);
        case ECnfType::TEXT:
            break;
    }
    return false;
}

void WriteKey(FILE* pFile, const tCnfKey& stKey, const char* pcField) {
    switch (stKey.eType) {
        case ECnfType::U32:
            fprintf(pFile, "%s\t\t%u\n", stKey.pszName,
                    *reinterpret_cast<const uint32_t*>(pcField));
            break;
        case ECnfType::U16:
            fprintf(pFile, "%s\t\t%u\n", stKey.pszName,
                    static_cast<unsigned>(*reinterpret_cast<const uint16_t*>(pcField)));
            break;
        case ECnfType::YESNO:
            fprintf(pFile, "%s\t\t%s\n", stKey.pszName,
                    YesNo(*reinterpret_cast<const bool*>(pcField)));
            break;
        case ECnfType::TEXT:
            fprintf(pFile, "%s\t\t%s\n", stKey.pszName, pcField);
            break;
    }
}

// The keys of one section to write: all of them, but only the changed ones
// of LOCAL.
bool Written(const tCnfKey& stKey, ECnfSection eSection, const char* pcBase) {
    // Every key of a non-LOCAL section is written; a LOCAL key is written only when its value
    // differs from its default.
    return stKey.eSection == eSection &&
           (eSection != ECnfSection::LOCAL || !HoldsDefault(stKey, pcBase + stKey.ulOffset));
}

}  // namespace

bool CConfMgr::WriteSettings(FILE* pFile) const {
    const char* pcBase = reinterpret_cast<const char*>(&m_stCnf);
    // The file always begins with this marker line, before any section.
    fprintf(pFile, "#tulip_v5 conf\n");
    for (size_t s = 0; s < kCnfSectionCnt; ++s) {
        const tCnfSectionDesc& stSection = kCnfSections[s];
        bool bHeaded = false;
        // Every section except LOCAL gets its heading even when it has no keys. LOCAL is headed
        // only when its first changed key is about to be written.
        if (stSection.eSection != ECnfSection::LOCAL) {
            fprintf(pFile, "\n%s\n", stSection.pszComment);
            bHeaded = true;
        }
        // With agent id 0, ORIG_REMOTE writes none of its keys, though its heading above has
        // already gone out.
        if (stSection.eSection == ECnfSection::ORIG_REMOTE && m_stCnf.ulAgentId == 0)
            continue;
        for (size_t i = 0; i < kCnfKeyCnt; ++i) {
            const tCnfKey& stKey = kCnfKeys[i];
            if (!Written(stKey, stSection.eSection, pcBase))
                continue;
            if (!bHeaded) {
                fprintf(pFile, "\n%s\n", stSection.pszComment);
                bHeaded = true;
            }
            WriteKey(pFile, stKey, pcBase + stKey.ulOffset);
        }
    }
    // fprintf results are not checked one by one; the stream's error flag catches any failed write
    // at the end.
    return ferror(pFile) == 0;
}

void CConfMgr::ReportWriteFailure(const char* pszText) {
    m_stHooks.pfnSendDevLog(pszText);
    ++g_StatusMgr.stMonitor.ulFileWriteErr;
}

// The new file is written and synced beside the main file before the backups
// rotate, so a failed write leaves the main file and its backups as they were.
// The main file is linked, not moved, to _bak_1: it stays in place until the
// new one replaces it.
bool CConfMgr::WriteFile() {
    const char* pszMain = m_stCnf.szCnfFileName;
    CReplaceFile stFile(pszMain);
    if (stFile.File() == nullptr) {
        AGENT_LOG(ERR, "open cnf file fail: %s, errmsg: %s", pszMain, strerror(errno));
        ReportWriteFailure("open cnf fail. maybe disk read only");
        return false;
    }
    const bool bWritten = WriteSettings(stFile.File());
    // Both the flush in Finish and the content write must succeed; Finish is called first so it
    // runs even when the content write failed.
    if (!stFile.Finish() || !bWritten) {
        AGENT_LOG(ERR, "write cnf file fail: %s, errmsg: %s", pszMain, strerror(errno));
        ReportWriteFailure("write cnf fail. maybe disk full");
        return false;
    }
    // The backups move only after the new content is complete, so a failed write never costs a
    // backup.
    if (!RotateBackups())
        return false;
    // Only this step puts the new content under the main name; until then the old file is still in
    // place.
    if (!stFile.Replace()) {
        AGENT_LOG(ERR, "rename file fail: %s, errmsg: %s", pszMain, strerror(errno));
        ReportWriteFailure("write cnf fail. maybe disk full");
        return false;
    }
    return true;
}
