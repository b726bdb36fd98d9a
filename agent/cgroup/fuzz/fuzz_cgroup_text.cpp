// The texts the control-group manager reads from the system and its settings
// file: mountinfo, "/proc/<pid>/cgroup", settings lines, sizes, keyed memory
// files and group paths. Byte 0 picks the parser; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/cgroup/cgroup_host.h"
#include "agent/cgroup/cgroup_layout.h"
#include "agent/cgroup/cgroup_settings.h"

// Each case feeds one parser and traps when a rule that parser must keep is broken. Mountinfo
// parsing may yield only cpu and memory mounts. A settings line must leave switch below 32 and
// interval at 10 or more. A nonzero size must be at least 10 MiB.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t ulSize) {
    if (ulSize == 0)
        return 0;
    const std::string s(reinterpret_cast<const char*>(pucData + 1), ulSize - 1);
    // Byte 0 modulo 6 picks the case, so values 5, 11 and so on reach the group-path checks.
    switch (pucData[0] % 6) {
        case 0: {
            // Text after the first byte 0x01 is the controller list. Without one, the list is
            // empty and the whole text is read as mountinfo.
            const size_t ulCut = s.find('\x01');
            const std::string sCtls = ulCut == std::string::npos ? "" : s.substr(ulCut + 1);
            const tCgroupLayout st = ParseCgroupMountInfo(s.substr(0, ulCut), sCtls.c_str());
            for (const auto& it : st.mapMounts)
                if (it.first != "cpu" && it.first != "memory")
                    __builtin_trap();
            FindUnifiedMount(s);
            break;
        }
        case 1: {
            const auto map = ParseProcCgroup(s);
            for (const auto& it : map) IsGroupWithin(it.second, GroupOf(map, it.first, false));
            break;
        }
        case 2: {
            tCgroupSettings st;
            ApplyCgroupSettingLine(s, &st);
            if (st.ulSwitch >= 32 || st.ulInterval < 10)
                __builtin_trap();
            break;
        }
        case 3: {
            const uint64_t ull = ParseCgroupSize(s.c_str());
            if (ull != 0 && ull < 10485760)
                __builtin_trap();
            break;
        }
        case 4: {
            uint32_t ul = 0;
            CgroupKeyedValue(s, "oom_kill", &ul);
            break;
        }
        default:
            // A path accepted by IsCleanGroupPath must never contain a "/../" segment.
            if (IsCleanGroupPath(s) && s.find("..") != std::string::npos &&
                s.find("/../") != std::string::npos)
                __builtin_trap();
            IsServiceUnitGroup(s);
            break;
    }
    return 0;
}
