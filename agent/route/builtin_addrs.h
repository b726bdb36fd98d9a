// The built-in connection server lists. They are deployment settings; the
// values shipped here are loopback addresses (127.0.<list>.<n>), so an agent
// that has nothing else configured never leaves the host.
#pragma once

#include <cstdint>

#include "addr_list.h"

enum BuiltinId {
    BUILTIN_INNER_CLB,      // inner_clb_ips, 20 addresses
    BUILTIN_PROXY_CLB,      // proxy_clb_ips, 2 addresses
    BUILTIN_OUTER_CLB,      // outer_clb_ips, 3 addresses
    BUILTIN_CAPOUTER_CLB,   // capouter_clb_ips, 1 address
    BUILTIN_FIX_TEST,       // fix_test_ip, only its override file
    BUILTIN_DEFAULT_SVR_1,  // first default server list, 187 addresses
    BUILTIN_DEFAULT_SVR_2,  // second default server list, 54 addresses
    BUILTIN_CNT
};

struct BuiltinList {
    const char* pszName;
    // Override file in the zuzazevu directory, or null.
    const char* pszOverrideFile;
    // Host-order address of the first entry; entry n is ulFirstIp + n.
    uint32_t ulFirstIp;
    uint16_t usCount;
};

const BuiltinList& GetBuiltinList(BuiltinId enId);

// Adds the built-in addresses of a list with port usPort.
void AddBuiltinAddrs(BuiltinId enId, uint16_t usPort, CAddrList& stList);
