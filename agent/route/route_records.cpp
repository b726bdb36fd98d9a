/*
 * Converts the wire records of the load-balancer answer and the registration answer into the
 * route's own structures, and fills the registration request's interface array. It also parses the
 * ConnIpList setting text. Each copy is bounded by the smaller of the received count and the
 * destination's array size.
 */
#include "route_records.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

const char kConnIpListSeparators[] = ",; \t\r\n";

ConnListAddr ToAddr(const tConnAddr& stAddr) {
    ConnListAddr stOut;
    stOut.ulIp = stAddr.ulIp;
    stOut.usPort = stAddr.usPort;
    stOut.ulExtra = stAddr.ulExtra;
    return stOut;
}

// Gives the element count of a wire array from its declared type, so the limits follow the record
// definitions.
template <size_t N>
constexpr size_t Capacity(const tConnAddr (&)[N]) {
    return N;
}

// Copies at most ulCap bytes with no terminator and records the length; the caller clears the
// destination first.
void CopyText(const char* pszText, char* pcOut, size_t ulCap, uint8_t& ucLen) {
    size_t ulLen = std::min(strlen(pszText), ulCap);
    memcpy(pcOut, pszText, ulLen);
    ucLen = static_cast<uint8_t>(ulLen);
}

}  // namespace

ConnListRsp ToConnListRsp(const tRMAgentGetConnRsp& stRsp) {
    ConnListRsp stOut;
    stOut.stMaster = ToAddr(stRsp.stMaster);
    stOut.ucBakConnCnt = stRsp.ucBakConnCnt;
    // Three limits apply: the received count, the wire array and MAX_BAK_CONN_CNT. The unclamped
    // count is still stored above.
    size_t ulBak =
        std::min<size_t>({stRsp.ucBakConnCnt, Capacity(stRsp.astBakConn), MAX_BAK_CONN_CNT});
    for (size_t i = 0; i < ulBak; ++i) stOut.astBakConn[i] = ToAddr(stRsp.astBakConn[i]);
    size_t ulSet = std::min<size_t>(stRsp.ucSetConnCnt, Capacity(stRsp.astSetConn));
    // Unlike the backup count, the stored set count is the clamped one.
    stOut.ucSetConnCnt = static_cast<uint8_t>(ulSet);
    for (size_t i = 0; i < ulSet; ++i) stOut.astSetConn[i] = ToAddr(stRsp.astSetConn[i]);
    return stOut;
}

OrigConnIps ToOrigConnIps(const stOrigCnf& stOrig) {
    OrigConnIps stOut;
    stOut.usConnPort = stOrig.usConnPort;
    stOut.ulConnIpCnt = stOrig.ucConnIpCnt;
    // A size change in either array becomes a compile error instead of a short or overlong memcpy.
    // All slots are copied whatever the count says.
    static_assert(sizeof(stOrig.aulConnIp) == sizeof(stOut.aulConnIp), "32 addresses");
    memcpy(stOut.aulConnIp, stOrig.aulConnIp, sizeof(stOut.aulConnIp));
    return stOut;
}

OrigConnIps ParseConnIpList(const char* pszText, uint16_t usConnPort) {
    OrigConnIps stOut;
    stOut.usConnPort = usConnPort;
    std::string sText(pszText != nullptr ? pszText : "");
    size_t ulPos = 0;
    // Stops at the 32nd accepted address; rejected tokens do not take a slot.
    while (ulPos < sText.size() && stOut.ulConnIpCnt < MAX_ORIG_CONN_IP_CNT) {
        size_t ulEnd = sText.find_first_of(kConnIpListSeparators, ulPos);
        if (ulEnd == std::string::npos)
            ulEnd = sText.size();
        std::string sToken = sText.substr(ulPos, ulEnd - ulPos);
        // Moving one character past the end skips exactly one separator. A run of separators
        // therefore yields empty tokens, which the next check drops.
        ulPos = ulEnd + 1;
        struct in_addr stAddr;
        if (sToken.empty() || inet_pton(AF_INET, sToken.c_str(), &stAddr) != 1)
            continue;
        uint32_t ulIp = ntohl(stAddr.s_addr);
        if (ulIp != 0 && ulIp != 0xFFFFFFFFu)
            stOut.aulConnIp[stOut.ulConnIpCnt++] = ulIp;
    }
    return stOut;
}

void FillNetInterfaces(const NetInterfaceList& stList, tGetOrigCnfReq& stReq) {
    constexpr size_t ulCap = sizeof(stReq.astNetInterface) / sizeof(stReq.astNetInterface[0]);
    size_t ulCnt = std::min<size_t>(stList.usNetInterfaceNum, ulCap);
    stReq.usNetInterfaceNum = static_cast<uint16_t>(ulCnt);
    for (size_t i = 0; i < ulCnt; ++i) {
        const NetInterface& stIf = stList.astNetInterface[i];
        tNetInterface& stOut = stReq.astNetInterface[i];
        memset(&stOut, 0, sizeof(stOut));
        CopyText(stIf.szIp, stOut.acIp, sizeof(stOut.acIp), stOut.ucIpLen);
        CopyText(stIf.szMac, stOut.acMac, sizeof(stOut.acMac), stOut.ucMacLen);
    }
}

// Takes the process-wide cached list from local_addr.
void GetNetInterfaces(tGetOrigCnfReq& stReq) {
    FillNetInterfaces(GetNetInterfaces(), stReq);
}
