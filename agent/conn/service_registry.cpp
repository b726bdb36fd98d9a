/*
 * Keeps two tables of service factories: an array indexed by internal message number, and a list
 * of at most 128 (socket name, command) entries kept in the order they were registered. A socket
 * entry with command 0 serves every command on its socket that has no entry of its own.
 */
#include "service_registry.h"

using SEC::CServiceFactory;

namespace {

struct tSocketSvc {
    int iAddrName;
    uint32_t ulCmd;
    CServiceFactory* pFactory;
};

constexpr int SOCKET_SVC_CAP = 128;

CServiceFactory* g_apInner[INNER_SVC_SLOT_CNT] = {};
tSocketSvc g_astSocket[SOCKET_SVC_CAP] = {};
int g_iSocketCnt = 0;

}  // namespace

bool RegisterInnerSvc(uint32_t ulSvcCmd, CServiceFactory* pFactory) {
    if (ulSvcCmd < 1 || ulSvcCmd >= INNER_SVC_SLOT_CNT || pFactory == nullptr)
        return false;
    // Registering a number again replaces its factory.
    g_apInner[ulSvcCmd] = pFactory;
    return true;
}

CServiceFactory* FindInnerSvcFactory(uint32_t ulSvcCmd) {
    // Slot 0 is never set, so number 0 also finds null.
    return ulSvcCmd < INNER_SVC_SLOT_CNT ? g_apInner[ulSvcCmd] : nullptr;
}

bool RegisterSocketSvc(int iAddrName, uint32_t ulCmd, CServiceFactory* pFactory) {
    if (pFactory == nullptr)
        return false;
    for (int i = 0; i < g_iSocketCnt; ++i)
        if (g_astSocket[i].iAddrName == iAddrName && g_astSocket[i].ulCmd == ulCmd) {
            g_astSocket[i].pFactory = pFactory;
            return true;
        }
    if (g_iSocketCnt >= SOCKET_SVC_CAP)
        return false;
    g_astSocket[g_iSocketCnt++] = tSocketSvc{iAddrName, ulCmd, pFactory};
    return true;
}

CServiceFactory* FindSocketSvcFactory(int iAddrName, uint32_t ulCmd) {
    CServiceFactory* pAny = nullptr;
    for (int i = 0; i < g_iSocketCnt; ++i) {
        if (g_astSocket[i].iAddrName != iAddrName)
            continue;
        // An exact command match returns at once, even when a command-0 entry for the socket came
        // earlier in the list.
        if (g_astSocket[i].ulCmd == ulCmd)
            return g_astSocket[i].pFactory;
        if (g_astSocket[i].ulCmd == 0)
            pAny = g_astSocket[i].pFactory;
    }
    return pAny;
}
