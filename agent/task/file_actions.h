// The task actions that move files: download (601, section by section into
// the temporary directory), uncompress (a zip archive there into a folder
// there) and upload (603: the file server then fetches the prepared copy
// with 604, served by CUploadFileService). Each instance is made on first use.
#pragma once

#include <cstdint>

#include "action_util.h"

class CTaskAction;

CTaskAction& DownloadAction();
CTaskAction& UncompressAction();
CTaskAction& UploadAction();

// The option checks (CheckFileOpt, CheckMd5Opt) and the temporary directory
// (OpenTmpDir) are the ones every action shares (action_util.h).
