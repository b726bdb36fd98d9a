// The fuzz targets run without the logger: every line is dropped.
#pragma once

#include <cstdint>

namespace SEC {
bool LogLevelOn(uint32_t) {
    return false;
}
void LogAssertFailed(const char*, int, const char*, const char*) {}
}  // namespace SEC

void AgentLog(uint32_t, const char*, ...) {}
