// The records of the plugin reports: the base-info record (data type 16407,
// 137 bytes) and the file-digest record (data type 16482, variable length),
// with the helpers that fill them. Shared by the sender and the readers of
// the wire (the test server).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t PLUGIN_BASE_INFO_TBL_ID = 16407;
constexpr uint32_t SCRIPT_INFO_TBL_ID = 16482;
constexpr uint32_t PLUGIN_BASE_INFO_LEN = 137;
// The largest body of one report.
constexpr uint32_t RESOURCE_REPORT_MAX_BODY = 10240;

// Offsets in tPlugInBaseInfo. BE: big-endian 32-bit; texts NUL-padded;
// BI_CPU_DOUBLE a host-order double.
enum : uint32_t {
    BI_PLUGIN_ID = 8,
    BI_MD5 = 12,       // 33
    BI_CPU_TEXT = 45,  // 20
    BI_RSS = 65,
    BI_FD_NUM = 69,
    BI_READ_RATE = 73,   // 20
    BI_WRITE_RATE = 93,  // 20
    BI_CPU_DOUBLE = 113,
    BI_CG_MEM = 121,
    BI_CG_KMEM = 125,
    BI_CG_OOM = 129,
    BI_CG_MAX = 133,
};
constexpr uint32_t BI_MD5_LEN = 33;
constexpr uint32_t BI_TEXT_LEN = 20;

// The string limits of a tScriptInfo: path, IP text, MAC text, MD5 text.
constexpr uint16_t SCRIPT_PATH_MAX = 1024;
constexpr uint16_t SCRIPT_IP_MAX = 128;
constexpr uint16_t SCRIPT_MAC_MAX = 64;
constexpr uint16_t SCRIPT_MD5_MAX = 33;

// A rate in units per second as "%7.2f %-3.3s": divided by 1000 while above
// 10000, at most four times (B/s, K/s, M/s, G/s, T/s).
std::string FormatRate(uint64_t ullPerSec);
// Processor use (ticks per second) rounded to two decimals.
double RoundCpu(double dCpu);

// The difference of a monotonic counter between two samples: new - old, or
// old - new - 1 when it went back.
uint64_t CounterDiff(uint64_t ullNew, uint64_t ullOld);

struct tScriptInfo {
    std::string sPath, sIp, sMac, sMd5;
};
// Bytes a record takes on the wire: 8 zero bytes, four 16-bit lengths and the
// strings (each cut to its limit).
size_t ScriptInfoLen(const tScriptInfo& st);
// Writes the record at pucDst (ScriptInfoLen bytes).
void EncodeScriptInfo(const tScriptInfo& st, uint8_t* pucDst);
// Reads one record; the bytes it took, 0 when pucSrc holds no whole record.
size_t DecodeScriptInfo(const uint8_t* pucSrc, size_t ulLen, tScriptInfo* pst);
