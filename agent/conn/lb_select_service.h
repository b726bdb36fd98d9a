// CLBSelectService (internal message 1): makes a new server link usable and
// settles the agent on the server the load balancer prefers. On each new
// link: session key (201), the agent's id and initial configuration (401),
// the server's load (202) and the server list (501); when the current server
// is not the master it closes the link so that the agent reconnects there.
// Finishing with 0 moves the process status to PROC_STU_LB_OK.
#pragma once

#include "common_service.h"

enum : int {
    LB_STAT_WAIT_CONNECT_OK = 1001,
    LB_STAT_INIT_SKEY = 1002,
    LB_STAT_GET_LB_STATUS = 1003,
    LB_STAT_GET_ORIG_CNF = 1004,
    LB_STAT_LB_SELECT = 1005,
};

// The answer that refuses an initial configuration for now.
constexpr int ORIG_CNF_REFUSED = 40010;
// Least seconds between two 401 after such a refusal.
constexpr uint32_t ORIG_CNF_RETRY_SECS = 600;

class CLBSelectService : public CCommonService {
public:
    bool OnSubInit(SEC::ServiceContext* pContext) override;
    int OnStart() override;
    int ProcAction() override;
    void OnTimeout() override;
    void OnFinish(int iErrCode) override;

private:
    int OnWaitConnectOkStat();
    int OnInitSKeyStat();
    int OnGetLBStat();
    int OnGetOrigCnfStat();
    int OnLBSelectStat();
    int GetConfFromConn();
    int PickNextConn();
    // Sends the request and enters its waiting state.
    void Request(uint32_t ulCmd, int iStat, const char* szStatName);
    // Closes the server link and waits for the next one; false when the
    // close failed (the service stays where it is).
    bool CloseAndWait();

    int32_t m_iLBSelectTimeoutCnt = 0;
    int32_t m_iGetLBStatusTimeoutCnt = 0;
    int32_t m_iLastOrigCnfReqTime = 0;
    bool m_bOrigCnfRefused = false;
    bool m_bGotOrigCnf = false;
};
