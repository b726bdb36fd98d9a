// The compact form in which the data cache keeps a package: the 74-byte head
// (ulLength still the host length), the used part of the record (its fields
// and the content bytes in use, as the connection API packs it) and the bytes
// after the record, if any. A 1 KiB user-data package takes 1134 bytes
// instead of its 10350-byte host form. A package whose record is cut short
// is kept whole. Restoring writes the unused content bytes as zeros, as they
// are in every package block, so the host form comes back byte for byte.
#pragma once

#include <cstdint>

namespace CacheEntry {

// The compact length of a host-form package that passed the cache's checks.
uint32_t CompactLen(const char* pPkg);
// Writes the compact form (CompactLen bytes) to pOut.
void Pack(const char* pPkg, char* pOut);
// The length of the compact entry at pEntry, of which ulAvail bytes may be
// read; 0 when they hold no whole valid entry.
uint32_t StoredLen(const char* pEntry, uint32_t ulAvail);
// Restores the host form of a valid entry into pOut (room for MAX_PKG_LEN
// bytes); returns its length.
uint32_t Unpack(const char* pEntry, char* pOut);

}  // namespace CacheEntry
