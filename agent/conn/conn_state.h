// State the server conversations keep for the rest of the agent: the address
// of a link the agent closed on purpose, the heartbeat's direct-discard order
// and the remote configuration.
#pragma once

#include <cstdint>

#include "util/tulip_records.h"

struct tConnAddrPort {
    uint32_t ulIp;  // host order
    uint16_t usPort;
};

// The agent core asks, when the server link closes, whether the close was
// the agent's own (then the address is not counted as failed). Taking it
// clears it.
void SetVoluntaryCloseAddr(uint32_t ulIp, uint16_t usPort);
bool TakeVoluntaryClose(uint32_t ulIp, uint16_t usPort);

// The heartbeat's direct-discard order for the data cache.
struct tDirectDiscard {
    bool bActive;
    uint32_t ulPercent;  // 0..100
};
tDirectDiscard& DirectDiscard();

constexpr uint32_t REMOTE_PLUGIN_SLOTS = 32;  // plugin ids 1000..1031

// The remote configuration as the last 401 and 402 answers gave it.
struct tRemoteCnf {
    uint32_t ulGlobalCnfVer;
    // ulValue1: heartbeat interval (s), ulValue2: plugin mask, then IDC,
    // connection set and zone.
    struct stCommon stCommon;
    struct stDataTypeList stDRpCnf;
    tPlugInCnf astPlugInCnf[REMOTE_PLUGIN_SLOTS];  // by plugin id - 1000
    struct stOrigCnf stOrigCnf;                    // the initial remote configuration
    uint32_t ulPrevAgentId;                        // id before the last 401 changed it
};
tRemoteCnf& RemoteCnf();
