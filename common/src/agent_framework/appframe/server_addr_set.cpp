/*
 * Holds up to MAX_SERVER_ADDR_SET_CNT servers, each a UDP address or a TCP name, with -1 as the
 * name for UDP, and tracks each server's health for failover. Sends, replies and failures arrive
 * through RecSndEvent, RecRcvEvent and RecFailEvent, which update counters against a steady
 * seconds clock. Failures can mark a server down or weak, and a reply clears down.
 * IsServerStatDown lets a down server through once per retry interval. GetRandServerIdx picks a
 * substitute from a fixed per-server ordering that is built on first use.
 */
#include "agent_framework/appframe/server_addr_set.h"

#include <cstring>

#include "agent_framework/appframe/agent_log.h"
#include "agent_framework/appframe/service_clock.h"

namespace SEC {

CServerAddrSet::CServerAddrSet() {
    std::memset(m_astEntry, 0, sizeof(m_astEntry));
    for (int i = 0; i < MAX_SERVER_ADDR_SET_CNT; ++i) {
        // Backup entries start at -1, meaning none. The default parameters leave weak tracking off
        // and the retry interval at 0, so a down server stays down until a reply clears it.
        m_aiCurBak[i] = -1;
        for (int j = 0; j < MAX_SERVER_ADDR_SET_CNT; ++j) m_aaiBakMatrix[i][j] = -1;
    }
    m_stFailOverParam = tFailOverParam{100, 20, 0, 0, 0};
}

bool CServerAddrSet::CheckIdx(int iIdx) const {
    return AGENT_ASSERT(iIdx >= 0 && iIdx < m_iServerCnt);
}

bool CServerAddrSet::AddEntry(const tServerEntry& stEntry) {
    if (m_iServerCnt >= MAX_SERVER_ADDR_SET_CNT) {
        AGENT_LOG(ERR, "server count is too larger than %d", MAX_SERVER_ADDR_SET_CNT);
        return false;
    }
    m_astEntry[m_iServerCnt++] = stEntry;
    return true;
}

bool CServerAddrSet::AddUdpServerAddr(const struct sockaddr_in& stAddr) {
    tServerEntry stEntry = {};
    stEntry.stUdpAddr = stAddr;
    stEntry.iTcpAddrName = -1;
    return AddEntry(stEntry);
}

bool CServerAddrSet::AddTcpServerAddrName(int iName) {
    tServerEntry stEntry = {};
    stEntry.iTcpAddrName = iName;
    return AddEntry(stEntry);
}

bool CServerAddrSet::SetFailOverParam(const tFailOverParam& stParam) {
    // Only the retry interval may be 0, and it is then replaced by 20.
    if (stParam.dwMaxFailNums == 0 || stParam.dwMaxFailInterval == 0 ||
        stParam.dwMaxWeakNums == 0 || stParam.dwMaxWeakInterval == 0)
        return false;
    AGENT_LOG(INFO,
              "api fail over param, max_interval=%ds, max_fail_nums=%d, max_weak_interval=%d, "
              "max_weak_nums=%d, downRetryInterval=%d",
              stParam.dwMaxFailInterval, stParam.dwMaxFailNums, stParam.dwMaxWeakInterval,
              stParam.dwMaxWeakNums, stParam.dwDownRetryInterval);
    m_stFailOverParam = stParam;
    if (m_stFailOverParam.dwDownRetryInterval == 0)
        m_stFailOverParam.dwDownRetryInterval = 20;
    return true;
}

const struct sockaddr_in* CServerAddrSet::GetUdpServerAddr(int iIdx) const {
    return CheckIdx(iIdx) ? &m_astEntry[iIdx].stUdpAddr : nullptr;
}

int CServerAddrSet::GetTcpServerAddrName(int iIdx) const {
    return CheckIdx(iIdx) ? m_astEntry[iIdx].iTcpAddrName : -1;
}

bool CServerAddrSet::HasTcpServerAddrName(int iName) const {
    // Negative names never match, so UDP entries, whose name is -1, are never found by a name
    // lookup.
    for (int i = 0; i < m_iServerCnt; ++i)
        if (m_astEntry[i].iTcpAddrName >= 0 && m_astEntry[i].iTcpAddrName == iName)
            return true;
    return false;
}

bool CServerAddrSet::IsServerStatWeak(int iIdx) const {
    return CheckIdx(iIdx) && m_astEntry[iIdx].bWeak;
}

bool CServerAddrSet::IsServerStatDown(int iIdx, bool bUpdateRetry) {
    if (!CheckIdx(iIdx))
        return false;
    tServerEntry& stEntry = m_astEntry[iIdx];
    const uint32_t dwRetry = m_stFailOverParam.dwDownRetryInterval;
    const uint32_t dwNow = m_oClock.Now();
    // For example, with retry 20 and last retry 100, at second 121 the down server is reported up
    // once. With bUpdateRetry the retry time becomes 121, so it reads down again until after 141.
    // The 64-bit sum keeps the bound from wrapping.
    if (stEntry.bDown && dwRetry != 0 &&
        static_cast<uint64_t>(dwNow) > static_cast<uint64_t>(stEntry.dwLastRetryTime) + dwRetry) {
        if (bUpdateRetry)
            stEntry.dwLastRetryTime = dwNow;
        return false;
    }
    return stEntry.bDown;
}

bool CServerAddrSet::WeakEnabled() const {
    return m_stFailOverParam.dwMaxWeakNums != 0 && m_stFailOverParam.dwMaxWeakInterval != 0;
}

// A server that was weak in the window just ended stays weak through the
// next one.
void CServerAddrSet::UpdateWeakWindow(tServerEntry& stEntry, uint32_t dwNow) {
    // Windows are fixed slices of the clock; for example, an interval of 60 puts second 125 in
    // window 2.
    const int32_t iWindow = static_cast<int32_t>(dwNow / m_stFailOverParam.dwMaxWeakInterval);
    if (iWindow == stEntry.iWeakWindow)
        return;
    if (stEntry.dwWeakFailCnt < m_stFailOverParam.dwMaxWeakNums)
        stEntry.bWeak = false;
    stEntry.iWeakWindow = iWindow;
    stEntry.dwWeakFailCnt = 0;
}

void CServerAddrSet::RecSndEvent(int iIdx) {
    if (!CheckIdx(iIdx))
        return;
    tServerEntry& stEntry = m_astEntry[iIdx];
    const uint32_t dwNow = m_oClock.Now();
    ++stEntry.dwSndCnt;
    stEntry.dwLastSndTime = dwNow;
    if (WeakEnabled())
        UpdateWeakWindow(stEntry, dwNow);
}

void CServerAddrSet::RecRcvEvent(int iIdx) {
    if (!CheckIdx(iIdx))
        return;
    tServerEntry& stEntry = m_astEntry[iIdx];
    // A reply clears the down state and failure counts but leaves weak state alone, which only a
    // window change can clear.
    stEntry.bDown = false;
    stEntry.dwSndCnt = 0;
    stEntry.dwFailCnt = 0;
    stEntry.dwLastRetryTime = 0;
    stEntry.dwLastRcvTime = m_oClock.Now();
}

void CServerAddrSet::RecFailEvent(int iIdx) {
    if (!CheckIdx(iIdx))
        return;
    tServerEntry& stEntry = m_astEntry[iIdx];
    const tFailOverParam& stParam = m_stFailOverParam;
    const uint32_t dwNow = m_oClock.Now();
    ++stEntry.dwFailCnt;
    // Down needs both more than dwMaxFailNums failures and more than dwMaxFailInterval seconds
    // since the last reply. For example, with 100 and 20, the 101st failure marks the server down
    // only if it comes over 20 s after the last reply.
    if (stParam.dwMaxFailNums != 0 && stParam.dwMaxFailInterval != 0 &&
        stEntry.dwFailCnt > stParam.dwMaxFailNums &&
        static_cast<uint64_t>(dwNow) >
            static_cast<uint64_t>(stEntry.dwLastRcvTime) + stParam.dwMaxFailInterval)
        stEntry.bDown = true;
    if (WeakEnabled()) {
        // The window is rolled before counting, so this failure counts toward the current window.
        UpdateWeakWindow(stEntry, dwNow);
        if (++stEntry.dwWeakFailCnt >= stParam.dwMaxWeakNums)
            stEntry.bWeak = true;
    }
}

int CServerAddrSet::GetBakServerIdx(int iIdx) const {
    // Picks the next server round-robin; for example, with 3 servers index 2 maps to 0.
    return CheckIdx(iIdx) ? (iIdx + 1) % m_iServerCnt : -1;
}

// m[r][c] = (r + c) mod n, then each row shuffled by a fixed sequence of
// swaps, so every row is a permutation of the servers and the same on every
// run.
void CServerAddrSet::BuildBackupMatrix() {
    const int32_t n = m_iServerCnt;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) m_aaiBakMatrix[r][c] = (r + c) % n;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) {
            const int32_t k = ((((r + 7) * 68) ^ 37) + (((c + 47) * 536) ^ 197)) % n;
            const int32_t iTmp = m_aaiBakMatrix[r][c];
            m_aaiBakMatrix[r][c] = m_aaiBakMatrix[r][k];
            m_aaiBakMatrix[r][k] = iTmp;
        }
    m_bBakBuilt = true;
}

const int32_t* CServerAddrSet::GetBackupRow(int iIdx) {
    if (!CheckIdx(iIdx))
        return nullptr;
    if (!m_bBakBuilt)
        BuildBackupMatrix();
    return m_aaiBakMatrix[iIdx];
}

int CServerAddrSet::GetRandServerIdx(int iIdx) {
    const int32_t* piRow = GetBackupRow(iIdx);
    if (!piRow)
        return -1;
    // A server that is not down, or is due a retry (which this call records), serves itself and
    // drops its remembered backup.
    if (!IsServerStatDown(iIdx, true)) {
        m_aiCurBak[iIdx] = -1;
        return iIdx;
    }
    // Candidates are looked at without side effects; only the answer may
    // record a retry.
    int iAnswer = iIdx;
    const int iBak = m_aiCurBak[iIdx];
    // The remembered backup is kept while it stays up, so requests stick to one substitute.
    if (iBak >= 0 && iBak < m_iServerCnt && !IsDownNoRetry(iBak)) {
        iAnswer = iBak;
    } else {
        // Otherwise the row is scanned in order, skipping the server itself and the backup just
        // rejected; if none is up, the answer stays iIdx.
        for (int c = 0; c < m_iServerCnt; ++c) {
            const int iCand = piRow[c];
            // The matrix is built once: servers added later are not in it.
            if (iCand < 0 || iCand == iIdx || iCand == iBak)
                continue;
            if (!IsDownNoRetry(iCand)) {
                m_aiCurBak[iIdx] = iCand;
                iAnswer = iCand;
                break;
            }
        }
    }
    // Records a retry on the chosen server if it is a down server that is due one.
    IsServerStatDown(iAnswer, true);
    return iAnswer;
}

}  // namespace SEC
