// Big-endian loads and stores on unaligned bytes, for the wire formats.
#pragma once

#include <endian.h>

#include <cstdint>
#include <cstring>

namespace netmgr_bytes {

// The memcpy into a local reads the bytes without any alignment or type punning, so p may point
// anywhere inside a packed wire buffer. be16toh then swaps only on a little-endian host.
inline uint16_t LoadBe16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return be16toh(v);
}
inline uint32_t LoadBe32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return be32toh(v);
}
inline uint64_t LoadBe64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return be64toh(v);
}
// The value is converted before it is copied, so p needs no alignment and the bytes always land
// most significant first.
inline void StoreBe16(uint8_t* p, uint16_t v) {
    v = htobe16(v);
    memcpy(p, &v, sizeof v);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
    v = htobe32(v);
    memcpy(p, &v, sizeof v);
}
inline void StoreBe64(uint8_t* p, uint64_t v) {
    v = htobe64(v);
    memcpy(p, &v, sizeof v);
}

}  // namespace netmgr_bytes
