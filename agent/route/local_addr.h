// The agent's own address and MAC, and the interface list reported to the
// servers at registration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#define MAC_LEN 6
#define MAX_NET_INTERFACE_CNT 10
// Interface address and MAC texts, NUL included.
#define NET_IF_TEXT_LEN 32
// Seconds the interface list is kept before it is walked again.
#define NET_IF_CACHE_SECONDS 3600

// One interface address as getifaddrs reports it.
struct IfAddrEntry {
    std::string sName;
    int iFamily = 0;    // AF_INET, AF_INET6 or another family
    uint32_t ulIp = 0;  // AF_INET: host order
    std::string sAddr;  // AF_INET, AF_INET6: address text
};

// Every interface address, in getifaddrs order; empty on failure.
std::vector<IfAddrEntry> ListIfAddrs();

// 0 with the MAC of the interface holding the host-order address ulIp (all
// zeros when no interface with a non-zero MAC holds it), or 15005.
uint32_t GetMacByIP(uint32_t ulIp, uint8_t* pucMac);

// 6 when the named interface has a non-zero MAC (written to pucMac), else 0.
int GetMacByEthName(const char* pszName, uint8_t* pucMac);

using MacByIpFn = std::function<uint32_t(uint32_t ulIp, uint8_t* pucMac)>;

// Picks the agent's address: eth1, else the first address in a private range
// with a known MAC, else the last IPv4 address (127.0.0.1 when none). Writes
// the address text to pszIp (ulSize bytes) and the MAC. Returns 0, or the MAC
// lookup's result for the last-resort address.
uint32_t GetLocalIpAndMac(char* pszIp, size_t ulSize, uint8_t* pucMac);
uint32_t SelectLocalIpAndMac(const std::vector<IfAddrEntry>& vecEntries, const MacByIpFn& fnMac,
                             char* pszIp, size_t ulSize, uint8_t* pucMac);

struct NetInterface {
    char szIp[NET_IF_TEXT_LEN];
    char szMac[NET_IF_TEXT_LEN];
};

struct NetInterfaceList {
    uint16_t usNetInterfaceNum = 0;
    NetInterface astNetInterface[MAX_NET_INTERFACE_CNT] = {};
};

using MacTextFn = std::function<std::string(const std::string& sName)>;

// The reported list: no "lo", no 127.0.0.1, IPv4 and IPv6 only; eth1, eth0,
// bond0 and bond1 go to the front, others are appended while there is room.
NetInterfaceList BuildNetInterfaceList(const std::vector<IfAddrEntry>& vecEntries,
                                       const MacTextFn& fnMacText);

// The list of the host, walked at most once per NET_IF_CACHE_SECONDS of
// ulNow; between walks the kept copy is returned.
class CNetInterfaceCache {
public:
    const NetInterfaceList& Get(uint32_t ulNow);

private:
    NetInterfaceList m_stList;
    uint32_t m_ulLastWalk = 0;
    bool m_bWalked = false;
};

// The agent's cache, on the agent clock.
const NetInterfaceList& GetNetInterfaces();
