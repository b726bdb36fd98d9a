// CHbActGetCnfService (internal message 4, INNER_SVC_HEACT_UPDT_GCNF): in
// normal operation, re-reads the initial configuration (401) and the remote
// configuration (402) and takes only what changed.
#pragma once

#include "common_service.h"

class CHbActGetCnfService : public CCommonService {
public:
    bool OnSubInit(SEC::ServiceContext* pContext) override;
    int OnStart() override;
    int ProcAction() override;
    void OnTimeout() override;
    void OnFinish(int iErrCode) override;

private:
    int OnOrigCnfRsp();
    int OnCnfRsp();
    void RequestCnf();
};

struct tGetCnfRsp;
// Takes what differs in a 402 answer during normal operation.
void UpdateRemoteCnf(const tGetCnfRsp& stRsp);
