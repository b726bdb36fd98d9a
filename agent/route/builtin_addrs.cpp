/*
 * Holds the fixed table of built-in lists, indexed by BuiltinId. It expands a list into
 * consecutive host-order addresses from its first address and count.
 */
#include "builtin_addrs.h"

namespace {

constexpr uint32_t Loopback(uint32_t ulList, uint32_t ulFirst) {
    // Example: Loopback(5, 1) is 0x7F000501, which is 127.0.5.1. ulList must stay below 256 to
    // remain in the third byte.
    return 0x7F000000u | (ulList << 8) | ulFirst;
}

const BuiltinList kBuiltinLists[BUILTIN_CNT] = {
    {"inner_clb_ips", "test_inner_clb_ips.cnf", Loopback(1, 1), 20},
    {"proxy_clb_ips", "test_proxy_clb_ips.cnf", Loopback(2, 1), 2},
    {"outer_clb_ips", "test_outer_clb_ips.cnf", Loopback(3, 1), 3},
    {"capouter_clb_ips", "test_capouter_clb_ips.cnf", Loopback(4, 1), 1},
    {"fix_test_ip", "test_fix_conn_set.cnf", 0, 0},
    {"default_svr_ips_1", nullptr, Loopback(5, 1), 187},
    {"default_svr_ips_2", nullptr, Loopback(6, 1), 54},
};

}  // namespace

const BuiltinList& GetBuiltinList(BuiltinId enId) {
    // enId must be below BUILTIN_CNT, because the table is indexed directly.
    return kBuiltinLists[enId];
}

void AddBuiltinAddrs(BuiltinId enId, uint16_t usPort, CAddrList& stList) {
    const BuiltinList& stDef = kBuiltinLists[enId];
    // The fix-test entry has count 0 and adds nothing. For default_svr_ips_1 the last address is
    // the first plus 186, which is 127.0.5.187.
    for (uint32_t n = 0; n < stDef.usCount; ++n) stList.Add(stDef.ulFirstIp + n, usPort);
}
