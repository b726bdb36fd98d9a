// CGetCnfService (internal message 2): fetches the remote configuration (402)
// once load balancing is done, stores it, starts the plugins and moves the
// process status to PROC_STU_NORMAL.
#pragma once

#include "common_service.h"

enum : int {
    APP_STAT_GET_ORIG_CNF = 1002,
    APP_STAT_GET_CNF = 1003,
};

class CGetCnfService : public CCommonService {
public:
    bool OnSubInit(SEC::ServiceContext* pContext) override;
    int OnStart() override;
    int ProcAction() override;
    void OnTimeout() override;
    void OnFinish(int iErrCode) override;
};

struct tGetCnfRsp;
// Stores every part of a 402 answer (the configuration fetch at start).
void StoreRemoteCnf(const tGetCnfRsp& stRsp);
