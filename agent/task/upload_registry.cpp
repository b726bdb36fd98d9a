/*
 * Keeps one file record per task id in a function-local static map. Registering and looking up
 * first drop every entry whose task CTaskService reports as not running, so FindUpload returns
 * only records of running tasks. A second registration for the same task replaces the first.
 */
#include "upload_registry.h"

#include <map>

#include "task_service.h"
#include "util/tulip_records.h"

namespace {

std::map<uint64_t, tFileInfo>& Uploads() {
    static std::map<uint64_t, tFileInfo> s_map;
    return s_map;
}

void Purge() {
    auto& m = Uploads();
    for (auto it = m.begin(); it != m.end();)
        it = CTaskService::IsRunning(it->first) ? std::next(it) : m.erase(it);
}

}  // namespace

void RegisterUpload(const tFileInfo& stInfo) {
    Purge();
    const uint64_t ullTaskId = stInfo.ullTaskId;  // a copy: the record is packed
    Uploads()[ullTaskId] = stInfo;
}

void UnregisterUpload(uint64_t ullTaskId) {
    Uploads().erase(ullTaskId);
}

const tFileInfo* FindUpload(uint64_t ullTaskId) {
    Purge();
    const auto it = Uploads().find(ullTaskId);
    return it == Uploads().end() ? nullptr : &it->second;
}
