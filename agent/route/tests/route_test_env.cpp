#include "route_test_env.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

CTempWorkDir::CTempWorkDir() {
    if (m_stTmp.Path().empty())
        throw std::runtime_error("mkdtemp failed");
    m_strDir = m_stTmp.Path();
    mkdir((m_strDir + "/zuzazevu").c_str(), 0700);
}

std::string CTempWorkDir::Path(const std::string& strName) const {
    return m_strDir + "/zuzazevu/" + strName;
}

void CTempWorkDir::Write(const std::string& strName, const std::string& strContent) const {
    FILE* pf = fopen(Path(strName).c_str(), "w");
    if (pf == nullptr)
        throw std::runtime_error("cannot write " + strName);
    fwrite(strContent.data(), 1, strContent.size(), pf);
    fclose(pf);
}

uint32_t Ip(const char* pszText) {
    struct in_addr stAddr;
    if (inet_pton(AF_INET, pszText, &stAddr) != 1)
        return 0;
    return ntohl(stAddr.s_addr);
}
