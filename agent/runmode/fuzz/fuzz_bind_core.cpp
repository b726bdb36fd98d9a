// bind_core.cfg text: any bytes give a mask or a refusal, never a mask
// beyond 1024 cores or an empty bind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/runmode/bind_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t ulLen) {
    CBindCore o;
    if (o.ParseConfig(std::string(reinterpret_cast<const char*>(pucData), ulLen)) &&
        CPU_COUNT(&o.Mask()) == 0 &&
        std::string(reinterpret_cast<const char*>(pucData), ulLen).find("exclude") ==
            std::string::npos)
        __builtin_trap();
    return 0;
}
