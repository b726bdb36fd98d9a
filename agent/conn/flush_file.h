// Whole-file writes that never leave a cut file behind: the bytes go to a
// temporary file beside the target, are synced to disk, and the temporary
// file is renamed over the target. A crash leaves the old or the new file.
#pragma once

#include <cstdint>

// 0 or -1 (logged: "open file fail:%s", or the short write with errno).
int FlushDataToDisk(const char* szPath, const void* pData, uint32_t ulSize);
