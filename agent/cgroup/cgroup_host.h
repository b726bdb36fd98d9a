// Facts of the host the control-group manager needs: whether the agent runs
// in a container or another mount namespace, physical memory, processor
// count, and whether the kernel charges kernel memory to memory groups. The
// files read are named in tCgroupHostPaths so tests point them at fixtures.
#pragma once

#include <cstdint>
#include <string>

struct tCgroupHostPaths {
    std::string sProcDir = "/proc";  // "<dir>/1/sched", "<dir>/1/cgroup", "<dir>/meminfo", ...
    std::string sBootDir = "/boot";  // "<dir>/config-<release>"
};

// Process 1 as the host sees it (first line of "<proc>/1/sched"): 1 → not in
// a container, above 1 → in one; otherwise "<proc>/1/cgroup": in a container
// unless some line's third field is exactly "/" (an empty or unreadable file
// means not in one).
bool DetectInContainer(const tCgroupHostPaths& stPaths);
// Whether the mount namespace of ulPid differs from the agent's own; false
// when either link cannot be read.
bool IsInOtherMntNs(const tCgroupHostPaths& stPaths, uint32_t ulPid);

// "MemTotal:" of "<proc>/meminfo" in bytes, 0 when absent.
uint64_t PhysMemBytes(const tCgroupHostPaths& stPaths);
// Lines of "<proc>/cpuinfo" beginning "processor\t:", 0 when unreadable.
uint32_t ProcessorCount(const tCgroupHostPaths& stPaths);

// The value of a kernel build option in "<boot>/config-<release>", "" when
// the file or the option is absent.
std::string GetKernelMacro(const tCgroupHostPaths& stPaths, const std::string& sRelease,
                           const char* pszName);
// Whether the boot command line turns kernel-memory accounting off.
bool IsNokmemSwitchSetup(const tCgroupHostPaths& stPaths);
// The decision for a kernel release (nokmem and the option given).
bool IsKmemAccountingEnabled(const std::string& sRelease, const std::string& sKmemOption,
                             bool bNokmem);
// 512 MiB for every started 32 GiB of memory, at most 2 GiB; 0 when kernel
// memory is not charged.
uint64_t ExtraMemForKmem(bool bEnabled, uint64_t ullPhysBytes);

// In a text of "key value" pairs, the value of the first key equal to
// pszKey (its low 32 bits). False at the end or at a value that is no number.
bool CgroupKeyedValue(const std::string& sText, const char* pszKey, uint32_t* pulValue);
