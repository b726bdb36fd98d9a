// An executable run as the very bytes that were checked. The file is opened
// once, its MD5 digest is taken from that descriptor, and a forked child
// executes the same descriptor (fexecve): replacing the path between the
// check and the exec runs nothing unchecked. For the plugins and for every
// program a task runs.
//
// Limits: a file rewritten in place (same inode) after the check is not
// caught; the folders it comes from belong to root. Costs: one open, one
// read of the whole file, one descriptor held until the object goes.
#pragma once

class CCheckedExe {
public:
    CCheckedExe() = default;
    ~CCheckedExe();
    CCheckedExe(const CCheckedExe&) = delete;
    CCheckedExe& operator=(const CCheckedExe&) = delete;

    // Opens a regular file (links followed) and takes its digest; false (errno
    // set) when it cannot be opened, is no regular file or cannot be read.
    bool Open(const char* pszPath);
    // Whether Open succeeded and the digest is the 32 lower-case hex digits.
    bool DigestIs(const char* pszMd5) const;
    const char* Md5() const { return m_szMd5; }

    // In a forked child: closes descriptors 3 and up and executes the checked file with apszArgv
    // and the current environment. A binary starts with descriptors 0-2 only. A script ("#!") is
    // started by the kernel as "<interpreter> /dev/fd/3", so its descriptor stays open as 3 across
    // the exec and the interpreter reads the checked file through it. Returns only on failure
    // (errno set).
    void ExecInChild(char* const apszArgv[]) const;
    // Runs the checked file detached: forks twice, so that it is nobody's
    // child to wait for, and the grandchild starts its own session and calls
    // ExecInChild. Waits only for the short-lived middle child. False when
    // the first fork fails.
    bool RunDetached(char* const apszArgv[]) const;

private:
    void Close();

    int m_iFd = -1;
    bool m_bScript = false;
    char m_szMd5[33] = {};
};
