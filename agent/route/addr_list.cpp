/*
 * Implements the address list. Add keeps it free of invalid and duplicate entries and within
 * MAX_ADDR_LIST_CNT. Shuffle and AppendFromRandomStart reorder entries through the supplied random
 * source, and iCurIdx is the cursor that route code advances.
 */
#include "addr_list.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "agent_framework/appframe/agent_log.h"
#include "agent/common_helpers.h"

IpText IpText4(uint32_t ulIp) {
    IpText stText;
    // The text is copied into the returned struct, so each result owns its own characters.
    snprintf(stText.sz, sizeof(stText.sz), "%s", IpToStr(ulIp));
    return stText;
}

bool CAddrList::Add(const ConnAddr& stAddr) {
    if (!AGENT_ASSERT(stAddr.ulIp != 0 && stAddr.usPort != 0)) {
        AGENT_LOG(ERR, "get invalid address: %s:%hu", IpText4(stAddr.ulIp).sz, stAddr.usPort);
        return false;
    }
    // Duplicates are refused without a log; only invalid input and a full list are logged.
    if (Contains(stAddr))
        return false;
    if (m_vecAddr.size() >= MAX_ADDR_LIST_CNT) {
        AGENT_LOG(ERR, "current ip count=%d, buffer is full, maybe invalid config",
                  static_cast<int>(m_vecAddr.size()));
        return false;
    }
    m_vecAddr.push_back(stAddr);
    return true;
}

void CAddrList::Clear() {
    m_vecAddr.clear();
    iCurIdx = -1;
}

void CAddrList::Shuffle(const RandFn& fnRand) {
    // Example with 3 entries and a source that returns 5: i=3 swaps entry 2 with 5%3=2 (no
    // change), then i=2 swaps entry 1 with 5%2=1. Lists of 0 or 1 entries are left unchanged.
    for (size_t i = m_vecAddr.size(); i >= 2; --i) {
        std::swap(m_vecAddr[i - 1], m_vecAddr[fnRand() % i]);
    }
    iCurIdx = -1;
}

void CAddrList::AppendFromRandomStart(const CAddrList& stFrom, const RandFn& fnRand) {
    size_t ulCnt = stFrom.Count();
    if (ulCnt == 0)
        return;
    // Example: 4 entries and rand 6 give start 2, so entries 2, 3, 0, 1 are appended in that
    // order. Add drops any already present, and this list's cursor is left untouched.
    size_t ulStart = fnRand() % ulCnt;
    for (size_t k = 0; k < ulCnt; ++k) Add(stFrom.At((ulStart + k) % ulCnt));
}

bool CAddrList::Contains(const ConnAddr& stAddr) const {
    return std::find(m_vecAddr.begin(), m_vecAddr.end(), stAddr) != m_vecAddr.end();
}

std::string CAddrList::Summary() const {
    char szBuf[64];
    snprintf(szBuf, sizeof(szBuf), "ip count:%d, iCurIdx=%d", static_cast<int>(m_vecAddr.size()),
             iCurIdx);
    return szBuf;
}
