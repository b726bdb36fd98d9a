// Names that come from a peer (a task's file names, zip entry names, a file
// server's requests) are never used as paths directly: they are resolved
// inside a root directory only, with openat2 and RESOLVE_BENEATH (or
// RESOLVE_IN_ROOT for a container's root), so neither "..", an absolute name
// nor a symbolic link can lead outside the root. Magic links (/proc/<pid>/fd
// and the like) are never followed. Costs: one openat2 per name (one per
// component when directories are made).
#pragma once

#include <sys/types.h>

#include <cstddef>

constexpr size_t SAFE_NAME_MAX = 1024;

// Whether a name may be resolved below a root: not empty, not absolute, no
// "." or ".." component, no empty component (no "//", no trailing "/"), at
// most SAFE_NAME_MAX - 1 bytes. Pure; the open below still resolves beneath
// the root, so a link inside cannot lead out either.
bool IsSafeRelName(const char* pszName);
// Opens pszName below the directory iRootFd (RESOLVE_BENEATH), or in it as in
// a chroot when bInRoot (RESOLVE_IN_ROOT). -1 with errno set: EXDEV or ELOOP
// when the walk would leave the root, EINVAL for a name IsSafeRelName refuses.
int OpenBeneath(int iRootFd, const char* pszName, int iFlags, mode_t iMode = 0,
                bool bInRoot = false);
// Opens the directory pszName below iRootFd, making missing components (mode
// 0700) on the way; each component is opened beneath the one before it.
int MkDirBeneath(int iRootFd, const char* pszName);
// The directory part of pszName ("" when none) into pszDir; returns the last
// component.
const char* SplitName(const char* pszName, char* pszDir, size_t ulSize);
