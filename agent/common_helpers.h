// Text helpers and the processor and memory figures of the host.
#pragma once

#include <cstdint>

#include "sys_paths.h"

// A host-order IPv4 address as "a.b.c.d", most significant byte first. The
// text lives in a 16-byte static buffer that the next call overwrites: copy it
// before asking for a second one.
const char* IpToStr(uint32_t ulIp);

// Local time of a seconds value as "YYYY-MM-DD hh:mm:ss" in a 64-byte static
// buffer that the next call overwrites.
const char* TimeToStr(uint32_t ulSeconds);

// Lines of the cpuinfo file that begin with "processor\t:"; 0 when it cannot
// be opened.
uint32_t GetCpuNum(const char* pszCpuInfo = SA_PROC_CPUINFO);

// The "MemTotal:" figure of the meminfo file in kB; 0 when the file cannot be
// opened or has no such line.
uint64_t GetMemTotalKB(const char* pszMemInfo = SA_PROC_MEMINFO);

// v = ulPerCpu x processors, raised to ulLower, then cut to ulUpper (so the
// upper bound wins when the bounds cross). 32-bit arithmetic.
uint32_t CalcCpuLimit(uint32_t ulPerCpu, uint32_t ulUpper, uint32_t ulLower);
uint32_t CalcCpuLimitFor(uint32_t ulCpuNum, uint32_t ulPerCpu, uint32_t ulUpper, uint32_t ulLower);

// v = ulPercent x 1024 x MemTotal kB / 100 bytes, clamped the same way.
uint64_t CalcMemLimit(uint64_t ullPercent, uint64_t ullUpper, uint64_t ullLower);
uint64_t CalcMemLimitFor(uint64_t ullMemTotalKB, uint64_t ullPercent, uint64_t ullUpper,
                         uint64_t ullLower);
