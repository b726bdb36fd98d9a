// Decrypted run-mode settings: any bytes give a state code, and an accepted
// text names only ids 1000-1032 with ordered thresholds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/runmode/run_mode_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t ulLen) {
    tRunModeConf st;
    const uint16_t us =
        ParseRunModeConf(std::string(reinterpret_cast<const char*>(pucData), ulLen), &st);
    if (us > RUN_MODE_CONF_INVALID)
        __builtin_trap();
    if (us == RUN_MODE_CONF_OK) {
        if (st.ulMode0MaxMemGb >= st.ulMode1MaxMemGb)
            __builtin_trap();
        for (uint64_t ull : st.aullPlugins)
            if (ull >> (RUN_MODE_LAST_ID - RUN_MODE_FIRST_ID + 1))
                __builtin_trap();
    }
    return 0;
}
