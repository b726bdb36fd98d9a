// What the task actions share: option checks, the agent's directories, the
// digest check of a file and the plugin-information request (403).
#pragma once

#include <cstdint>
#include <string>

#include "task_action.h"

struct tPlugInCnf;

// Reads an unsigned decimal number; false for anything else.
bool ReadNumber(const char* psz, uint32_t* pulValue);

// A file option: at most 127 characters ("file len exteed: %s" otherwise).
bool CheckFileOpt(const char* pszFile);
// An md5 option: exactly 32 characters of 0-9, a-f, A-F.
bool CheckMd5Opt(const char* pszMd5);
// Keep the option in *ppsz and check it as above.
inline bool TakeFileOpt(const char* pszArg, const char** ppsz) {
    *ppsz = pszArg;
    return CheckFileOpt(pszArg);
}
inline bool TakeMd5Opt(const char* pszArg, const char** ppsz) {
    *ppsz = pszArg;
    return CheckMd5Opt(pszArg);
}

// The agent's base directory and its temporary directory.
const char* TaskBaseDir();
const char* TaskTmpDir();
// The temporary directory, opened (O_DIRECTORY); -1 when it cannot be.
int OpenTmpDir();

// The file's digest against 32 hex digits (links followed): 0, 10007 when it
// does not exist, 10010 without a digest, 15015 when it cannot be read,
// 10006 when it differs (compared exactly: upper case never matches).
uint32_t CheckFileMd5(const char* pszPath, const char* pszMd5);

// The base of the actions: the task id and the names they work on.
class CTaskActionBase : public CTaskAction {
protected:
    unsigned long long TaskId() const { return m_pstCtx->ullTaskId; }
    // A name from the server below pszDir: the canonical path, or false
    // (logged) when the name would lead anywhere else.
    bool NameInside(const char* pszDir, const char* pszName, std::string* psPath) const;
    // A file the server sent into the temporary directory: its canonical
    // path in *psPath when the name stays inside (else 10003) and its digest
    // matches (else the check's code, logged).
    uint32_t TmpFileOk(const char* pszName, const char* pszMd5, std::string* psPath) const;
    // Reads -p into *pulId: ulFirst to 1032 (the options accept one id beyond
    // the plugin table); logged and false otherwise, or when the option
    // scanner fails.
    bool ParsePluginIdOpt(uint32_t ulFirst, uint32_t* pulId) const;
    // Sends the plugin-information request (403) that expects an answer;
    // ucKind 1 carries the plugin's configuration, 2 names a removed plugin.
    bool SendPlugInInfo(uint32_t ulPluginId, uint8_t ucKind, const tPlugInCnf* pstCnf) const;
};

// Synchronous sends on for the life of the object, then as they were.
class CSyncSendScope {
public:
    CSyncSendScope();
    ~CSyncSendScope();
    CSyncSendScope(const CSyncSendScope&) = delete;
    CSyncSendScope& operator=(const CSyncSendScope&) = delete;

private:
    bool m_bOld;
};

// Sends an old-protocol message (head in host form, then the content) to a
// plugin; 0 or the send's result code.
uint32_t SendOldMsg2PlugIn(uint32_t ulPluginId, uint16_t usFuncId, const void* pContent,
                           uint32_t ulContentLen, uint32_t ulHeadContentLen);
