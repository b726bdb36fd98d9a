// Decrypted settings text: the connection setting lines and the file key
// settings lines.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "agent/protect/conn_config.h"
#include "agent/protect/file_key_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t ulLen) {
    const std::string sText(reinterpret_cast<const char*>(pucData), ulLen);
    CConnConfig o;
    if (o.ParseConfig(sText) && o.HasIp() && strlen(o.Ip()) > 15)
        __builtin_trap();
    tFileKeyConf st = DefaultFileKeyConf();
    if (ParseFileKeyConf(sText, &st))
        for (const tFileKeyKind& k : st.astKind)
            if (k.ucRotation > 7)
                __builtin_trap();
    return 0;
}
