/*
 * Builds the shared record helpers. It formats rates and processor use, takes counter steps, and
 * encodes, decodes and sizes the file-digest record. In that record each string is cut to its
 * limit and written as a big-endian 16-bit length followed by its bytes.
 */
#include "resource_records.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxDivisions = 4;
const char* const kUnits[] = {"B/s", "K/s", "M/s", "G/s", "T/s"};
constexpr size_t kScriptHead = 8;

std::string Cut(const std::string& s, uint16_t usMax) {
    return s.size() > usMax ? s.substr(0, usMax) : s;
}

uint8_t* PutString(uint8_t* puc, const std::string& s) {
    // The length fits 16 bits because every caller in this file passes a string already cut to a
    // limit of at most 1024.
    const uint16_t usBe = htons(static_cast<uint16_t>(s.size()));
    memcpy(puc, &usBe, 2);
    memcpy(puc + 2, s.data(), s.size());
    return puc + 2 + s.size();
}

bool GetString(const uint8_t*& puc, const uint8_t* pucEnd, uint16_t usMax, std::string* ps) {
    if (pucEnd - puc < 2)
        return false;
    uint16_t usBe;
    memcpy(&usBe, puc, 2);
    const uint16_t usLen = ntohs(usBe);
    // Rejects a length over the field's limit or one that runs past pucEnd, so a short buffer
    // makes the whole decode return 0.
    if (usLen > usMax || pucEnd - puc - 2 < usLen)
        return false;
    ps->assign(reinterpret_cast<const char*>(puc + 2), usLen);
    puc += 2 + usLen;
    return true;
}

}  // namespace

std::string FormatRate(uint64_t ullPerSec) {
    double d = static_cast<double>(ullPerSec);
    int i = 0;
    // The test is strictly above 10000: 10000 stays "10000.00 B/s", while 12345 becomes 12.345 and
    // prints "  12.35 K/s". After four divisions every larger value stays in T/s.
    while (d > 10000 && i < kMaxDivisions) {
        d /= 1000;
        ++i;
    }
    char sz[64];
    snprintf(sz, sizeof(sz), "%7.2f %-3.3s", d, kUnits[i]);
    return sz;
}

double RoundCpu(double dCpu) {
    char sz[64];
    snprintf(sz, sizeof(sz), "%.2f", dCpu);
    // Rounds by printing with two decimals and reading the text back, so 12.3456 becomes 12.35.
    return strtod(sz, nullptr);
}

uint64_t CounterDiff(uint64_t ullNew, uint64_t ullOld) {
    // Example: new 3 and old 7 give 7 - 3 - 1 = 3.
    return ullNew >= ullOld ? ullNew - ullOld : ullOld - ullNew - 1;
}

size_t ScriptInfoLen(const tScriptInfo& st) {
    // The 8 covers the four 2-byte length fields that follow the zeroed head.
    return kScriptHead + 8 + Cut(st.sPath, SCRIPT_PATH_MAX).size() +
           Cut(st.sIp, SCRIPT_IP_MAX).size() + Cut(st.sMac, SCRIPT_MAC_MAX).size() +
           Cut(st.sMd5, SCRIPT_MD5_MAX).size();
}

void EncodeScriptInfo(const tScriptInfo& st, uint8_t* pucDst) {
    memset(pucDst, 0, kScriptHead);
    uint8_t* puc = pucDst + kScriptHead;
    puc = PutString(puc, Cut(st.sPath, SCRIPT_PATH_MAX));
    puc = PutString(puc, Cut(st.sIp, SCRIPT_IP_MAX));
    puc = PutString(puc, Cut(st.sMac, SCRIPT_MAC_MAX));
    PutString(puc, Cut(st.sMd5, SCRIPT_MD5_MAX));
}

size_t DecodeScriptInfo(const uint8_t* pucSrc, size_t ulLen, tScriptInfo* pst) {
    if (ulLen < kScriptHead)
        return 0;
    const uint8_t* puc = pucSrc + kScriptHead;
    const uint8_t* pucEnd = pucSrc + ulLen;
    if (!GetString(puc, pucEnd, SCRIPT_PATH_MAX, &pst->sPath) ||
        !GetString(puc, pucEnd, SCRIPT_IP_MAX, &pst->sIp) ||
        !GetString(puc, pucEnd, SCRIPT_MAC_MAX, &pst->sMac) ||
        !GetString(puc, pucEnd, SCRIPT_MD5_MAX, &pst->sMd5))
        return 0;
    return static_cast<size_t>(puc - pucSrc);
}
