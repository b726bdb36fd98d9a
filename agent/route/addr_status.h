// Remembered outcome of each connection server address, so that servers that
// failed recently are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "addr_list.h"

enum ConnAddrStatus {
    StatusFailConnect = 0,
    StatusFailSwapKey = 1,
    StatusSuccessSwapKey = 2,
};
const char* ConnAddrStatusName(ConnAddrStatus enStatus);

// Seconds a failure keeps an address out of the choice.
#define ADDR_FAIL_SKIP_SECONDS 300
// Most entries; one more empties the map.
#define MAX_ADDR_STATUS_CNT 5000

struct ConnAddrStatusEntry {
    ConnAddrStatus m_enStatus = StatusFailConnect;
    uint32_t m_tmConfirmTime = 0;
};

class CAddrStatusMap {
public:
    void Set(const ConnAddr& stAddr, ConnAddrStatus enStatus, uint32_t ulNow);
    // False while a failure recorded at most 300 seconds before ulNow stands.
    bool IsUsable(const ConnAddr& stAddr, uint32_t ulNow) const;
    size_t Count() const { return m_connAddr2Status.size(); }
    const std::map<ConnAddr, ConnAddrStatusEntry>& Entries() const { return m_connAddr2Status; }

private:
    std::map<ConnAddr, ConnAddrStatusEntry> m_connAddr2Status;
};
