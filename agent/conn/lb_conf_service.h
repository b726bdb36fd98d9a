// CLBConfService (internal message 5): in normal operation, about hourly,
// asks for the connection server list again (501) and stores it.
#pragma once

#include "common_service.h"

enum : int { APP_STAT_GET_LB_CNF = 1013 };

class CLBConfService : public CCommonService {
public:
    bool OnSubInit(SEC::ServiceContext*) override { return true; }
    int OnStart() override;
    int ProcAction() override;
    void OnTimeout() override;
    void OnFinish(int iErrCode) override;
};
