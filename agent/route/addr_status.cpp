#include "addr_status.h"

#include "agent_framework/appframe/agent_log.h"

const char* ConnAddrStatusName(ConnAddrStatus enStatus) {
    switch (enStatus) {
        case StatusFailConnect:
            return "StatusFailConnect";
        case StatusFailSwapKey:
            return "StatusFailSwapKey";
        case StatusSuccessSwapKey:
            return "StatusSuccessSwapKey";
    }
    return "unknown";
}

void CAddrStatusMap::Set(const ConnAddr& stAddr, ConnAddrStatus enStatus, uint32_t ulNow) {
    ConnAddrStatusEntry& stEntry = m_connAddr2Status[stAddr];
    stEntry.m_enStatus = enStatus;
    stEntry.m_tmConfirmTime = ulNow;
    if (m_connAddr2Status.size() > MAX_ADDR_STATUS_CNT) {
        AGENT_LOG(ERR, "invalid history address size:%u, now reset it",
                  static_cast<uint32_t>(m_connAddr2Status.size()));
        m_connAddr2Status.clear();
    }
}

bool CAddrStatusMap::IsUsable(const ConnAddr& stAddr, uint32_t ulNow) const {
    auto it = m_connAddr2Status.find(stAddr);
    if (it == m_connAddr2Status.end())
        return true;
    const ConnAddrStatusEntry& stEntry = it->second;
    // The agent clock follows the server and may step back: a failure "from
    // the future" is stale rather than a reason to skip the address for as
    // long as the step was.
    int64_t llAge = static_cast<int64_t>(ulNow) - stEntry.m_tmConfirmTime;
    return stEntry.m_enStatus == StatusSuccessSwapKey || llAge < 0 ||
           llAge > ADDR_FAIL_SKIP_SECONDS;
}
