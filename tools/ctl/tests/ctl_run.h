// `brisca-ctl status --json` on a base directory, as the tests run it: with
// a monitor segment key of its own, so that no real segment is read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sa_test/run_cmd.h"

namespace ctl_test {

struct CtlResult {
    int iExit = -1;
    nlohmann::json j;  // discarded when the output is no JSON
};

inline CtlResult RunCtl(const std::string& sBase, const std::string& sShmKey) {
    std::string sOut;
    CtlResult stRes;
    stRes.iExit = satest::RunCmd(
        std::string(CTL_BIN) + " -b '" + sBase + "' --shm-key " + sShmKey + " status --json",
        &sOut);
    stRes.j = nlohmann::json::parse(sOut, nullptr, false);
    return stRes;
}

}  // namespace ctl_test
