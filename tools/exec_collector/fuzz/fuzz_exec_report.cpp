// Any bytes through the exec report decoder and, when they decode, the JSON
// writer: neither may crash, and a decoded report is exactly as long as it
// says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/exec_collector/exec_report_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    exec_report::Report report;
    std::string error;
    if (exec_report::Decode(data, size, &report, &error)) {
        if (report.data_len != size)
            std::abort();
        std::string json = exec_report::ToJson(report);
        if (json.empty() || json.front() != '{' || json.back() != '}')
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
