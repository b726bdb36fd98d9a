#include "conn_hooks.h"

#include "conn_route.h"

namespace {

tConnHooks g_stHooks;

CConnRoute& DefaultRoute() {
    static CConnRoute s_route;
    return s_route;
}

}  // namespace

void SetConnHooks(const tConnHooks* pstHooks) {
    g_stHooks = pstHooks ? *pstHooks : tConnHooks{};
}

const tConnHooks& ConnHooks() {
    return g_stHooks;
}

CConnRoute& ConnRoute() {
    return g_stHooks.pRoute ? *g_stHooks.pRoute : DefaultRoute();
}
