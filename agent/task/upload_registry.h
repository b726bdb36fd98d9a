// The uploads in progress: task id -> the 603 record the upload action sent
// (the copy's name in the temporary directory, its digest and length). The
// upload service serves 604 sections only of a file registered here by a
// running task. Entries of tasks that are no longer running are dropped
// whenever the registry is used.
#pragma once

#include <cstdint>

struct tFileInfo;

void RegisterUpload(const tFileInfo& stInfo);
void UnregisterUpload(uint64_t ullTaskId);
// The registered record of a running upload of that task, or null.
const tFileInfo* FindUpload(uint64_t ullTaskId);
