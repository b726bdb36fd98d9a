// A magic record (the first 22 bytes) and a protected file (the rest): the
// key restoration and the decryption take any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/protect/file_key_conf.h"
#include "agent/protect/key_magic.h"
#include "agent/protect/protected_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t ulLen) {
    static const tFileKeyConf s_stConf = DefaultFileKeyConf();
    uint8_t aucKey[FILE_KEY_LEN] = {};
    const size_t ulRec = ulLen < MAGIC_RECORD_LEN ? ulLen : MAGIC_RECORD_LEN;
    if (RestoreFileKey(pucData, ulRec, &s_stConf, aucKey, sizeof(aucKey)) != MAGIC_OK)
        return 0;
    std::string sPlain;
    if (DecryptWithKey(pucData + ulRec, ulLen - ulRec, aucKey, sPlain) &&
        sPlain.size() > ulLen - ulRec)
        __builtin_trap();
    return 0;
}
