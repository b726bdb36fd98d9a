// CServerAddrSet: the servers of one request API with per-server send,
// receive and failure statistics. A server is marked down after too many
// failures without a response for longer than the fail interval, and is then
// offered for one retry per retry interval until it answers again. Weak is a
// separate flag computed per window of dwMaxWeakInterval seconds. All times
// come from a clock that never runs backwards (CSteadySec). When the
// preferred server is down a backup is taken in a fixed pseudo-random order.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "service_clock.h"

namespace SEC {

constexpr int MAX_SERVER_ADDR_SET_CNT = 100;

struct tFailOverParam {
    uint32_t dwMaxFailNums;
    uint32_t dwMaxFailInterval;  // seconds
    uint32_t dwMaxWeakNums;
    uint32_t dwMaxWeakInterval;    // seconds
    uint32_t dwDownRetryInterval;  // seconds
};

class CServerAddrSet {
public:
    CServerAddrSet();

    bool AddUdpServerAddr(const struct sockaddr_in& stAddr);
    bool AddTcpServerAddrName(int iName);
    // Refused (old values kept) when any of the first four values is 0.
    bool SetFailOverParam(const tFailOverParam& stParam);
    const tFailOverParam& GetFailOverParam() const { return m_stFailOverParam; }

    // The server to use when iIdx is preferred: iIdx unless it is down, else
    // its current backup, else the first backup of its matrix row that is
    // not down, else iIdx.
    int GetRandServerIdx(int iIdx);
    int GetBakServerIdx(int iIdx) const;
    const struct sockaddr_in* GetUdpServerAddr(int iIdx) const;
    int GetTcpServerAddrName(int iIdx) const;  // -1 for datagram servers
    bool HasTcpServerAddrName(int iName) const;
    bool IsServerStatWeak(int iIdx) const;
    // A down server is offered (false) once per retry interval; bUpdateRetry
    // records the offer.
    bool IsServerStatDown(int iIdx, bool bUpdateRetry);
    void RecSndEvent(int iIdx);
    void RecRcvEvent(int iIdx);
    void RecFailEvent(int iIdx);
    int GetServerCnt() const { return m_iServerCnt; }
    // Logs the assertion for an index outside the set.
    bool CheckIdx(int iIdx) const;
    // Row iIdx of the backup matrix (built on first use), or null.
    const int32_t* GetBackupRow(int iIdx);

private:
    struct tServerEntry {
        struct sockaddr_in stUdpAddr;  // zero for TCP servers
        int32_t iTcpAddrName;          // -1 for datagram servers
        uint32_t dwLastSndTime;
        uint32_t dwLastRcvTime;  // 0 until the first response
        uint32_t dwSndCnt;       // requests since the last response
        uint32_t dwFailCnt;      // failures since the last response
        bool bDown;
        bool bWeak;
        uint32_t dwWeakFailCnt;  // failures in the current weak window
        int32_t iWeakWindow;
        uint32_t dwLastRetryTime;
    };

    bool AddEntry(const tServerEntry& stEntry);
    bool WeakEnabled() const;
    void UpdateWeakWindow(tServerEntry& stEntry, uint32_t dwNow);
    bool IsDownNoRetry(int iIdx) { return IsServerStatDown(iIdx, false); }
    void BuildBackupMatrix();

    tServerEntry m_astEntry[MAX_SERVER_ADDR_SET_CNT];
    int32_t m_iServerCnt = 0;
    bool m_bBakBuilt = false;
    int32_t m_aiCurBak[MAX_SERVER_ADDR_SET_CNT];
    int32_t m_aaiBakMatrix[MAX_SERVER_ADDR_SET_CNT][MAX_SERVER_ADDR_SET_CNT];
    tFailOverParam m_stFailOverParam;
    // Every time of the entries: a source stepped back must not hold a down
    // server down (or a failing one up) for as long as the step.
    CSteadySec m_oClock;
};

}  // namespace SEC
