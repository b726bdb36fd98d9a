/*
 * Finds the agent's own IPv4 address and MAC, and builds the interface list reported at
 * registration. ListIfAddrs flattens getifaddrs into plain entries. SelectLocalIpAndMac and
 * BuildNetInterfaceList take those entries plus a MAC lookup function, so the choice rules run
 * apart from the live system; GetLocalIpAndMac and CNetInterfaceCache bind them to the real
 * lookups. MACs come from ioctl calls on a short-lived UDP socket: SIOCGIFCONF maps an address to
 * an interface name, SIOCGIFHWADDR reads that name's hardware address. The interface list is
 * walked again only after NET_IF_CACHE_SECONDS.
 */
#include "local_addr.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "agent/agent_clock.h"
#include "agent_framework/appframe/agent_log.h"
#include "agent/common_helpers.h"
#include "ip_range.h"
#include "base/result_codes.h"

namespace {

// SIOCGIFCONF answer buffer, allocated on first use and kept.
constexpr size_t kIfConfBufLen = 409600;

// Formats six bytes as two-digit lowercase hex joined by colons; MAC_ARGS passes the six bytes of
// a byte pointer in order.
#define MAC_FMT "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x"
#define MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

// Owns a datagram socket used only as a handle for interface ioctls. The descriptor is closed when
// the object leaves scope, and copying is deleted so it is closed once. A failed socket() leaves
// Fd() negative, which callers check.
class CSocket {
public:
    CSocket() : m_iFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~CSocket() {
        if (m_iFd >= 0)
            close(m_iFd);
    }
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;
    int Fd() const { return m_iFd; }

private:
    int m_iFd;
};

// Deleter that lets unique_ptr release the getifaddrs list on every return path.
struct IfAddrsFree {
    void operator()(struct ifaddrs* pst) const { freeifaddrs(pst); }
};

// An all-zero MAC is treated as no MAC everywhere in this file.
bool IsZeroMac(const uint8_t* pucMac) {
    return std::all_of(pucMac, pucMac + MAC_LEN, [](uint8_t uc) { return uc == 0; });
}

// Does nothing for a zero-size buffer; otherwise snprintf cuts the text to fit and terminates it.
void WriteIp(uint32_t ulIp, char* pszIp, size_t ulSize) {
    if (ulSize > 0)
        snprintf(pszIp, ulSize, "%s", IpToStr(ulIp));
}

// The name is cut to the size of ifr_name. On ioctl failure pucMac is left untouched.
bool ReadHwAddr(int iSock, const char* pszName, uint8_t* pucMac) {
    struct ifreq stReq = {};
    snprintf(stReq.ifr_name, sizeof(stReq.ifr_name), "%s", pszName);
    if (ioctl(iSock, SIOCGIFHWADDR, &stReq) != 0)
        return false;
    memcpy(pucMac, stReq.ifr_hwaddr.sa_data, MAC_LEN);
    return true;
}

bool IsFrontInterface(const std::string& sName) {
    return sName == "eth1" || sName == "eth0" || sName == "bond0" || sName == "bond1";
}

}  // namespace

std::vector<IfAddrEntry> ListIfAddrs() {
    std::vector<IfAddrEntry> vecEntries;
    struct ifaddrs* pstList = nullptr;
    if (getifaddrs(&pstList) != 0) {
        AGENT_LOG(ERR, "getifaddrs fail, errno=%d", errno);
        return vecEntries;
    }
    std::unique_ptr<struct ifaddrs, IfAddrsFree> pstGuard(pstList);
    // Entries without an address are skipped. Families other than IPv4 and IPv6 are still kept,
    // with ulIp 0 and empty text, for the callers to filter.
    for (struct ifaddrs* pst = pstList; pst != nullptr; pst = pst->ifa_next) {
        if (pst->ifa_addr == nullptr)
            continue;
        IfAddrEntry stEntry;
        stEntry.sName = pst->ifa_name;
        stEntry.iFamily = pst->ifa_addr->sa_family;
        char szText[INET6_ADDRSTRLEN] = "";
        if (stEntry.iFamily == AF_INET) {
            const auto* pstIn = reinterpret_cast<const struct sockaddr_in*>(pst->ifa_addr);
            // Stored in host order so it compares directly with the IsInnerIp ranges and the
            // GetMacByIP argument.
            stEntry.ulIp = ntohl(pstIn->sin_addr.s_addr);
            inet_ntop(AF_INET, &pstIn->sin_addr, szText, sizeof(szText));
        } else if (stEntry.iFamily == AF_INET6) {
            const auto* pstIn6 = reinterpret_cast<const struct sockaddr_in6*>(pst->ifa_addr);
            inet_ntop(AF_INET6, &pstIn6->sin6_addr, szText, sizeof(szText));
        }
        stEntry.sAddr = szText;
        vecEntries.push_back(std::move(stEntry));
    }
    return vecEntries;
}

uint32_t GetMacByIP(uint32_t ulIp, uint8_t* pucMac) {
    memset(pucMac, 0, MAC_LEN);
    // The large SIOCGIFCONF buffer is allocated on the first call and reused afterwards; a failed
    // allocation is tried again on the next call.
    static std::unique_ptr<char[]> s_pcIfConfBuf;
    if (!s_pcIfConfBuf) {
        s_pcIfConfBuf.reset(new (std::nothrow) char[kIfConfBufLen]);
        if (!s_pcIfConfBuf) {
            AGENT_LOG(ERR, "malloc ifconf buf failed. %d, %s", errno, strerror(errno));
            return AG_RT_INTERNAL_ERR;
        }
    }
    CSocket stSock;
    if (stSock.Fd() < 0)
        return AG_RT_INTERNAL_ERR;
    struct ifconf stConf = {};
    // The kernel overwrites ifc_len with the bytes it filled, which gives the entry count below.
    stConf.ifc_len = static_cast<int>(kIfConfBufLen);
    stConf.ifc_buf = s_pcIfConfBuf.get();
    if (ioctl(stSock.Fd(), SIOCGIFCONF, &stConf) != 0) {
        AGENT_LOG(ERR, "ioctl(iSock, SIOCGIFCONF, &ifc) err.");
        return AG_RT_INTERNAL_ERR;
    }
    const size_t ulCnt = static_cast<size_t>(stConf.ifc_len) / sizeof(struct ifreq);
    for (size_t i = 0; i < ulCnt; ++i) {
        const struct ifreq& stReq = stConf.ifc_req[i];
        if (stReq.ifr_addr.sa_family != AF_INET)
            continue;
        const auto* pstIn = reinterpret_cast<const struct sockaddr_in*>(&stReq.ifr_addr);
        if (ntohl(pstIn->sin_addr.s_addr) != ulIp)
            continue;
        uint8_t aucMac[MAC_LEN];
        // A failed hardware-address read ends the search with an error, even if a later interface
        // holds the same address.
        if (!ReadHwAddr(stSock.Fd(), stReq.ifr_name, aucMac))
            return AG_RT_INTERNAL_ERR;
        // An interface holding the address but reporting a zero MAC is passed over, so another
        // interface with that address can answer.
        if (IsZeroMac(aucMac))
            continue;
        memcpy(pucMac, aucMac, MAC_LEN);
        return AG_RT_OK;
    }
    // No match also returns success with pucMac all zeros, so callers check the MAC rather than
    // the code.
    return AG_RT_OK;
}

int GetMacByEthName(const char* pszName, uint8_t* pucMac) {
    memset(pucMac, 0, MAC_LEN);
    CSocket stSock;
    if (stSock.Fd() < 0) {
        AGENT_LOG(ERR, "fail to create socket, errno=%d", errno);
        return 0;
    }
    // ifr_name holds 15 characters and the NUL; longer names are cut.
    if (!ReadHwAddr(stSock.Fd(), pszName, pucMac)) {
        AGENT_LOG(ERR, "fail to do ioctl, errn%d", errno);
        memset(pucMac, 0, MAC_LEN);
        return 0;
    }
    // MAC_LEN only for a non-zero MAC; a zero MAC and every failure both give 0.
    return IsZeroMac(pucMac) ? 0 : MAC_LEN;
}

uint32_t SelectLocalIpAndMac(const std::vector<IfAddrEntry>& vecEntries, const MacByIpFn& fnMac,
                             char* pszIp, size_t ulSize, uint8_t* pucMac) {
    uint32_t ulLastIp = 0x7F000001u;
    for (const IfAddrEntry& stEntry : vecEntries) {
        if (stEntry.iFamily != AF_INET)
            continue;
        ulLastIp = stEntry.ulIp;
        const char* pszName = stEntry.sName.c_str();
        // eth1 is tried first whether or not its address is private. If its MAC comes back zero,
        // the same entry falls through to the private-range check and may be looked up again.
        if (stEntry.sName == "eth1" && stEntry.ulIp != 0) {
            WriteIp(stEntry.ulIp, pszIp, ulSize);
            uint32_t ulRet = fnMac(stEntry.ulIp, pucMac);
            if (!IsZeroMac(pucMac)) {
                AGENT_LOG(WARN, "get eth1 addr. ip:%s, mac:" MAC_FMT, pszIp, MAC_ARGS(pucMac));
                return AG_RT_OK;
            }
            AGENT_LOG(WARN, "get eth1 mac err %u. ip:%s, mac:" MAC_FMT, ulRet, pszIp,
                      MAC_ARGS(pucMac));
        }
        if (!IsInnerIp(stEntry.ulIp))
            continue;
        // The address text is written before the MAC is known. After a failed lookup, pszIp keeps
        // this address until a later entry or the fallback overwrites it.
        WriteIp(stEntry.ulIp, pszIp, ulSize);
        uint32_t ulRet = fnMac(stEntry.ulIp, pucMac);
        if (!IsZeroMac(pucMac)) {
            AGENT_LOG(WARN, "get %s addr. ip:%s, is inner interface, mac:" MAC_FMT, pszName, pszIp,
                      MAC_ARGS(pucMac));
            return AG_RT_OK;
        }
        AGENT_LOG(ERR, "get %s mac err %u. ip:%s, mac:" MAC_FMT, pszName, ulRet, pszIp,
                  MAC_ARGS(pucMac));
    }
    WriteIp(ulLastIp, pszIp, ulSize);
    uint32_t ulRet = fnMac(ulLastIp, pucMac);
    AGENT_LOG(WARN, "unexpert, get addr. ip:%s, mac:" MAC_FMT, pszIp, MAC_ARGS(pucMac));
    // Unlike the earlier returns, the lookup's own code is passed through here.
    return ulRet;
}

uint32_t GetLocalIpAndMac(char* pszIp, size_t ulSize, uint8_t* pucMac) {
    return SelectLocalIpAndMac(ListIfAddrs(), GetMacByIP, pszIp, ulSize, pucMac);
}

NetInterfaceList BuildNetInterfaceList(const std::vector<IfAddrEntry>& vecEntries,
                                       const MacTextFn& fnMacText) {
    NetInterfaceList stList;
    // usNum and pstIf alias the output list, so the loop fills it in place.
    uint16_t& usNum = stList.usNetInterfaceNum;
    NetInterface* pstIf = stList.astNetInterface;
    for (const IfAddrEntry& stEntry : vecEntries) {
        if (stEntry.iFamily != AF_INET && stEntry.iFamily != AF_INET6) {
            AGENT_LOG(DBG, "unknow sa_family %d", stEntry.iFamily);
            continue;
        }
        // Loopback is dropped both by interface name and by its IPv4 text.
        if (stEntry.sName == "lo" || stEntry.sAddr == "127.0.0.1")
            continue;
        // A cut address would be a wrong one: leave it out.
        if (stEntry.sAddr.empty() || stEntry.sAddr.size() >= NET_IF_TEXT_LEN) {
            AGENT_LOG(DBG, "net interface name %s, ip:%s does not fit, skip it",
                      stEntry.sName.c_str(), stEntry.sAddr.c_str());
            continue;
        }
        const bool bFront = IsFrontInterface(stEntry.sName);
        // A front interface is inserted at slot 0: existing entries shift down one, and a full
        // list loses its last entry. Example: with 10 entries, ulKeep is 9, slots 0–8 move to 1–9,
        // old slot 9 is dropped and the count stays 10. A later front interface goes ahead of an
        // earlier one.
        if (bFront) {
            size_t ulKeep = std::min<size_t>(usNum, MAX_NET_INTERFACE_CNT - 1);
            std::move_backward(pstIf, pstIf + ulKeep, pstIf + ulKeep + 1);
            usNum = static_cast<uint16_t>(ulKeep + 1);
        } else if (usNum >= MAX_NET_INTERFACE_CNT) {
            continue;
        }
        NetInterface& stSlot = bFront ? pstIf[0] : pstIf[usNum++];
        // Clears the slot so it holds no text from the entry copied out of it.
        stSlot = NetInterface{};
        // The MAC text is fetched per address, so an interface with several addresses is looked up
        // once for each.
        std::string sMac = fnMacText(stEntry.sName);
        snprintf(stSlot.szIp, sizeof(stSlot.szIp), "%s", stEntry.sAddr.c_str());
        snprintf(stSlot.szMac, sizeof(stSlot.szMac), "%s", sMac.c_str());
        AGENT_LOG(INFO, "net interface name %s, mac:%s, len:%d, ip:%s, len:%d",
                  stEntry.sName.c_str(), stSlot.szMac, static_cast<int>(strlen(stSlot.szMac)),
                  stSlot.szIp, static_cast<int>(strlen(stSlot.szIp)));
    }
    for (int i = 0; i < usNum; ++i) {
        AGENT_LOG(INFO, "req.usNetInterfaceNum[i], i=%d, ip=%s, mac=%s", i, pstIf[i].szIp,
                  pstIf[i].szMac);
    }
    return stList;
}

const NetInterfaceList& CNetInterfaceCache::Get(uint32_t ulNow) {
    // Computed in 64 bits so a clock that went back gives a negative age, which forces a new walk
    // instead of keeping the old list.
    int64_t llAge = static_cast<int64_t>(ulNow) - m_ulLastWalk;
    if (m_bWalked && llAge >= 0 && llAge < NET_IF_CACHE_SECONDS)
        return m_stList;
    // A failed MAC read still yields a text of all zeros, since GetMacByEthName clears the buffer
    // first.
    m_stList = BuildNetInterfaceList(ListIfAddrs(), [](const std::string& sName) {
        uint8_t aucMac[MAC_LEN];
        GetMacByEthName(sName.c_str(), aucMac);
        char szMac[NET_IF_TEXT_LEN];
        snprintf(szMac, sizeof(szMac), MAC_FMT, MAC_ARGS(aucMac));
        return std::string(szMac);
    });
    m_ulLastWalk = ulNow;
    m_bWalked = true;
    return m_stList;
}

const NetInterfaceList& GetNetInterfaces() {
    // One cache per process, created on the first call. The returned reference points into it and
    // changes when a later call walks again.
    static CNetInterfaceCache s_stCache;
    return s_stCache.Get(g_ulSysTime);
}
