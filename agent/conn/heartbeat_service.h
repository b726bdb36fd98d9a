// CHeartBeatService (internal message 3): one heartbeat (801) with the
// agent's status, plugin states and host facts. The answer gives the server
// time (the agent clock's base) and the actions the server orders: a later
// configuration update (1) or a direct-discard percentage (2).
#pragma once

#include "common_service.h"

enum : int { APP_STAT_CONN_HB = 1010 };

enum : uint8_t {
    HB_ACT_UPDT_AGNT_GLOBAL_CNF = 1,
    HB_ACT_DIRECT_DISCARD = 2,
};

// Server times at or below this are not believed.
constexpr uint32_t MIN_VALID_SVR_TIME = 1429200000;
// Spread of the ordered configuration update, seconds.
constexpr uint32_t GCNF_UPDT_SPREAD_SECS = 1800;

class CHeartBeatService : public CCommonService {
public:
    bool OnSubInit(SEC::ServiceContext* pContext) override;
    int OnStart() override;
    int ProcAction() override;
    void OnTimeout() override;
    void OnFinish(int iErrCode) override;

private:
    void ZeroTimes();
    void TakeServerTime(uint32_t ulSvrTime);

    uint32_t m_ulSndSec = 0;
    uint64_t m_ullSndMs = 0;
    uint32_t m_ulRcvSec = 0;
    uint64_t m_ullRcvMs = 0;
};

struct tHeartBeatReq;
// Fills the heartbeat record from the agent's state (public for the tests).
void BuildHeartBeatReq(tHeartBeatReq* pstReq);
