/*
 * Test helpers for the routing tests: a temporary directory that gets a zuzazevu folder into which
 * files are written by name, and conversion of dotted IPv4 text to a host-order value.
 */
#include "route_test_env.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

CTempWorkDir::CTempWorkDir() {
    // An empty path means the temporary directory was not created; throwing stops the fixture
    // before any test runs.
    if (m_stTmp.Path().empty())
        throw std::runtime_error("mkdtemp failed");
    m_sDir = m_stTmp.Path();
    // If this mkdir fails, the failure surfaces later as the throw in Write when fopen fails.
    mkdir((m_sDir + "/zuzazevu").c_str(), 0700);
}

std::string CTempWorkDir::Path(const std::string& sName) const {
    return m_sDir + "/zuzazevu/" + sName;
}

void CTempWorkDir::Write(const std::string& sName, const std::string& sContent) const {
    FILE* pf = fopen(Path(sName).c_str(), "w");
    if (pf == nullptr)
        throw std::runtime_error("cannot write " + sName);
    fwrite(sContent.data(), 1, sContent.size(), pf);
    fclose(pf);
}

uint32_t Ip(const char* pszText) {
    struct in_addr stAddr;
    if (inet_pton(AF_INET, pszText, &stAddr) != 1)
        return 0;
    return ntohl(stAddr.s_addr);
}
