// Decrypted environment settings: any bytes reach the XML parser and the
// checks (file paths and patterns included).
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/runmode/sp_env_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t ulLen) {
    CSpEnvConfig& o = CSpEnvConfig::Instance();
    o.ParseConfig(std::string(reinterpret_cast<const char*>(pucData), ulLen));
    const int i = o.Allows(1005);
    if (i < -1 || i > 1 || (i == -1) == o.Identified())
        __builtin_trap();
    return 0;
}
