// Scripted services for the framework tests. A test describes what a service
// does in a SvcScript and passes the script's address as the creation
// package; every service built from that context follows the script and
// counts its calls there.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "agent_framework/appframe/service.h"
#include "agent_framework/util/service_factory.h"

namespace svctest {

class TestService;

struct SvcScript {
    std::function<bool(TestService&)> fnInit;     // null: true
    std::function<int(TestService&)> fnStart;     // null: 0 (wait)
    std::function<int(TestService&)> fnProc;      // null: 0 (wait)
    std::function<void(TestService&)> fnTimeout;  // null: the default (finish -1)
    std::vector<int> vFinished;                   // results given to OnFinish
    int iStarts = 0;
    int iProcs = 0;
    int iTimeouts = 0;
    int iWakeUps = 0;
    int iDestroyed = 0;
};

// Keeps scripts alive until the fixture is gone, so that services released
// in TearDown still find theirs.
class ScriptOwner {
public:
    SvcScript& NewScript() {
        m_dqScripts.emplace_back();
        return m_dqScripts.back();
    }

private:
    std::deque<SvcScript> m_dqScripts;
};

inline SEC::ServiceContext ScriptContext(SvcScript* pScript) {
    SEC::ServiceContext stCtx = {};
    stCtx.iType = SEC::SERVICE_TYPE_INNER;
    stCtx.pPkg = reinterpret_cast<const char*>(pScript);
    stCtx.iPkgLen = sizeof(*pScript);
    return stCtx;
}

class TestService : public SEC::CService {
public:
    ~TestService() override {
        if (m_pScript)
            ++m_pScript->iDestroyed;
    }
    bool OnInit(SEC::ServiceContext* pContext) override {
        m_pScript = reinterpret_cast<SvcScript*>(const_cast<char*>(pContext->pPkg));
        return !m_pScript->fnInit || m_pScript->fnInit(*this);
    }
    int OnStart() override {
        ++m_pScript->iStarts;
        return m_pScript->fnStart ? m_pScript->fnStart(*this) : 0;
    }
    int ProcAction() override {
        ++m_pScript->iProcs;
        return m_pScript->fnProc ? m_pScript->fnProc(*this) : 0;
    }
    void OnTimeout() override {
        ++m_pScript->iTimeouts;
        if (m_pScript->fnTimeout)
            m_pScript->fnTimeout(*this);
        else
            SEC::CService::OnTimeout();
    }
    void OnFinish(int iResult) override { m_pScript->vFinished.push_back(iResult); }
    void OnWakeUp() override { ++m_pScript->iWakeUps; }

    SvcScript* Script() const { return m_pScript; }

private:
    SvcScript* m_pScript = nullptr;
};

// A second, larger class: it fixes the pool's chunk size in the tests.
class BigTestService : public TestService {
public:
    char acPayload[4096];
};

inline SEC::CServiceFactory* TestFactory() {
    return SEC::CImpSvcFactory<TestService>::Instance();
}
inline SEC::CServiceFactory* BigFactory() {
    return SEC::CImpSvcFactory<BigTestService>::Instance();
}

}  // namespace svctest
