/*
 * Builds and walks the prioritized connection route: an ordered vector of address layers. The
 * layers are filled from the last load-balancer answer, the last layer that worked, built-in lists
 * and their override files, the fix set and configured files. Configure must run first, because
 * choosing, shuffling and timing call the settings callbacks without checks. ChooseConnAddr scans
 * layers from the top down to m_ulLowestPriLayerBound, resumes each layer's cursor, skips
 * addresses m_stStatus marks as recently failed, and records failed probes there. After a
 * connection, SetLowestPriLayers narrows later searches to the working layer and above, then
 * rebuilds layer 0.
 */
#include "conn_route.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "addr_file.h"
#include "agent/agent_clock.h"
#include "agent_framework/appframe/agent_log.h"
#include "builtin_addrs.h"
#include "agent/common_helpers.h"
#include "agent/agent_files.h"
#include "base/result_codes.h"
#include "sa_paths.h"

namespace {

// RspFirst and RspLater both carry the answer, but a given build fills only one of them, depending
// on isGetConnRspPri.
enum class LayerSource { RspFirst, Builtin, FixSet, RspLater, AllConf };

struct LayerDesc {
    LayerSource enSource;
    int iBuiltin;  // BuiltinId for LayerSource::Builtin
};

// The full route, highest priority first; indexes are RouteLayer values.
const LayerDesc kRouteLayers[ROUTE_LAYER_CNT] = {
    {LayerSource::RspFirst, -1},
    {LayerSource::Builtin, BUILTIN_INNER_CLB},
    {LayerSource::Builtin, BUILTIN_PROXY_CLB},
    {LayerSource::FixSet, -1},
    {LayerSource::RspLater, -1},
    {LayerSource::Builtin, BUILTIN_OUTER_CLB},
    {LayerSource::Builtin, BUILTIN_CAPOUTER_CLB},
    {LayerSource::AllConf, -1},
};

// Answer layers change with every answer, so GetAddrLayer ranks them below fixed layers.
bool IsVariableSource(LayerSource enSource) {
    return enSource == LayerSource::RspFirst || enSource == LayerSource::RspLater;
}

}  // namespace

void CConnRoute::Configure(RouteSettings stSettings) {
    m_stSettings = std::move(stSettings);
    // Each empty setting gets a default, so later code calls fnNow, fnRand and fnProbe without
    // checks. fnCurConn and fnOrigConn may stay empty.
    if (m_stSettings.sWorkDir.empty())
        m_stSettings.sWorkDir = SA_INSTALL_BASE_DIR;
    if (!m_stSettings.fnNow)
        m_stSettings.fnNow = [] { return g_ulSysTime; };
    if (!m_stSettings.fnRand)
        m_stSettings.fnRand = [] { return static_cast<uint32_t>(rand()); };
    if (!m_stSettings.fnProbe)
        m_stSettings.fnProbe = CheckAgentConnect;
}

std::string CConnRoute::FilePath(const char* pszName) const {
    // SA_DIR_CONF is joined by literal concatenation, so it must be a string literal.
    return m_stSettings.sWorkDir + SA_DIR_CONF "/" + pszName;
}

ConnAddr CConnRoute::CurConn() const {
    // An IP of 0 means no current connection to every caller here.
    return m_stSettings.fnCurConn ? m_stSettings.fnCurConn() : ConnAddr{};
}

uint32_t CConnRoute::Now() const {
    return m_stSettings.fnNow();
}

size_t CConnRoute::TotalAddrCount() const {
    size_t ulCnt = 0;
    for (const CAddrList& stLayer : m_veNewCLBRoute) ulCnt += stLayer.Count();
    return ulCnt;
}

// ---- address files ----

void CConnRoute::LoadSetUnlessFixed(const char* pszFile, CAddrList& stSet, const char* pszName) {
    // A non-empty fix set stops the other files from loading. LoadFixConfConnIp must therefore run
    // before these loaders for that to take effect.
    if (!m_stExternFixConnIpSet.Empty()) {
        AGENT_LOG(TRACE, "fix_conn.cnf: %d", static_cast<int>(m_stExternFixConnIpSet.Count()));
        return;
    }
    // Addresses are added to the existing set, which is not cleared. A second load keeps earlier
    // entries and skips duplicates.
    int iCnt = GetConfIp(FilePath(pszFile).c_str(), stSet);
    AGENT_LOG(INFO, "load %s count: %d", pszName, iCnt);
}

void CConnRoute::LoadConfConnIp() {
    LoadSetUnlessFixed(SA_FILE_CONN_SET, m_stConfConnIpSet, "configured connection set");
}

void CConnRoute::LoadPriorityConfConnIp() {
    LoadSetUnlessFixed(SA_FILE_PRIORITY_CONN_SET, m_stPriorityConnIpSet, "PriorityConnIpSet");
}

void CConnRoute::LoadPriorityConfOutConnIp() {
    LoadSetUnlessFixed(SA_FILE_PRIORITY_OUT_CONN_SET, m_stPriorityConfOutConnIp,
                       "PriorityConfOutConnIp");
}

void CConnRoute::LoadFixConfConnIp() {
    int iCnt = GetConfIp(FilePath(SA_FILE_FIX_CONN_SET).c_str(), m_stExternFixConnIpSet);
    AGENT_LOG(INFO, "load fix configure conn ip list count: %d", iCnt);
}

// ---- building the route ----

void CConnRoute::SetHardcodeIps(CAddrList& stLayer, int iBuiltin) {
    BuiltinId enId = static_cast<BuiltinId>(iBuiltin);
    const BuiltinList& stDef = GetBuiltinList(enId);
    stLayer.Clear();
    // Built-in layers use SA_SERVER_PORT rather than the configured usServerPort. They are
    // shuffled, which also resets the cursor.
    AddBuiltinAddrs(enId, SA_SERVER_PORT, stLayer);
    stLayer.Shuffle(m_stSettings.fnRand);
    if (stDef.pszOverrideFile == nullptr)
        return;
    std::string sPath = FilePath(stDef.pszOverrideFile);
    if (access(sPath.c_str(), F_OK) != 0)
        return;
    CAddrList stFromFile;
    // A missing, empty or unparsable override file keeps the built-in addresses. A file with at
    // least one address replaces them entirely. For the fix-test list, which has no built-ins,
    // only the file can make the layer non-empty.
    if (GetConfIp(sPath.c_str(), stFromFile) <= 0 || stFromFile.Empty())
        return;
    stLayer = std::move(stFromFile);
    stLayer.Shuffle(m_stSettings.fnRand);
    AGENT_LOG(WARN, "file %s is valid, use its ips as the %s, total %u ips", sPath.c_str(),
              stDef.pszName, static_cast<uint32_t>(stLayer.Count()));
}

void CConnRoute::AppendRspAddrs(CAddrList& stLayer) const {
    // Before the first answer the record is all zeros: nothing to add.
    if (!m_bGotConnRsp)
        return;
    const ConnListRsp& stRsp = m_stGetConnRsp;
    // The master goes first. Add refuses a master with IP or port 0 and skips any address already
    // in the layer.
    stLayer.Add(stRsp.stMaster.ulIp, stRsp.stMaster.usPort);
    for (uint32_t i = 0; i < std::min<uint32_t>(stRsp.ucBakConnCnt, MAX_BAK_CONN_CNT); ++i) {
        stLayer.Add(stRsp.astBakConn[i].ulIp, stRsp.astBakConn[i].usPort);
    }
    // The set count is one byte, so it never exceeds the 512 slots.
    for (uint32_t i = 0; i < stRsp.ucSetConnCnt; ++i) {
        stLayer.Add(stRsp.astSetConn[i].ulIp, stRsp.astSetConn[i].usPort);
    }
}

void CConnRoute::SetupFirstLayer(CAddrList& stLayer) {
    stLayer.Clear();
    // When the answer has priority, its addresses come before the last-ok list, so a duplicate
    // keeps its answer position.
    if (m_bGetConnRspPri)
        AppendRspAddrs(stLayer);
    for (const ConnAddr& stAddr : m_stLastOkList.Addrs()) stLayer.Add(stAddr);
    AGENT_LOG(WARN, "append to the route rsp. last ok layer %d ips. total %d ips in layer 0",
              static_cast<int>(m_stLastOkList.Count()), static_cast<int>(stLayer.Count()));
}

void CConnRoute::GenAllConnIp(CAddrList& stLayer) {
    const RandFn& fnRand = m_stSettings.fnRand;
    // A non-empty fix set is the whole layer; nothing else is added.
    if (!m_stExternFixConnIpSet.Empty()) {
        stLayer.AppendFromRandomStart(m_stExternFixConnIpSet, fnRand);
        AGENT_LOG(INFO, "only m_stExternFixConnIpSet, resultList summary: %s",
                  stLayer.Summary().c_str());
        return;
    }
    ConnAddr stCur = CurConn();
    // The current connection, if any, is tried first. Each configured set then follows from its
    // own random start.
    if (stCur.ulIp != 0)
        stLayer.Add(stCur);
    stLayer.AppendFromRandomStart(m_stPriorityConnIpSet, fnRand);
    stLayer.AppendFromRandomStart(m_stPriorityConfOutConnIp, fnRand);
    stLayer.AppendFromRandomStart(m_stConfConnIpSet, fnRand);

    OrigConnIps stOrig = m_stSettings.fnOrigConn ? m_stSettings.fnOrigConn() : OrigConnIps{};
    CAddrList stSet;
    // The count came from the wire; the list holds at most 32.
    uint32_t ulOrigCnt = std::min<uint32_t>(stOrig.ulConnIpCnt, MAX_ORIG_CONN_IP_CNT);
    // All original addresses share one port.
    for (uint32_t i = 0; i < ulOrigCnt; ++i) stSet.Add(stOrig.aulConnIp[i], stOrig.usConnPort);
    stLayer.AppendFromRandomStart(stSet, fnRand);

    // stSet is reused and cleared before each default list. These lists take the configured server
    // port.
    for (BuiltinId enId : {BUILTIN_DEFAULT_SVR_1, BUILTIN_DEFAULT_SVR_2}) {
        stSet.Clear();
        AddBuiltinAddrs(enId, m_stSettings.usServerPort, stSet);
        stLayer.AppendFromRandomStart(stSet, fnRand);
    }
    AGENT_LOG(INFO, "old resultList summary: %s", stLayer.Summary().c_str());
}

void CConnRoute::GenNewCLBConnRoute(bool isGetConnRspPri) {
    m_bGetConnRspPri = isGetConnRspPri;
    // This method leaves m_ulLowestPriLayerBound and the last-ok list as they were.
    m_veNewCLBRoute.clear();
    m_setVariableLayer.clear();
    // With no chosen layer, LastConnIp reports true until ChooseConnAddr picks again.
    m_iChoiceLayer = -1;

    CAddrList stFixTest;
    SetHardcodeIps(stFixTest, BUILTIN_FIX_TEST);
    // A test fixed set makes a one-layer route. SetLowestPriLayers recognizes it by size 1.
    if (!stFixTest.Empty()) {
        m_veNewCLBRoute.push_back(std::move(stFixTest));
        AGENT_LOG(WARN,
                  "test fixed conn ip was set, total count %u, we will never try other ip set.",
                  static_cast<uint32_t>(m_veNewCLBRoute[0].Count()));
        return;
    }

    for (size_t i = 0; i < ROUTE_LAYER_CNT; ++i) {
        const LayerDesc& stDesc = kRouteLayers[i];
        CAddrList stLayer;
        switch (stDesc.enSource) {
            case LayerSource::RspFirst:
                SetupFirstLayer(stLayer);
                break;
            case LayerSource::Builtin:
                SetHardcodeIps(stLayer, stDesc.iBuiltin);
                break;
            case LayerSource::FixSet:
                // The layer gets a copy of the fix set, shuffled on each build, so the stored set
                // keeps its order.
                stLayer = m_stExternFixConnIpSet;
                stLayer.Shuffle(m_stSettings.fnRand);
                AGENT_LOG(WARN, "generate new conn list, isGetConnRspPri = %d", isGetConnRspPri);
                break;
            case LayerSource::RspLater:
                // When the answer is not prioritized, it appears here instead of in layer 0.
                if (!isGetConnRspPri)
                    AppendRspAddrs(stLayer);
                break;
            case LayerSource::AllConf:
                GenAllConnIp(stLayer);
                break;
        }
        // Layers are marked by source, not content, so an empty answer layer still counts as
        // variable.
        if (IsVariableSource(stDesc.enSource))
            m_setVariableLayer.insert(i);
        m_veNewCLBRoute.push_back(std::move(stLayer));
    }
    AGENT_LOG(WARN,
              "finish gen all route list, total %d IPs(maybe repeate) in %lu layers, "
              "isGetConnRspPri=%d",
              static_cast<int>(TotalAddrCount()),
              static_cast<unsigned long>(m_veNewCLBRoute.size()), isGetConnRspPri);
}

void CConnRoute::OnReceiveGetConnIPRsp(const ConnListRsp& stRsp, bool isFromFile) {
    const ConnListRsp* pstRsp = &stRsp;
    // The clamp below changes only the kept copy; stRsp stays as passed.
    m_stGetConnRsp = stRsp;
    if (!AGENT_ASSERT(pstRsp->ucBakConnCnt <= MAX_BAK_CONN_CNT)) {
        m_stGetConnRsp.ucBakConnCnt = MAX_BAK_CONN_CNT;
    }
    // From here on, AppendRspAddrs uses the kept answer.
    m_bGotConnRsp = true;
    const ConnListRsp& stKept = m_stGetConnRsp;
    for (int i = 0; i < stKept.ucBakConnCnt; ++i) {
        AGENT_LOG(INFO, "stGetConnRsp bak_cnt[%d] ip[%s:%u]", i,
                  IpText4(stKept.astBakConn[i].ulIp).sz, stKept.astBakConn[i].usPort);
    }
    AGENT_LOG(WARN,
              "get tRMAgentGetConnRsp, isFromFile:%d, master: [%s:%hu], bak_cnt[%d], "
              "set_cnt[%d]",
              isFromFile, IpText4(stKept.stMaster.ulIp).sz, stKept.stMaster.usPort,
              stKept.ucBakConnCnt, stKept.ucSetConnCnt);
    // An answer read from file is only stored and takes effect at the next rebuild. A network
    // answer rebuilds the route now, with the answer in layer 0.
    if (!isFromFile)
        GenNewCLBConnRoute(true);
}

// ---- choosing ----

bool CConnRoute::ChooseIpInConnList(size_t ulLayer, ConnAddr& stOut) {
    CAddrList& stLayer = m_veNewCLBRoute[ulLayer];
    const int iCnt = static_cast<int>(stLayer.Count());
    // Example: count 3 and cursor -1 try indexes 0, 1 and 2. The cursor advances before each test,
    // so a chosen address stays consumed and the next call resumes after it.
    while (stLayer.iCurIdx + 1 < iCnt) {
        ++stLayer.iCurIdx;
        const ConnAddr stAddr = stLayer.At(static_cast<size_t>(stLayer.iCurIdx));
        // Addresses with a failure recorded in the last 300 seconds are passed over without a
        // probe.
        if (!m_stStatus.IsUsable(stAddr, Now()))
            continue;
        if (m_stSettings.fnProbe(stAddr)) {
            stOut = stAddr;
            return true;
        }
        AGENT_LOG(ERR, "fail to connect to %s:%hu, lay=%d, idx=%d, total=%d",
                  IpText4(stAddr.ulIp).sz, stAddr.usPort, static_cast<int>(ulLayer),
                  stLayer.iCurIdx, iCnt);
        // The failure is recorded so this pass and later passes skip the address for 300 seconds.
        SetConnAddrStatus(stAddr.ulIp, stAddr.usPort, StatusFailConnect);
    }
    return false;
}

bool CConnRoute::ChooseConnAddr(ConnAddr& stOut) {
    // Layers past the bound or past the end of the route are never searched.
    for (size_t i = 0; i < m_veNewCLBRoute.size() && i <= m_ulLowestPriLayerBound; ++i) {
        CAddrList& stLayer = m_veNewCLBRoute[i];
        // An empty or used-up layer restarts from its beginning, while a partly used one resumes.
        // Example: 5 entries with cursor 4 go back to -1.
        if (stLayer.Empty() || stLayer.iCurIdx >= static_cast<int>(stLayer.Count()) - 1) {
            stLayer.iCurIdx = -1;
        }
        AGENT_LOG(DBG, "now choose route, in layer %lu. summary:%s, m_ulLowestPriLayerBound=%u",
                  static_cast<unsigned long>(i), stLayer.Summary().c_str(),
                  m_ulLowestPriLayerBound);
        if (ChooseIpInConnList(i, stOut)) {
            AGENT_LOG(WARN, "m_ulLowestPriLayerBound=%u, found ip in layer %u(%s). addr:%s:%hu",
                      m_ulLowestPriLayerBound, static_cast<uint32_t>(i), stLayer.Summary().c_str(),
                      IpText4(stOut.ulIp).sz, stOut.usPort);
            // Stored for LastConnIp.
            m_iChoiceLayer = static_cast<int>(i);
            return true;
        }
    }
    AGENT_LOG(ERR, "fail to find conn addr in all layers, m_ulLowestPriLayerBound=%lu",
              static_cast<unsigned long>(m_ulLowestPriLayerBound));
    return false;
}

uint32_t CConnRoute::ChoiceOneConnIp(uint32_t& ulIp, uint16_t& usPort) {
    ConnAddr stAddr;
    if (ChooseConnAddr(stAddr)) {
        AGENT_LOG(WARN, "choose conn address in new strategy, %s:%hu", IpText4(stAddr.ulIp).sz,
                  stAddr.usPort);
        ulIp = stAddr.ulIp;
        usPort = stAddr.usPort;
        return AG_RT_OK;
    }
    AGENT_LOG(ERR, "fail to get conn ip in all ips, now rebuild the route data");
    ShowRouteDataStatus();
    // The rebuild replaces every layer and resets every cursor, so the next call starts a fresh
    // pass.
    GenNewCLBConnRoute(true);
    ConnAddr stCur = CurConn();
    // The current connection is returned even if it is marked failed. AG_RT_NO_CONN_IP comes back
    // only when there is no current connection.
    if (stCur.ulIp == 0)
        return AG_RT_NO_CONN_IP;
    AGENT_LOG(WARN, "fail to get conn in all ip, try last ok conn addr:%s:%hu",
              IpText4(stCur.ulIp).sz, stCur.usPort);
    ulIp = stCur.ulIp;
    usPort = stCur.usPort;
    return AG_RT_OK;
}

// Returns true when the chosen layer holds no usable address after the cursor that differs from
// the current connection. It is also true when nothing has been chosen. Lower-priority layers are
// not checked.
bool CConnRoute::LastConnIp() const {
    if (m_iChoiceLayer < 0 || static_cast<size_t>(m_iChoiceLayer) >= m_veNewCLBRoute.size()) {
        return true;
    }
    const CAddrList& stLayer = m_veNewCLBRoute[static_cast<size_t>(m_iChoiceLayer)];
    const ConnAddr stCur = CurConn();
    const uint32_t ulNow = Now();
    for (size_t i = static_cast<size_t>(stLayer.iCurIdx + 1); i < stLayer.Count(); ++i) {
        if (!(stLayer.At(i) == stCur) && m_stStatus.IsUsable(stLayer.At(i), ulNow))
            return false;
    }
    return true;
}

// ---- status and narrowing ----

void CConnRoute::SetConnAddrStatus(uint32_t ulIp, uint16_t usPort, ConnAddrStatus enStatus) {
    // Set empties the whole map once it holds more than 5000 entries.
    m_stStatus.Set(ConnAddr{ulIp, usPort}, enStatus, Now());
    AGENT_LOG(DBG, "set addr status(%s), conn addr %s:%hu", ConnAddrStatusName(enStatus),
              IpText4(ulIp).sz, usPort);
}

int CConnRoute::GetAddrLayer(const ConnAddr& stAddr) const {
    if (!stAddr.IsValid()) {
        AGENT_LOG(ERR, "invalid ip and port go find address layer, they are both 0");
        return -1;
    }
    // This keeps the first variable layer holding the address, which is returned only if no fixed
    // layer holds it. Example: an address in layer 0 and layer 2 gives 2.
    int iVariable = -1;
    for (size_t i = 0; i < m_veNewCLBRoute.size(); ++i) {
        if (!m_veNewCLBRoute[i].Contains(stAddr))
            continue;
        if (!IsVariableLayer(i)) {
            AGENT_LOG(WARN, "conn addr %s:%hu is found in fix layer %lu", IpText4(stAddr.ulIp).sz,
                      stAddr.usPort, static_cast<unsigned long>(i));
            return static_cast<int>(i);
        }
        if (iVariable < 0)
            iVariable = static_cast<int>(i);
    }
    if (iVariable < 0) {
        AGENT_LOG(ERR, "conn addr %s:%hu is not found in any address layer, maybe bug",
                  IpText4(stAddr.ulIp).sz, stAddr.usPort);
    }
    return iVariable;
}

void CConnRoute::SetLowestPriLayers() {
    const ConnAddr stCur = CurConn();
    const int iLayer = GetAddrLayer(stCur);
    if (iLayer < 0 || IsVariableLayer(static_cast<size_t>(iLayer))) {
        AGENT_LOG(WARN,
                  "conn addr %s:%hu is found in variable layer %lu, lowest pri layer bound not "
                  "set",
                  IpText4(stCur.ulIp).sz, stCur.usPort, static_cast<unsigned long>(iLayer));
    } else {
        const size_t ulLayer = static_cast<size_t>(iLayer);
        // Here the bound can only fall to a lower index, never rise.
        m_ulLowestPriLayerBound = std::min<uint32_t>(m_ulLowestPriLayerBound, ulLayer);
        // Only middle layers become the last-ok list. Layer 0, which the list feeds, and the final
        // catch-all layer clear it instead. Example: a current address in layer 2 sets the bound
        // to at most 2 and copies layer 2.
        if (ulLayer != 0 && ulLayer != m_veNewCLBRoute.size() - 1) {
            m_stLastOkList = m_veNewCLBRoute[ulLayer];
            m_stLastOkList.iCurIdx = -1;
            AGENT_LOG(WARN, "%s:%hu, set up last ok layer, iLastOKLayer= %lu, total %d ips",
                      IpText4(stCur.ulIp).sz, stCur.usPort, static_cast<unsigned long>(ulLayer),
                      static_cast<int>(m_stLastOkList.Count()));
        } else {
            m_stLastOkList.Clear();
            AGENT_LOG(WARN, "iLastOKLayer=%lu,  reset the last ok ip list",
                      static_cast<unsigned long>(ulLayer));
        }
    }
    // A one-layer route is the fixed test set, which has no answer layer to rebuild.
    if (m_veNewCLBRoute.size() == 1) {
        AGENT_LOG(WARN, "use fixed route, no need to setup first layer");
        return;
    }
    if (!m_veNewCLBRoute.empty())
        SetupFirstLayer(m_veNewCLBRoute[LAYER_RSP_FIRST]);
}

void CConnRoute::ShowRouteDataStatus() const {
    // Nothing is formatted unless trace logging is on.
    if (!SEC::LogLevelOn(LOG_LVL_TRACE))
        return;
    const uint32_t ulNow = Now();
    for (const auto& stItem : m_stStatus.Entries()) {
        const ConnAddrStatusEntry& stEntry = stItem.second;
        char szDetail[160];
        snprintf(szDetail, sizeof(szDetail), "m_enStatus=%s, m_tmConfirmTime=%s, %d seconds ago",
                 ConnAddrStatusName(stEntry.m_enStatus), TimeToStr(stEntry.m_tmConfirmTime),
                 static_cast<int>(ulNow - stEntry.m_tmConfirmTime));
        AGENT_LOG(TRACE, "m_connAddr2Status, addr %s:%u, status detail: %s",
                  IpText4(stItem.first.ulIp).sz, stItem.first.usPort, szDetail);
    }
    for (size_t i = 0; i < m_veNewCLBRoute.size(); ++i) {
        AGENT_LOG(TRACE, "route layer %d, summary info:%s", static_cast<int>(i),
                  m_veNewCLBRoute[i].Summary().c_str());
    }
}
