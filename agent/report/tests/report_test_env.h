// Shared by the report tests: a private log read back by the tests, a
// capturing report sender, a scripted random source and packet builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sa_test/log_capture.h"
#include "util/tulip_records.h"

namespace reporttest {

// The agent log, read back by the tests (the suite's capture).
using satest::LogCount;
using satest::LogHas;
using satest::MarkLog;
const std::string& TestDir();

// One report as it left through the sender.
struct tSent {
    uint32_t ulCmd;
    uint8_t ucFuncId;
    // Aligned so that the packed records' fields can be read in place.
    alignas(8) tDPRpOpLogReq stOpLog;      // valid for 302
    alignas(8) tDPRpOldDataReq stOldData;  // valid for 303
};
extern std::vector<tSent> g_vSent;
extern bool g_bSendOk;
// The next values ReportRand returns (then 0).
extern std::vector<uint32_t> g_vRand;

// A host-form data package of ulLen bytes (>= 87): command 301 (or 302) with
// the record's plugin id and function id (table id for 302), and acEcho
// carrying the record count and sysid.
std::vector<char> MakeDataPkg(uint32_t ulLen, uint32_t ulCmd = 301, uint32_t ulPluginId = 1001,
                              uint32_t ulFuncId = 5, uint16_t usSysId = 0, uint16_t usNum = 1);

// A decoded data package in host form: head, the whole record (301 or 302)
// with ulContentLen content bytes (numbered by ulNo, also its function id and
// data sequence), then ulTail more bytes.
std::vector<char> MakeHostDataPkg(uint32_t ulCmd, uint32_t ulContentLen, uint32_t ulNo,
                                  uint32_t ulTail = 0);

// Passes the replay gate's delay, then runs batches 40 ms apart on the agent
// clock until the cache is empty (at most 5000 batches).
void DrainCache();

uint32_t Be32(const void* p);

// Resets the report state, the counters, the clock and the capture.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace reporttest
