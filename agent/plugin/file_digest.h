// The digest check of an executable before it is run.
#pragma once

// True when pszPath is a regular file (or a link to one) whose MD5 digest is
// the 32 lower-case hex digits pszMd5. Reads the file in 64 KiB blocks.
bool IsFileOk(const char* pszPath, const char* pszMd5);
