// A temporary work directory with its zuzazevu folder for the routing tests,
// removed with everything the test wrote into it.
#pragma once

#include <cstdint>
#include <string>
#include "sa_test/temp_dir.h"

class CTempWorkDir {
public:
    CTempWorkDir();
    CTempWorkDir(const CTempWorkDir&) = delete;
    CTempWorkDir& operator=(const CTempWorkDir&) = delete;

    const std::string& Dir() const { return m_sDir; }
    // <dir>/zuzazevu/<name>
    std::string Path(const std::string& sName) const;
    void Write(const std::string& sName, const std::string& sContent) const;

private:
    satest::TempDir m_stTmp{"sa_route_test"};
    std::string m_sDir;
};

// Host-order value of a dotted address.
uint32_t Ip(const char* pszText);
