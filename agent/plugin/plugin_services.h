// The four services that carry plugin traffic: CPlugIn2ConnService (plugin
// data, operation logs and requests to the server, answers back),
// CAgentProxy2Plugin (a server's 1001 to a plugin), CPlugInHBService (plugin
// heartbeats) and CPlugInExitService (a plugin asks to be stopped).
#pragma once

#include <cstdint>

#include "agent/conn/common_service.h"

enum : int { APP_STAT_CONN = 1009 };

// Fewer free sessions than this refuse data-bearing packages.
constexpr int MIN_FREE_SESSIONS = 10;

class CPlugIn2ConnService : public CCommonService {
public:
    bool OnSubInit(SEC::ServiceContext* pContext) override;
    int OnStart() override;
    int ProcAction() override;
    void OnTimeout() override;
    void OnFinish(int iErrCode) override;

private:
    uint32_t Cmd() const;
    bool Send();
    void MarkSample();
    uint32_t RelayAnswer(const char* pRsp);

    uint32_t m_ulSentLen = 0;
    uint8_t m_ucTimeouts = 0;
};

class CAgentProxy2Plugin : public CCommonService {
public:
    bool OnSubInit(SEC::ServiceContext* pContext) override;
    int OnStart() override;
    void OnFinish(int iErrCode) override;
};

class CPlugInHBService : public CCommonService {
public:
    bool OnSubInit(SEC::ServiceContext* pContext) override;
    int OnStart() override;
    void OnFinish(int iErrCode) override;
};

class CPlugInExitService : public CCommonService {
public:
    bool OnSubInit(SEC::ServiceContext* pContext) override;
    int OnStart() override;
    void OnFinish(int iErrCode) override;
};
