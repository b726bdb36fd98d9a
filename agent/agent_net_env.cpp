// What the packing module reads from the agent: its id, address, clock and
// counters, the session key and the synchronous-send switch.
#include <arpa/inet.h>

#include "agent_base.h"
#include "agent_clock.h"
#include "conf_mgr.h"
#include "net_mgr.h"
#include "status_mgr.h"

namespace {

class CAgentNetEnv : public CNetMgrEnv {
public:
    uint32_t GetAgentId() const override { return g_ConfMgr.m_stCnf.ulAgentId; }
    uint32_t GetLocalIp() const override {
        const CAgentBase* pAgent = CAgentBase::Instance();
        struct in_addr stAddr;
        if (pAgent == nullptr || inet_pton(AF_INET, pAgent->LocalIp(), &stAddr) != 1)
            return 0;
        return ntohl(stAddr.s_addr);
    }
    uint8_t GetManaZoneId() const override {
        return static_cast<uint8_t>(g_ConfMgr.m_stCnf.ulManaZoneId);
    }
    uint32_t GetAgentClock() const override { return g_ulSysTime; }
    uint32_t GetAgentPid() const override { return g_StatusMgr.ulAgentPid; }
    bool IsSyncDirectSend() const override { return g_StatusMgr.bSyncDirectSend; }
    int GetSyncSendTimeout() const override { return CAgentBase::SYNC_SEND_TIMEOUT; }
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

void CAgentBase::InstallNetEnv() {
    static CAgentNetEnv s_oEnv;
    CNetMgr::SetEnv(&s_oEnv);
    CNetMgr::SetSessionKeyState(&g_StatusMgr.stSKeyState);
}
