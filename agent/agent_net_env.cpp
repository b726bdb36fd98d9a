// What the packing module and the server conversations read from the agent:
// its id, address, clock and counters, the session key, the synchronous-send
// switch, the clock base and the route.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "agent_base.h"
#include "agent_clock.h"
#include "agent/conn/conn_deps.h"  // status record and packing together
#include "agent/conn/conn_hooks.h"
#include "agent_framework/appframe/log.h"

namespace {

// Forwards to the agent object when one exists; a clock base arriving before it exists is dropped.
void SetClockBase(uint32_t ulSvrTime, uint32_t ulMonoSec, uint64_t ullMonoMs) {
    if (CAgentBase::Instance() != nullptr)
        CAgentBase::Instance()->SetServerClockBase(ulSvrTime, ulMonoSec, ullMonoMs);
}

// Every packet's head carries the local address: the text is parsed again
// only when it changed.
uint32_t LocalIpValue() {
    static char s_szLast[INET_ADDRSTRLEN] = "";
    static uint32_t s_ulLast = 0;
    const CAgentBase* pAgent = CAgentBase::Instance();
    if (pAgent == nullptr)
        return 0;
    const char* pszIp = pAgent->LocalIp();
    // When the text is unchanged, the cached value is returned without parsing again.
    if (strncmp(pszIp, s_szLast, sizeof(s_szLast)) == 0)
        return s_ulLast;
    struct in_addr stAddr;
    // inet_pton returns 1 only for a valid IPv4 text. Anything else caches 0, and a valid address
    // is stored in host byte order.
    s_ulLast = inet_pton(AF_INET, pszIp, &stAddr) == 1 ? ntohl(stAddr.s_addr) : 0;
    snprintf(s_szLast, sizeof(s_szLast), "%s", pszIp);
    return s_ulLast;
}

// Copies exactly six bytes, and leaves the caller's buffer untouched when there is no agent
// object.
void LocalMacValue(uint8_t* pucMac6) {
    const CAgentBase* pAgent = CAgentBase::Instance();
    if (pAgent != nullptr)
        memcpy(pucMac6, pAgent->LocalMac(), 6);
}

void SetLogTag(const char* pszTag) {
    SEC::CLog::Instance().SetLinePrefix(pszTag);
}

// Adapter that the packing module queries. It reads the global configuration and status records
// directly, so values reflect the latest reload.
class CAgentNetEnv : public CNetMgrEnv {
public:
    uint32_t GetAgentId() const override { return g_ConfMgr.m_stCnf.ulAgentId; }
    uint32_t GetLocalIp() const override;
    // Only the low 8 bits of the zone id survive; for example, 300 becomes 44.
    uint8_t GetManaZoneId() const override {
        return static_cast<uint8_t>(g_ConfMgr.m_stCnf.ulManaZoneId);
    }
    uint32_t GetAgentClock() const override { return g_ulSysTime; }
    uint32_t GetAgentPid() const override { return g_StatusMgr.ulAgentPid; }
    bool IsSyncDirectSend() const override { return g_StatusMgr.bSyncDirectSend; }
    int GetSyncSendTimeout() const override { return CAgentBase::SYNC_SEND_TIMEOUT; }
    // Each network event bumps exactly one monitor counter in the shared status record.
    void Count(NetMgrEvent eEvent) override {
        tMonitorCounters& st = g_StatusMgr.stMonitor;
        switch (eEvent) {
            case NetMgrEvent::TASK_REQ_UNPACKED:
                st.ulTaskReq++;
                break;
            case NetMgrEvent::ORIG_CNF_REQ_PACKED:
                st.ulGetOrigCnfReq++;
                break;
            case NetMgrEvent::LB_REQ_PACKED:
                st.ulLBReq++;
                break;
            case NetMgrEvent::DECRYPT_ERR:
                st.ulEnDecryptErr++;
                break;
            case NetMgrEvent::PLUGIN_MSG_DISCARDED:
                st.ulDisacrdPlugInMsg++;
                break;
        }
    }
};

}  // namespace

uint32_t CAgentNetEnv::GetLocalIp() const {
    return LocalIpValue();
}

void CAgentBase::InstallNetEnv() {
    // The function-local static lives for the whole process, so the pointer handed to CNetMgr
    // stays valid.
    static CAgentNetEnv s_oEnv;
    CNetMgr::SetEnv(&s_oEnv);
    CNetMgr::SetSessionKeyState(&g_StatusMgr.stSKeyState);
}

// The server conversations read the agent's clock, address and route.
tConnHooks& AgentConnHooks() {
    static tConnHooks s_stHooks;
    return s_stHooks;
}

// Every entry is filled before SetConnHooks publishes the table. pRoute points at the agent's own
// route object rather than a copy of it.
void CAgentBase::InstallConnHooks() {
    tConnHooks& s_stHooks = AgentConnHooks();
    s_stHooks.pfnSetClockBase = SetClockBase;
    s_stHooks.pfnLocalIp = LocalIpValue;
    s_stHooks.pfnLocalMac = LocalMacValue;
    s_stHooks.ulAgentVersion = AGENT_VERSION;
    s_stHooks.pfnSetLogTag = SetLogTag;
    s_stHooks.pRoute = &Route();
    SetConnHooks(&s_stHooks);
}
