/*
 * Reads a text file of IPv4 addresses into an address list, all with one port. GetConfIp pulls
 * lines through CLineReader and drops lines the reader flags as too long or holding a NUL byte. It
 * trims and parses each remaining line with ParseAddrLine and stops at the first good address past
 * MAX_CONF_IP_CNT.
 */
#include "addr_file.h"

#include <arpa/inet.h>
#include <errno.h>

#include <cctype>
#include <cstring>
#include <string>

#include "agent_framework/appframe/agent_log.h"
#include "agent/file_util.h"

namespace {

constexpr size_t kMaxLineLen = 1023;

// Host-order address of a line, 0 when it holds none.
uint32_t ParseAddrLine(const char* pszLine) {
    std::string sText(pszLine);
    size_t ulBegin = 0;
    size_t ulEnd = sText.size();
    while (ulBegin < ulEnd && isspace(static_cast<unsigned char>(sText[ulBegin]))) ++ulBegin;
    while (ulEnd > ulBegin && isspace(static_cast<unsigned char>(sText[ulEnd - 1]))) --ulEnd;
    sText = sText.substr(ulBegin, ulEnd - ulBegin);
    struct in_addr stAddr;
    if (inet_pton(AF_INET, sText.c_str(), &stAddr) != 1)
        return 0;
    uint32_t ulIp = ntohl(stAddr.s_addr);
    // The all-ones address is refused like unparsable text, because 0 doubles as the no-address
    // result.
    return ulIp == 0xFFFFFFFFu ? 0 : ulIp;
}

}  // namespace

int GetConfIp(const char* pszPath, CAddrList& stList, uint16_t usPort) {
    CFileHandle stFile(fopen(pszPath, "r"));
    if (!stFile) {
        // Most of these files are optional; their absence is routine.
        AGENT_LOG(INFO, "open cnf file fail: %s, errmsg: %s", pszPath, strerror(errno));
        return 0;
    }
    CLineReader stReader(stFile.get(), kMaxLineLen);
    int iCnt = 0;
    while (const char* pszLine = stReader.Next()) {
        uint32_t ulIp = stReader.TooLong() || stReader.HasNul() ? 0 : ParseAddrLine(pszLine);
        if (ulIp == 0)
            continue;
        // The limit is checked after parsing, so blank or bad lines never count. Only the 513th
        // good address stops the loop.
        if (iCnt >= MAX_CONF_IP_CNT) {
            AGENT_LOG(ERR, "%s Conn conf ip count is too large: %d, ignore other", pszPath, iCnt);
            break;
        }
        AGENT_LOG(INFO, "%s, Conn conf ip idx %d: %s", pszPath, iCnt, IpText4(ulIp).sz);
        stList.Add(ulIp, usPort);
        // iCnt counts parsed addresses. An address the list refuses as a duplicate or because it
        // is full still counts toward 512 and the return value.
        ++iCnt;
    }
    return iCnt;
}
