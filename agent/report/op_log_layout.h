// Field layouts of the agent's own operation-log records, one table per data
// type, so readers of the wire (the test server, tests) name the same fields
// the senders fill. Derived from the record structures where they exist.
#pragma once

#include <cstddef>
#include <cstdint>

// One integer (1, 2, 4 or 8 bytes, big-endian on the wire unless one byte) or
// a NUL-padded text of ulWidth bytes.
struct tOpLogField {
    const char* pszName;
    uint32_t ulOff;
    uint32_t ulWidth;
    bool bText;
};

struct tOpLogLayout {
    uint32_t ulTblId;
    uint32_t ulRecLen;
    const tOpLogField* pstFields;
    size_t nFields;
};

// The layout of a data type the agent sends itself, or nullptr.
const tOpLogLayout* FindOpLogLayout(uint32_t ulTblId);
