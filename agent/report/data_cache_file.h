// The data cache across an orderly restart. At exit the waiting packages go,
// in their compact form, to one file in the configuration directory; the next
// start reads it back before the link comes up. The file holds trusted data:
// 0600, written whole or not at all (temporary file, fsync, rename, fsync of
// the directory), with a format version and a CRC-32 over everything after
// the checksum field.
//
// A file is read once: it is loaded into the cache, removed, and only then
// replayed through the cache. A crash between the removal and the replay
// loses those packages, but no package is ever replayed twice. A missing
// file is no event; a truncated, corrupt or other-version file is ignored
// with one log line and its packages are counted as lost, as are packages
// that do not fit the cache or a file that cannot be removed.
//
// Costs: at exit one write of the waiting bytes (at most the cache size) and
// two fsyncs; at start one read of the file into a buffer of its size.
#pragma once

#include <cstdint>

class CDataCacheMgr;

namespace DataCacheFile {

// The version of the file and of the entry form it holds; a file of another
// version is not read.
constexpr uint32_t VERSION = 1;

// Writes the waiting packages of oCache to pszPath; the number written (0
// when none wait or the write failed, with a log line; no file is left then).
uint32_t Save(const CDataCacheMgr& oCache, const char* pszPath);

// Reads pszPath, removes it and appends its packages to oCache; the number
// appended.
uint32_t Load(CDataCacheMgr& oCache, const char* pszPath);

}  // namespace DataCacheFile
