// File operations on control-group directories. Paths are a mount point and
// a group path of plain components below it (IsCleanGroupPath); every
// component is opened without following links, so nothing is written outside
// the hierarchy. The same calls work on a fixture tree in a test directory.
//
// Costs: one open and one write per value; creating a group opens each
// component of its path once.
#pragma once

#include <cstdint>
#include <string>

// Creates the missing components of sGroup below sMount (mode 0755). True when
// the directory exists afterwards; errno is kept on failure.
bool CgroupMakeDirs(const std::string& sMount, const std::string& sGroup);
// Writes sValue to a file of the group directory (created in a fixture tree,
// where the kernel does not make it). False with errno on failure.
bool CgroupWriteFile(const std::string& sDir, const char* pszFile, const std::string& sValue);
// The whole of a regular file, at most 64 KiB. False when unreadable.
bool CgroupReadFile(const std::string& sPath, std::string* psOut);
// Whether a directory exists at sPath (links not followed).
bool CgroupDirExists(const std::string& sPath);
// Moves a whole process (all its threads) into the group: its pid goes to
// "cgroup.procs", not to the per-thread "tasks" file of v1.
bool CgroupAttachPid(const std::string& sDir, uint32_t ulPid);
// sMount + sGroup with single slashes.
std::string CgroupJoin(const std::string& sMount, const std::string& sGroup);
