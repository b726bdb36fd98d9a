// A fresh directory for one test, removed with everything below it.
#pragma once

#include <string>
#include <vector>

namespace satest {

// Created under $TMPDIR (or /tmp) as "<prefix>.XXXXXX". If creation fails,
// Path() is empty, File() names nothing writable and nothing is removed.
// Removal restores permissions a test may have taken away first.
class TempDir {
public:
    explicit TempDir(const char* pszPrefix = "sa_test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_sPath; }
    std::string File(const std::string& sName) const { return m_sPath + "/" + sName; }
    // Sorted names of the entries directly inside.
    std::vector<std::string> List() const;

private:
    std::string m_sPath;
};

}  // namespace satest
