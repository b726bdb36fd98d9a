// The task actions that move files: download (601, section by section into
// the temporary directory), uncompress (a zip archive there into a folder
// there) and upload (603: the file server then fetches the prepared copy
// with 604, served by CUploadFileService). Each instance is made on first use.
#pragma once

#include <cstdint>

class CTaskAction;

CTaskAction& DownloadAction();
CTaskAction& UncompressAction();
CTaskAction& UploadAction();

// Option checks shared by the file actions; each logs its refusal.
// A file option: at most 127 characters.
bool CheckFileOpt(const char* pszFile);
// An md5 option: exactly 32 characters of 0-9, a-f, A-F.
bool CheckMd5Opt(const char* pszMd5);
// The agent's temporary directory, opened (O_DIRECTORY); -1 when it cannot be.
int OpenTmpDir();
