// Connection routing: which connection server the agent connects to next.
// Addresses are arranged in priority layers built from the built-in lists,
// the address files of the zuzazevu directory, the configured server lists
// and the last load-balancer answer. Each layer keeps a cursor between
// choices, recently failed servers are skipped, and after a key exchange
// succeeds the choice is narrowed to that server's layer or better.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "addr_list.h"
#include "addr_status.h"
#include "conn_list_file.h"

// Capacity of the connection address list of the registration answer.
#define MAX_ORIG_CONN_IP_CNT 32

// The registration answer's connection servers (ConnIpList with usConnPort).
struct OrigConnIps {
    uint16_t usConnPort = 0;
    // As received; only the first MAX_ORIG_CONN_IP_CNT entries exist.
    uint32_t ulConnIpCnt = 0;
    uint32_t aulConnIp[MAX_ORIG_CONN_IP_CNT] = {};
};

// What the route reads from the rest of the agent. Every function may be left
// empty; the defaults are given beside them.
struct RouteSettings {
    // Work directory; the address files live in <dir>/zuzazevu. Default: the
    // installed base directory.
    std::string sWorkDir;
    // Port of the two built-in default server lists.
    uint16_t usServerPort = SA_SERVER_PORT;
    // The current connection stCurConn; default: none.
    std::function<ConnAddr()> fnCurConn;
    // The registration answer's server list; default: empty.
    std::function<OrigConnIps()> fnOrigConn;
    // Agent clock in seconds; default: g_ulSysTime.
    std::function<uint32_t()> fnNow;
    // Random source; default: rand().
    RandFn fnRand;
    // Reachability probe; default: CheckAgentConnect.
    std::function<bool(const ConnAddr&)> fnProbe;
};

// Layer indexes of a full route.
enum RouteLayer {
    LAYER_RSP_FIRST = 0,  // variable: the answer when prioritised, then the last-OK list
    LAYER_INNER_CLB,
    LAYER_PROXY_CLB,
    LAYER_FIX_CONF,   // fix_conn_set.cnf, shuffled
    LAYER_RSP_LATER,  // variable: the answer when not prioritised
    LAYER_OUTER_CLB,
    LAYER_CAPOUTER_CLB,
    LAYER_ALL_CONF,  // every configured address
    ROUTE_LAYER_CNT
};

#define INIT_LOWEST_PRI_LAYER_BOUND 200

class CConnRoute {
public:
    CConnRoute() { Configure(RouteSettings{}); }
    // Empty members of stSettings take their defaults.
    void Configure(RouteSettings stSettings);

    // Address files, read once at start; the fix set last. All but the fix
    // loader do nothing once the fix set holds addresses.
    void LoadConfConnIp();
    void LoadPriorityConfConnIp();
    void LoadPriorityConfOutConnIp();
    void LoadFixConfConnIp();

    void GenNewCLBConnRoute(bool isGetConnRspPri);
    // Stores a load-balancer answer; rebuilds with it first unless it was
    // read back from request_conn_set.cnf.
    void OnReceiveGetConnIPRsp(const ConnListRsp& stRsp, bool isFromFile);
    // 0 with the chosen address, or 10012.
    uint32_t ChoiceOneConnIp(uint32_t& ulIp, uint16_t& usPort);
    void SetConnAddrStatus(uint32_t ulIp, uint16_t usPort, ConnAddrStatus enStatus);
    void SetLowestPriLayers();
    // True when nothing usable follows the current connection in the layer it
    // was chosen from (or it was not chosen from the route at all): moving on
    // would start the route over.
    bool LastConnIp() const;
    void ShowRouteDataStatus() const;

    // Lowest-index fixed layer holding the address, else the lowest variable
    // one, else -1.
    int GetAddrLayer(const ConnAddr& stAddr) const;

    const std::vector<CAddrList>& Route() const { return m_veNewCLBRoute; }
    bool IsVariableLayer(size_t ulLayer) const { return m_setVariableLayer.count(ulLayer) != 0; }
    uint32_t LowestPriLayerBound() const { return m_ulLowestPriLayerBound; }
    const CAddrList& LastOkList() const { return m_stLastOkList; }
    const ConnListRsp& GetConnRsp() const { return m_stGetConnRsp; }
    const CAddrStatusMap& StatusMap() const { return m_stStatus; }
    size_t TotalAddrCount() const;
    std::string FilePath(const char* pszName) const;

private:
    ConnAddr CurConn() const;
    uint32_t Now() const;
    void SetHardcodeIps(CAddrList& stLayer, int iBuiltin);
    void AppendRspAddrs(CAddrList& stLayer) const;
    void SetupFirstLayer(CAddrList& stLayer);
    void GenAllConnIp(CAddrList& stLayer);
    bool ChooseConnAddr(ConnAddr& stOut);
    bool ChooseIpInConnList(size_t ulLayer, ConnAddr& stOut);
    void LoadSetUnlessFixed(const char* pszFile, CAddrList& stSet, const char* pszName);

    RouteSettings m_stSettings;
    CAddrList m_stConfConnIpSet;          // conn_set.cnf
    CAddrList m_stPriorityConnIpSet;      // priority_conn_set.cnf
    CAddrList m_stPriorityConfOutConnIp;  // priority_out_conn_set.cnf
    CAddrList m_stExternFixConnIpSet;     // fix_conn_set.cnf
    ConnListRsp m_stGetConnRsp;
    CAddrStatusMap m_stStatus;
    std::vector<CAddrList> m_veNewCLBRoute;
    std::set<size_t> m_setVariableLayer;
    CAddrList m_stLastOkList;
    uint32_t m_ulLowestPriLayerBound = INIT_LOWEST_PRI_LAYER_BOUND;
    bool m_bGetConnRspPri = false;
    bool m_bGotConnRsp = false;  // m_stGetConnRsp holds an answer
    // Layer of the last address ChooseConnAddr returned; -1 after a rebuild
    // or when the choice fell back to the current connection.
    int m_iChoiceLayer = -1;
};

// TCP connect with a 500 ms send timeout, then close. True when it connected.
bool CheckAgentConnect(const ConnAddr& stAddr);
