// Byte helpers shared by the protocol tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "00 01 ff" (blanks optional) to bytes.
inline Bytes Hex(const std::string& s) {
    Bytes v;
    int iHalf = -1;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            continue;
        }
        if (iHalf < 0) {
            iHalf = d;
        } else {
            v.push_back(static_cast<uint8_t>(iHalf << 4 | d));
            iHalf = -1;
        }
    }
    return v;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes v;
    for (const Bytes& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

inline const Bytes END_MARKER = Hex("ff ff ff ff ff ff");

// Bytes of a record, for comparing structures with gtest's messages.
template <class T>
Bytes RecordBytes(const T& st) {
    const auto* p = reinterpret_cast<const uint8_t*>(&st);
    return Bytes(p, p + sizeof(T));
}

// A copy of a packed record's field: gtest takes its arguments by reference,
// and a reference to a misaligned packed member is undefined behaviour.
template <class T>
T Val(T v) {
    return v;
}
