// The line rules shared by the main and the temporary configuration files:
// "key<spaces or tabs>value", '#' comments, lines of at most 1023
// characters. Values that do not fit their setting are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reads every line of pFile and calls fnApply(key, value, pCtx) for each
// setting; comments and empty lines are skipped, and lines without a value,
// over-long lines and lines holding a NUL byte are logged
// ("read conf unexpectable: ...") and skipped. False on a read error.
using ConfLineFn = void (*)(const char* pszKey, const char* pszValue, void* pCtx);
bool ReadConfLines(FILE* pFile, ConfLineFn fnApply, void* pCtx);

// A base-10 unsigned number of digits only, not above ullMax.
bool ParseConfNumber(const char* pszValue, uint64_t ullMax, uint64_t& ullOut);

// Copies a text value when it fits ulSize bytes with its NUL.
bool CopyConfText(const char* pszValue, char* pszField, size_t ulSize);
