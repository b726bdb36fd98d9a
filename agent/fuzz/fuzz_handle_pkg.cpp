// HandlePkgHead and HandlePkg of the agent main object on every socket kind,
// fed a stream cut into packages the way the socket framework cuts it.
// Input: byte 0 picks the socket name (1 server, 2 old plugins, 3 V5
// plugins, 4 other local programs), byte 1 bit 0 says whether the session key
// is agreed; the rest is the stream.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "agent/agent_base.h"
#include "agent_framework/appframe/log.h"
#include "agent_framework/util/service_factory.h"
#include "agent_framework/appframe/service_manager.h"
#include "agent/status_mgr.h"

namespace {

// Takes whatever the dispatch gives it and finishes at once.
class FuzzService : public SEC::CService {
public:
    bool OnInit(SEC::ServiceContext* pCtx) override { return pCtx->iPkgLen > 0; }
    int OnStart() override { return 1; }
    void OnFinish(int) override {}
};
SA_REGISTER_SERVICE(FuzzService);

CAgentBase* Agent() {
    static CAgentBase* s_pAgent = [] {
        SEC::CLog::Instance().SetLevel(64);  // above every level: nothing is written
        SEC::CServiceFactory* pFactory = SEC::CImpSvcFactory<FuzzService>::Instance();
        for (uint32_t i = INNER_SVC_LAST + 1; i < SVC_SLOT_CNT; ++i)
            SEC::SetServiceFactory(i, pFactory);
        SEC::CServiceManager::Instance()->Init(16, 2000, 0);
        // The socket framework, without sockets, only for its log: responses
        // of local programs look for the server link and log its absence.
        static LogFile s_stFwLog;
        static char s_szDir[] = "/tmp/fuzz_handle_pkg.XXXXXX";
        if (mkdtemp(s_szDir) != nullptr) {
            SrvFwLogInit(&s_stFwLog, (std::string(s_szDir) + "/fw").c_str(), 0, 1, 1 << 20);
            tSrvFwCallbacks stCb = {};
            SrvFrameworkInit(nullptr, 0, 1, &s_stFwLog, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr,
                             &stCb);
            atexit([] {
                const std::string sDir = s_szDir;
                unlink((sDir + "/fw.log").c_str());
                rmdir(sDir.c_str());
            });
        }
        return new CAgentBase();
    }();
    return s_pAgent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t ulSize) {
    if (ulSize < 2)
        return 0;
    CAgentBase* pAgent = Agent();
    const int iAddrName = pucData[0] % 5;
    g_StatusMgr.bSKeyOk = (pucData[1] & 1) != 0;
    const int iHeadLen =
        iAddrName == S_UNIX_LSN_OLD_TULIP ? CAgentBase::OLD_HEAD_LEN : CAgentBase::V5_HEAD_LEN;
    std::vector<char> vStream(pucData + 2, pucData + ulSize);
    tSocketContext stCtx;
    memset(&stCtx, 0, sizeof(stCtx));
    stCtx.iSocket = -1;
    char cUserInfo = 0;
    size_t ulOff = 0;
    while (vStream.size() - ulOff >= static_cast<size_t>(iHeadLen)) {
        int iPkgLen = 0;
        char* pBuf = vStream.data() + ulOff;
        const int iAvail = static_cast<int>(vStream.size() - ulOff);
        if (pAgent->HandlePkgHead(&stCtx, &cUserInfo, iAddrName, pBuf, iAvail, &iPkgLen) < 0)
            break;
        // The framework closes on these before the package callback.
        if (iPkgLen < iHeadLen || iPkgLen > iAvail)
            break;
        // The package alone in its own buffer, so a read past it is caught.
        std::vector<char> vPkg(pBuf, pBuf + iPkgLen);
        if (pAgent->HandlePkg(&stCtx, &cUserInfo, iAddrName, vPkg.data(), iPkgLen) < 0)
            break;
        ulOff += static_cast<size_t>(iPkgLen);
    }
    return 0;
}
