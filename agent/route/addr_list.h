// Connection server addresses and the address list that makes up one route
// layer or one configured address set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Port of every file and built-in connection server address.
#define SA_SERVER_PORT 9988
// Most addresses in one list.
#define MAX_ADDR_LIST_CNT 2048

// IPv4 address (host order) and port. IP 0 or port 0 is invalid.
struct ConnAddr {
    uint32_t ulIp = 0;
    uint16_t usPort = 0;

    bool IsValid() const { return ulIp != 0 && usPort != 0; }
    bool operator==(const ConnAddr& o) const { return ulIp == o.ulIp && usPort == o.usPort; }
    bool operator<(const ConnAddr& o) const {
        return ulIp != o.ulIp ? ulIp < o.ulIp : usPort < o.usPort;
    }
};

// "a.b.c.d" of a host-order address, by value so that one log line can show two.
struct IpText {
    char sz[16];
};
IpText IpText4(uint32_t ulIp);

// Random source for shuffles and start positions.
using RandFn = std::function<uint32_t()>;

// Up to MAX_ADDR_LIST_CNT distinct valid addresses and a cursor (-1 = before
// the first entry). Add is linear in the count, which is at most 2048.
class CAddrList {
public:
    // False when the address is invalid, already present or the list is full.
    bool Add(const ConnAddr& stAddr);
    bool Add(uint32_t ulIp, uint16_t usPort) { return Add(ConnAddr{ulIp, usPort}); }
    void Clear();
    // For i from the count down to 2 swap entry i-1 with entry rand mod i;
    // the cursor goes back to -1.
    void Shuffle(const RandFn& fnRand);
    // Appends every entry of stFrom, beginning at a random one and wrapping round.
    void AppendFromRandomStart(const CAddrList& stFrom, const RandFn& fnRand);

    bool Contains(const ConnAddr& stAddr) const;
    size_t Count() const { return m_vecAddr.size(); }
    bool Empty() const { return m_vecAddr.empty(); }
    const ConnAddr& At(size_t i) const { return m_vecAddr[i]; }
    const std::vector<ConnAddr>& Addrs() const { return m_vecAddr; }
    // "ip count:%d, iCurIdx=%d"
    std::string Summary() const;

    int iCurIdx = -1;

private:
    std::vector<ConnAddr> m_vecAddr;
};
