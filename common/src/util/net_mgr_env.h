// What packing reads from the rest of the agent and reports back to it. The
// protocol library does not know the agent's status record, plugin table or
// clock; the agent core installs its own implementations of these interfaces
// at start-up (CNetMgr::SetEnv, SetPlugInTable, SetSessionKeyState). The
// defaults serve tests and tools: agent id 0, the system clock, no plugins.
#pragma once

#include <cstdint>

#include "base/tulip_ids.h"

// The session key and whether the server accepted it. The key exchange fills
// it; packing only reads it.
struct tSessionKeyState {
    uint8_t aucSKey[16];
    bool bSKeyOk;
};

// Events that the agent counts in its monitor counters.
enum class NetMgrEvent {
    TASK_REQ_UNPACKED,     // a task request (101) was unpacked
    ORIG_CNF_REQ_PACKED,   // a configuration request (401) was packed
    LB_REQ_PACKED,         // a connection-list request (501) was packed
    DECRYPT_ERR,           // a packet could not be decrypted
    PLUGIN_MSG_DISCARDED,  // an old-protocol plugin message of unknown type
};

class CNetMgrEnv {
public:
    virtual ~CNetMgrEnv() = default;
    virtual uint32_t GetAgentId() const { return 0; }
    // Local IPv4 address, host order (a.b.c.d is a << 24 | ...).
    virtual uint32_t GetLocalIp() const { return 0; }
    virtual uint8_t GetManaZoneId() const { return 0; }
    // Agent clock, seconds.
    virtual uint32_t GetAgentClock() const;
    virtual uint32_t GetAgentPid() const;
    // Table id of the operation logs converted from old plugin type 9.
    virtual uint32_t GetOpLogTblId() const { return 808; }
    // While true, sends to plugins block until the bytes have left.
    virtual bool IsSyncDirectSend() const { return false; }
    virtual int GetSyncSendTimeout() const { return 20; }
    virtual void Count(NetMgrEvent eEvent) {}
    // The configuration value a plugin reported in its old-protocol heartbeat.
    virtual void SetPlugInConf(uint32_t ulPluginId, uint32_t ulConf) {}
};

struct tPlugInLink {
    uint32_t ulStatus;    // PLUGIN_STU_*; only PLUGIN_STU_NORMAL may receive
    bool bOldProto;       // messages to the plugin use the old plugin protocol
    uint32_t ulSocketFd;  // framework descriptor of the plugin's connection
};

// The plugin table as the send helpers see it. The default knows no plugin
// (every plugin is in PLUGIN_STU_INIT), so nothing is sent until the plugin manager
// installs its table.
class CPlugInLinkTable {
public:
    virtual ~CPlugInLinkTable() = default;
    // Fills *pstLink for a plugin id 1000-1031.
    virtual void GetPlugInLink(uint32_t ulPluginId, tPlugInLink* pstLink) const {
        *pstLink = tPlugInLink{0, false, 0};
    }
};
